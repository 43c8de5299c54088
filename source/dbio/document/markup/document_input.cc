#include "document/markup/document_input.h"

#include "kit/files.h"

namespace qmv {

[[nodiscard]] bool DocumentInput::Open(DocumentSource source) {
  if (source.isFile) return source.text ? AttachFile(stream, kStreamRead, source.text) : Fail(kErrNoSuchFile);
  OpenText(TextOrEmpty(source.text));
  return true;
}

void DocumentInput::OpenText(std::string_view text) {
  LendInput(stream, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

[[nodiscard]] bool DocumentInput::Fill(size_t count) {
  window_.erase(0, next_);
  next_ = 0;
  while (window_.size() < count && !stream.failed) {
    const size_t kept = window_.size();
    window_.resize(kept + kStreamBufferSize);
    window_.resize(kept + GetIOBytes(stream, window_.data() + kept, kStreamBufferSize));
  }
  return window_.size() >= count;
}

void DocumentInput::EchoRest() {
  while (echo && !echo->failed && Peek() >= 0) {
    Insert(std::string_view(window_).substr(next_));
    next_ = window_.size();
  }
}

bool WriteDocumentFile(const char* path, const std::function<bool(ZKS_ByteIO&)>& write) {
  if (!path) return Fail(kErrNoSuchFile);
  ZKS_ByteIO output;
  if (!AttachFile(output, kStreamWrite, path)) return false;
  ScopeExit discard([&] { DeleteFileQuietly(path); });
  if (!write(output) || !FinishByteIO(output) || !CloseWrittenFile(output.file)) return false;
  discard.Dismiss();
  return true;
}

bool RewriteDocument(DocumentSource source, const char* target, const std::function<bool(DocumentInput&)>& edit) {
  DocumentInput input;
  const auto copy = [&](ZKS_ByteIO& output) {
    input.echo = &output;
    if (!edit(input)) return false;
    input.EchoRest();
    return !input.failed();
  };
  TempFile draft;
  return input.Open(source) && draft.Name() && WriteDocumentFile(draft.path(), copy) &&
         Z_MoveFile(draft.path(), target);
}

const char* RewriteTarget(DocumentSource source, const char* target, uint32_t mark) {
  if (target && *target) return target;
  if (source.isFile) return source.text;
  FailWithMark(kErrAccessCheck, mark);
  return nullptr;
}

}  // namespace qmv
