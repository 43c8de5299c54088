// QLZ, the fast byte method: the input in chunks of 10240 bytes, each packed into one block (qlz_block.h).
#pragma once

#include "codec/bit_io.h"
#include "codec/method_state.h"

namespace qmv {

[[nodiscard]] inline bool InitQLZMethod() { return InitThreadState(kMethodQLZ); }
inline void ReleaseQLZMethod() { ReleaseThreadState(kMethodQLZ); }

// An empty input gives no block.
[[nodiscard]] bool QLZEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state = nullptr);
// Ignores a rest of fewer than 9 bytes after the last block. Fails on a block that is cut or invalid.
[[nodiscard]] bool QLZDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state = nullptr);

}  // namespace qmv
