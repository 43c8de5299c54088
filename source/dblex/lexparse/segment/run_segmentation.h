// From a run of ideographs to its terms: the words of the sign's segmenter, the n-grams beside them, and their offsets.
#pragma once

#include <string_view>

#include "lexparse/segment/work_buffer.h"
#include "lexparse/term_chain.h"

namespace qmv {

// Appends the terms of `run`, which a NUL follows, and moves `at` past it. The environment's cursor is still `lead`
// bytes before the run, at offset `base` of the whole text. False without memory, with the environment's `failed` set.
[[nodiscard]] bool SegmentRun(ZKS_LexPosition& at, std::string_view run, TermChain& chain, ZKS_SegWorkBuf& work,
                              uint32_t base, uint32_t lead);

}  // namespace qmv
