// GZIP, the default byte method: a bare DEFLATE stream (RFC 1951), with no header, checksum or length around it.
//
// Most values are a few hundred bytes long, so the work done for a value follows its size in both directions.
#pragma once

#include "codec/bit_io.h"
#include "codec/method_state.h"

namespace qmv {

[[nodiscard]] inline bool InitGZIPMethod() { return InitThreadState(kMethodGZIP); }
inline void ReleaseGZIPMethod() { ReleaseThreadState(kMethodGZIP); }

// An empty input gives one empty block.
[[nodiscard]] bool GZIPEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state = nullptr);
// Ignores what follows the final block. Invalid or cut data fails and sets the source's error flag.
[[nodiscard]] bool GZIPDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state = nullptr);

}  // namespace qmv
