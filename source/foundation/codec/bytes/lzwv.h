// LZWV: LZW codes of 9 to 15 bits.
//
//   0 to 255  that byte
//   256       the end
//   257       later codes are one bit wider
//   258       the dictionary is emptied and the width returns to 9
//   259 up    dictionary strings, in the order they are made
#pragma once

#include "codec/bit_io.h"
#include "codec/method_state.h"

namespace qmv {

[[nodiscard]] inline bool InitLZWVMethod() { return InitThreadState(kMethodLZWV); }
inline void ReleaseLZWVMethod() { ReleaseThreadState(kMethodLZWV); }

// An empty input fails.
[[nodiscard]] bool LZWVEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state = nullptr);
// The end of the data counts as the end code. Fails on codes that no encoder writes.
[[nodiscard]] bool LZWVDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state = nullptr);

}  // namespace qmv
