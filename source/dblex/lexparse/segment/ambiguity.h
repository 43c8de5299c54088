// Second thoughts on forward matching, where a word that begins inside another reaches past its end.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

// Finds such fragments among the marked words, and either marks a better reading or lists the other as alternatives.
void ResolveAmbiguities(const IdeographRun& run);

}  // namespace qmv
