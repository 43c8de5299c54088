// LZSSV12-4: a bit stream of items over a ring of 4096 bytes, which starts at position 1.
//
//   1, 8 bits                         a literal
//   0, 12-bit position, 4-bit length  a match of length + 2 bytes
//   0, 12 zero bits                   the end; so no match starts at position 0
#pragma once

#include "codec/bit_io.h"
#include "codec/method_state.h"

namespace qmv {

// Sets the widths of the thread's calls. False unless the index has 8 to 15 bits and the length 1 to 7.
[[nodiscard]] bool InitLZSSVMethod(uint32_t indexBits, uint32_t lengthBits);
inline void ReleaseLZSSVMethod() { ReleaseThreadState(kMethodLZSSV); }

// An empty input fails.
[[nodiscard]] bool LZSSVEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state = nullptr);
// Nothing is invalid; an item that the end of the data cuts short is dropped.
[[nodiscard]] bool LZSSVDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state = nullptr);

}  // namespace qmv
