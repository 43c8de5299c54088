// The segmenter of lexical sign 0.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

// Emits words of at most 20 bytes, up to the first byte that begins no multibyte character. Either dictionary may be
// null; without both, every character is a word.
void SegmentLongestMatch(const IdeographRun& run, const ZKS_LexDictionary* segmentDict,
                         const ZKS_LexWordList* customDict);

}  // namespace qmv
