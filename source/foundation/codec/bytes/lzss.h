// LZSS: groups of a flag byte and up to eight items, over a ring of 4096 bytes.
//
// The flags count from the lowest bit. 1 is a literal byte. 0 is a match of two bytes: the low 8 bits of its ring
// position, then the position's top 4 bits above (length - 2). The ring starts full of spaces, at position 4079.
#pragma once

#include "codec/bit_io.h"
#include "codec/method_state.h"

namespace qmv {

[[nodiscard]] inline bool InitLZSSMethod() { return InitThreadState(kMethodLZSS); }
inline void ReleaseLZSSMethod() { ReleaseThreadState(kMethodLZSS); }

// An empty input gives no bytes.
[[nodiscard]] bool LZSSEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state = nullptr);
// Nothing is invalid; an item that the end of the data cuts short is dropped.
[[nodiscard]] bool LZSSDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state = nullptr);

}  // namespace qmv
