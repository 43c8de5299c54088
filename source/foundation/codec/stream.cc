/*
 * Moves units between a stream's buffer and the file or callback behind it. Readers drain `next`
 * to `end` and refill through FillStream; writers gather units in `buffer` and empty it through
 * FlushStream. Both record trouble in `failed`, which stops further transfers until the stream is
 * reset. A writer must go through FinishStream before DetachStream, which closes the file but does
 * not write out pending units.
 */
#include "codec/stream.h"

namespace qmv {
namespace {

template <typename Unit>
size_t ReadBackEnd(BufferedStream<Unit>& stream) {
  if (!stream.file)
    return stream.proc ? stream.proc(stream.buffer, stream.kCapacity, stream.context, &stream.error) : 0;
  const size_t size = Z_ReadFile(stream.file.get(), stream.buffer, sizeof stream.buffer, 0);
  if (Z_FileError(stream.file.get())) stream.error = 1;
  return size / sizeof(Unit);
}

template <typename Unit>
size_t WriteBackEnd(BufferedStream<Unit>& stream) {
  if (!stream.file) return stream.proc(stream.buffer, stream.pending, stream.context, &stream.error);
  const size_t size = Z_WriteFile(stream.file.get(), stream.buffer, stream.pending * sizeof(Unit));
  if (Z_FileError(stream.file.get())) stream.error = 1;
  return size / sizeof(Unit);
}

}  // namespace

[[nodiscard]] bool AttachFile(BufferedStream<uint8_t>& stream, StreamMode mode, const char* path) {
  return AttachFile(stream, mode, FilePtr(mode == kStreamWrite ? Z_CreateFile(path) : Z_OpenFile(path, kOpenRead)));
}

[[nodiscard]] bool AttachFile(BufferedStream<uint8_t>& stream, StreamMode mode, FilePtr file) {
  stream.mode = mode;
  stream.file = std::move(file);
  return stream.file != nullptr;
}

template <typename Unit>
[[nodiscard]] bool FillStream(BufferedStream<Unit>& stream) {
  const size_t count = stream.failed ? 0 : ReadBackEnd(stream);
  // A count above the capacity would put `end` outside the buffer, so it is treated as a failure.
  // Units that arrive together with an error are dropped too.
  stream.failed = count == 0 || count > stream.kCapacity || stream.error;
  stream.next = stream.buffer;
  stream.end = stream.buffer + (stream.failed ? 0 : count);
  return !stream.failed;
}

template <typename Unit>
[[nodiscard]] bool FlushStream(BufferedStream<Unit>& stream) {
  if (!stream.failed) stream.failed = WriteBackEnd(stream) != stream.pending || stream.error;
  // Cleared even after a failure, so that PutUnitsAcrossBuffers finds room again and its loop
  // ends.
  stream.pending = 0;
  return !stream.failed;
}

template <typename Unit>
size_t GetUnits(BufferedStream<Unit>& stream, Unit* units, size_t count) {
  size_t delivered = 0;
  // A result shorter than `count` means that the data ended or an error came; `error` tells which.
  while (delivered < count && (stream.next != stream.end || FillStream(stream))) {
    const size_t piece = std::min<size_t>(count - delivered, stream.end - stream.next);
    std::copy_n(stream.next, piece, units + delivered);
    stream.next += piece;
    delivered += piece;
  }
  return delivered;
}

template <typename Unit>
[[nodiscard]] bool PutUnitsAcrossBuffers(BufferedStream<Unit>& stream, const Unit* units, size_t count) {
  while (count > 0) {
    // A full buffer is flushed only when more units follow. With 4000 of 4096 bytes waiting, a put
    // of 200 copies 96, flushes, and leaves 104 pending.
    if (stream.pending == stream.kCapacity) (void)FlushStream(stream);  // The stream keeps the failure.
    const size_t piece = std::min(count, stream.kCapacity - stream.pending);
    std::copy_n(units, piece, stream.buffer + stream.pending);
    stream.pending += piece;
    units += piece;
    count -= piece;
  }
  return !stream.failed;
}

template <typename Unit>
[[nodiscard]] bool FinishStream(BufferedStream<Unit>& stream) {
  if (stream.failed || stream.mode == kStreamRead) return !stream.failed;
  // An empty buffer is skipped, so the back end gets no write of zero units.
  if (stream.pending > 0 && !FlushStream(stream)) return false;
  if (stream.file) {
    stream.failed = !Z_FlushFile(stream.file.get(), kFlushToSystem);
    if (Z_FileError(stream.file.get())) stream.error = 1;
  }
  return !stream.failed;
}

template <typename Unit>
void DetachStream(BufferedStream<Unit>& stream, int* error) {
  const bool writes = stream.mode == kStreamWrite;
  // Closing can still reveal a lost write, so its result counts for a writer that has not failed
  // yet. Other files are just closed by the reset below.
  if (writes && !stream.failed && stream.file) stream.failed = !CloseWrittenFile(stream.file);
  stream.file.reset();
  // A code from the callback is passed on as it is. A writer that failed without one gives 1,
  // while a reader that merely reached its end gives 0.
  if (error) *error = stream.error ? stream.error : writes && stream.failed;
}

// The templates' bodies are in this source file, so other files can link only to the instances
// listed here. Another unit type needs lines of its own.
template bool FillStream(BufferedStream<uint8_t>&);
template bool FlushStream(BufferedStream<uint8_t>&);
template size_t GetUnits(BufferedStream<uint8_t>&, uint8_t*, size_t);
template bool PutUnitsAcrossBuffers(BufferedStream<uint8_t>&, const uint8_t*, size_t);
template bool FinishStream(BufferedStream<uint8_t>&);
template void DetachStream(BufferedStream<uint8_t>&, int*);

template bool FillStream(BufferedStream<uint32_t>&);
template bool FlushStream(BufferedStream<uint32_t>&);
template size_t GetUnits(BufferedStream<uint32_t>&, uint32_t*, size_t);
template bool PutUnitsAcrossBuffers(BufferedStream<uint32_t>&, const uint32_t*, size_t);
template bool FinishStream(BufferedStream<uint32_t>&);
template void DetachStream(BufferedStream<uint32_t>&, int*);

}  // namespace qmv
