/*
 * Opens, transfers and closes word streams over a callback. Small transfers go through the shared
 * buffer of stream.cc, and large ones bypass it when nothing is buffered.
 */
#include "codec/word_io.h"

#include "codec/allocation.h"

namespace qmv {
namespace {

constexpr size_t kMinDirectTransfer = 256;

}  // namespace

[[nodiscard]] ZKS_WordIO* OpenWordIOProc(StreamMode mode, StreamIOProc proc, void* context) {
  ZKS_WordIO* stream = proc ? NewObject<ZKS_WordIO>() : nullptr;
  if (stream) AttachProc(*stream, mode, proc, context);
  return stream;
}

size_t GetIOWords(ZKS_WordIO& stream, uint32_t* words, size_t count) {
  // Buffered words must be delivered first, or a direct read would overtake them.
  const bool direct = count >= kMinDirectTransfer && stream.next == stream.end && stream.proc && !stream.failed;
  return direct ? stream.proc(words, count, stream.context, &stream.error) : GetUnits(stream, words, count);
}

bool PutIOWords(ZKS_WordIO& stream, const uint32_t* words, size_t count) {
  // Words that still wait must go out before these, so the buffer is used whatever the count.
  if (count < kMinDirectTransfer || stream.pending > 0) return PutUnits(stream, words, count);
  if (stream.failed) return false;
  stream.failed =
      stream.proc(const_cast<uint32_t*>(words), count, stream.context, &stream.error) != count || stream.error;
  return !stream.failed;
}

void CloseWordIO(ZKS_WordIO* stream, bool abort, int* error) {
  if (!stream) return;
  // An abort skips this step, and the words still in the buffer are lost.
  if (!abort) (void)FinishWordIO(*stream);  // A failure to finish shows in `error`.
  DetachStream(*stream, error);
  DeleteObject(stream);
}

}  // namespace qmv
