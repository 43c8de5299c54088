// Buffered streams of 32-bit words over a callback that counts in words. The operations are those of byte streams.
#pragma once

#include "codec/stream.h"

namespace qmv {

using ZKS_WordIO = BufferedStream<uint32_t>;

[[nodiscard]] ZKS_WordIO* OpenWordIOProc(StreamMode mode, StreamIOProc proc, void* context);
inline void ResetWordIO(ZKS_WordIO& stream) { ResetStream(stream); }

// A large transfer that finds the buffer empty goes straight to the callback, in one call.
size_t GetIOWords(ZKS_WordIO& stream, uint32_t* words, size_t count);
bool PutIOWords(ZKS_WordIO& stream, const uint32_t* words, size_t count);

[[nodiscard]] inline bool FinishWordIO(ZKS_WordIO& stream) { return FinishStream(stream); }
void CloseWordIO(ZKS_WordIO* stream, bool abort, int* error);

}  // namespace qmv
