// Choosing among the readings of a fragment by the frequencies of a segment dictionary of version 6.5.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

struct WordFrequency {
  WordCode code;
  int64_t frequency;  // 0 for a text that is no word
};

// Asks the segment dictionary first, then the custom one.
WordFrequency GetWordFrequency(const IdeographRun& run, RunSpan span);

// Marks the best reading. Where one very frequent word overturns the best sum, that sum's reading is an alternative.
void ResolveByStatistics(const IdeographRun& run, RunSpan fragment);

}  // namespace qmv
