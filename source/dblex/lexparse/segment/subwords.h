// The shorter words inside a compound word, which the extra text of its dictionary entry lists.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

// Adds their records, and those of the pairs they make, for the collected word with this number.
void AddSubwordTerms(const IdeographRun& run, size_t number);

}  // namespace qmv
