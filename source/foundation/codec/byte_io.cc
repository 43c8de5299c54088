/*
 * Creates byte streams over a file or a callback and closes them, undoing the allocation when a
 * file cannot be attached.
 */
#include "codec/byte_io.h"

#include "codec/allocation.h"

namespace qmv {

[[nodiscard]] ZKS_ByteIO* OpenByteIOFile(StreamMode mode, const char* path) {
  ZKS_ByteIO* stream = path ? NewObject<ZKS_ByteIO>() : nullptr;
  if (!stream || AttachFile(*stream, mode, path)) return stream;
  DeleteObject(stream);
  return nullptr;
}

[[nodiscard]] ZKS_ByteIO* OpenByteIOProc(StreamMode mode, StreamIOProc proc, void* context) {
  ZKS_ByteIO* stream = proc ? NewObject<ZKS_ByteIO>() : nullptr;
  if (stream) AttachProc(*stream, mode, proc, context);
  return stream;
}

void CloseByteIO(ZKS_ByteIO* stream, bool abort, int* error) {
  if (!stream) return;
  // Finishing comes before detaching, since buffered bytes still need the file or callback to go
  // to.
  if (!abort) (void)FinishByteIO(*stream);  // A failure to finish shows in `error`.
  DetachStream(*stream, error);
  DeleteObject(stream);
}

}  // namespace qmv
