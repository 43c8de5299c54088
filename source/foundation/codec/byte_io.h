// Buffered byte streams over a file, a callback or memory (LendInput).
#pragma once

#include "codec/stream.h"

namespace qmv {

// A reader that has stopped without its `error` set is at the end of its data.
using ZKS_ByteIO = BufferedStream<uint8_t>;

// Null for a null path or callback, a file that cannot be opened or created, or no memory.
[[nodiscard]] ZKS_ByteIO* OpenByteIOFile(StreamMode mode, const char* path);
[[nodiscard]] ZKS_ByteIO* OpenByteIOProc(StreamMode mode, StreamIOProc proc, void* context);

// Clears the flags and the buffer. The caller moves the file or the callback's cursor.
inline void ResetByteIO(ZKS_ByteIO& stream) { ResetStream(stream); }

// 0 to 255, or -1 at the end and on an error.
inline int GetIOByte(ZKS_ByteIO& stream) {
  if (stream.next == stream.end && !FillStream(stream)) [[unlikely]]
    return -1;
  return *stream.next++;
}

// Returns the bytes delivered, fewer than `count` only at the end and on an error.
inline size_t GetIOBytes(ZKS_ByteIO& stream, void* bytes, size_t count) {
  return GetUnits(stream, static_cast<uint8_t*>(bytes), count);
}

// False once the stream has failed. The stream keeps the failure for finishing to report, so a writer may go on and
// ask once at the end.
inline bool PutIOByte(ZKS_ByteIO& stream, uint8_t byte) {
  if (stream.pending == stream.kCapacity) [[unlikely]]
    (void)FlushStream(stream);  // The stream keeps the failure.
  stream.buffer[stream.pending++] = byte;
  return !stream.failed;
}

// The same, except that bytes which fit the buffer are always accepted: only finishing tells for sure.
inline bool PutIOBytes(ZKS_ByteIO& stream, const void* bytes, size_t count) {
  return PutUnits(stream, static_cast<const uint8_t*>(bytes), count);
}

// Writes the buffer out and flushes the file. False when the stream has failed.
[[nodiscard]] inline bool FinishByteIO(ZKS_ByteIO& stream) { return FinishStream(stream); }

// Finishes a writer unless `abort` is set, closes the file and frees the stream, which may be null. `error` (may be
// null) is set when the stream met an error or, for a writer, lost anything.
void CloseByteIO(ZKS_ByteIO* stream, bool abort, int* error);

inline void CloseByteIOQuietly(ZKS_ByteIO* stream) {
  ErrorLock lock;
  CloseByteIO(stream, false, nullptr);
}

// Closing on scope exit reports nothing, so a writer ends with FinishByteIO.
using ByteIOPtr = std::unique_ptr<ZKS_ByteIO, Closer<CloseByteIOQuietly>>;

}  // namespace qmv
