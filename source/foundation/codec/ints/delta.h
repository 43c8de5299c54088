// DELTA: the Elias delta code of value + 1.
//
// Let x = value + 1 have L significant bits, and L have M. The code is M - 1 ones, a zero, the low M - 1 bits of L and
// the low L - 1 bits of x. The value 0xFFFFFFFF is 64 ones and a zero. The last byte is filled with ones.
#pragma once

#include "codec/bit_io.h"
#include "codec/word_io.h"

namespace qmv {

// The method has no state.
[[nodiscard]] inline bool InitDeltaMethod() { return true; }

[[nodiscard]] bool DeltaEncode(ZKS_WordIO& source, ZKS_BitIO& sink);
[[nodiscard]] bool DeltaDecode(ZKS_BitIO& source, ZKS_WordIO& sink);
// Empty data succeeds and leaves `value` alone.
[[nodiscard]] bool DeltaDecodeFirst(ZKS_BitIO& source, uint32_t& value);

}  // namespace qmv
