// NS3-2: a number system of 3-bit digits 0 to 5, each number closed by the 2-bit comma 11, which begins no digit.
//
// 0 is the bare comma, 1 to 6 take one digit, 7 to 42 two, and so on. The digits, lowest first, give the distance from
// the smallest value of their length. The value 0xFFFFFFFF is 64 zero digits. The last byte is filled with zeros.
#pragma once

#include "codec/bit_io.h"
#include "codec/method_state.h"
#include "codec/word_io.h"

namespace qmv {

// Sets the widths of the thread's calls. False unless 1 <= commaWidth < digitWidth <= 7.
[[nodiscard]] bool InitNS32Method(uint32_t digitWidth, uint32_t commaWidth);
inline void ReleaseNS32Method() { ReleaseThreadState(kMethodNS32); }

[[nodiscard]] bool NS32Encode(ZKS_WordIO& source, ZKS_BitIO& sink, MethodState* state = nullptr);
// A code that the end of the data cuts short is dropped.
[[nodiscard]] bool NS32Decode(ZKS_BitIO& source, ZKS_WordIO& sink, MethodState* state = nullptr);
// Empty data succeeds and leaves `value` alone.
[[nodiscard]] bool NS32DecodeFirst(ZKS_BitIO& source, uint32_t& value, MethodState* state = nullptr);

}  // namespace qmv
