// What byte, bit and word streams share: a buffer inside the stream, and a file or a callback behind it.
//
// A stream is a reader or a writer for life and serves one thread at a time. It sets no last error of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "kit/owned.h"

namespace qmv {

// Moves up to `count` units (bytes, or words for a word stream) and returns how many it moved; to a reader 0 means the
// end of the data. Reports a failure by setting `*error`.
using StreamIOProc = size_t (*)(void* buffer, size_t count, void* context, int* error);

enum StreamMode { kStreamRead = 0, kStreamWrite = 1 };

constexpr size_t kStreamBufferSize = 4096;

template <typename Unit>
struct BufferedStream {
  static constexpr size_t kCapacity = kStreamBufferSize / sizeof(Unit);

  BufferedStream() = default;
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  const Unit* next = nullptr;  // A reader's undelivered units, in `buffer` or in lent memory.
  const Unit* end = nullptr;
  size_t pending = 0;  // A writer's units waiting in `buffer`.
  StreamMode mode = kStreamRead;
  int error = 0;        // The file or the callback has reported a failure.
  bool failed = false;  // A reader has ended, for whatever reason; a writer has lost units.
  FilePtr file;
  StreamIOProc proc = nullptr;
  void* context = nullptr;
  Unit buffer[kCapacity];
};

template <typename Unit>
void AttachProc(BufferedStream<Unit>& stream, StreamMode mode, StreamIOProc proc, void* context) {
  stream.mode = mode;
  stream.proc = proc;
  stream.context = context;
}

// A writer creates or truncates its file.
[[nodiscard]] bool AttachFile(BufferedStream<uint8_t>& stream, StreamMode mode, const char* path);
// Takes over a file opened already. False when it is null.
[[nodiscard]] bool AttachFile(BufferedStream<uint8_t>& stream, StreamMode mode, FilePtr file);

// Makes a reader deliver `units` from where they lie. They must stay until they are read or the stream is reset. A
// reader with neither file nor callback ends after them.
template <typename Unit>
void LendInput(BufferedStream<Unit>& stream, std::span<const Unit> units) {
  stream.next = units.data();
  stream.end = units.data() + units.size();
}

template <typename Unit>
void ResetStream(BufferedStream<Unit>& stream) {
  stream.next = stream.end = nullptr;
  stream.pending = 0;
  stream.error = 0;
  stream.failed = false;
}

// Refills a reader; false at the end of the data or on an error, and from then on.
template <typename Unit>
[[nodiscard]] bool FillStream(BufferedStream<Unit>& stream);

// Writes a writer's buffer out, or drops it once the stream has failed.
template <typename Unit>
[[nodiscard]] bool FlushStream(BufferedStream<Unit>& stream);

template <typename Unit>
size_t GetUnits(BufferedStream<Unit>& stream, Unit* units, size_t count);

template <typename Unit>
[[nodiscard]] bool PutUnitsAcrossBuffers(BufferedStream<Unit>& stream, const Unit* units, size_t count);

template <typename Unit>
[[nodiscard]] bool PutUnits(BufferedStream<Unit>& stream, const Unit* units, size_t count) {
  if (count > stream.kCapacity - stream.pending) return PutUnitsAcrossBuffers(stream, units, count);
  std::copy_n(units, count, stream.buffer + stream.pending);
  stream.pending += count;
  return true;
}

// Writes out what waits and flushes the file. False when the stream has failed.
template <typename Unit>
[[nodiscard]] bool FinishStream(BufferedStream<Unit>& stream);

// Closes the file. `error` (may be null) is set when the stream met an error or, for a writer, lost anything.
template <typename Unit>
void DetachStream(BufferedStream<Unit>& stream, int* error);

}  // namespace qmv
