// The terms of a run whose words have been collected. Each character takes one word position, and a term has that of
// its first character.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

// Every word, sub-word and alternative that is no stop word, and the pairs that the pair dictionary asks for.
void EmitIndexTerms(const IdeographRun& run);

// Just enough of those terms to cover the run.
void EmitQueryTerms(const IdeographRun& run);

}  // namespace qmv
