// The terms of a run without a word dictionary.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

// For an index: every pair of characters that is no stop word, a triple where the pair dictionary lists one of its two
// pairs, and a single character that is listed or stands beside a letter or digit. For a query: enough of these to
// cover the run.
void EmitCharacterGrams(const IdeographRun& run);

}  // namespace qmv
