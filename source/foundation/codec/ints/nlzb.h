// NLZB, also named LZBC: a byte code whose first byte tells the length. Bytes are most significant first.
//
//   00xxxxxx                  6 bits
//   01xxxxxx + 1 byte        14 bits
//   10xxxxxx + 2 bytes       22 bits
//   110xxxxx + 3 bytes       29 bits
//   E1 to E4 + 1 to 4 bytes  a value whose top byte does not fit beside its tag
#pragma once

#include "codec/bit_io.h"
#include "codec/word_io.h"

namespace qmv {

// The method has no state.
[[nodiscard]] inline bool InitNLZBMethod() { return true; }

[[nodiscard]] bool NLZBEncode(ZKS_WordIO& source, ZKS_BitIO& sink);
// Any other tag, and a code that is cut short, are invalid.
[[nodiscard]] bool NLZBDecode(ZKS_BitIO& source, ZKS_WordIO& sink);
// Empty data fails.
[[nodiscard]] bool NLZBDecodeFirst(ZKS_BitIO& source, uint32_t& value);

}  // namespace qmv
