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

[[nodiscard]] bool WriteDocumentFile(const char* path, const std::function<bool(ZKS_ByteIO&)>& write) {
  if (!path) return Fail(kErrNoSuchFile);
  FilePtr file(Z_CreateFile(path));
  return file && WriteDocumentFile(std::move(file), write);
}

[[nodiscard]] bool WriteDocumentFile(FilePtr file, const std::function<bool(ZKS_ByteIO&)>& write) {
  const std::string path = file ? Z_GetFileName(file.get()) : "";
  ZKS_ByteIO output;
  if (!AttachFile(output, kStreamWrite, std::move(file))) return false;
  ScopeExit discard([&] {
    output.file.reset();
    DeleteFileQuietly(path.c_str());
  });
  if (!write(output) || !FinishByteIO(output) || !CloseWrittenFile(output.file)) return false;
  discard.Dismiss();
  return true;
}

[[nodiscard]] bool RewriteDocument(DocumentSource source, const char* target,
                                   const std::function<bool(DocumentInput&)>& edit) {
  DocumentInput input;
  const auto copy = [&](ZKS_ByteIO& output) {
    input.echo = &output;
    if (!edit(input)) return false;
    input.EchoRest();
    return !input.failed();
  };
  // Drafted beside the target, the copy is made as a file of that folder, and takes its place by a rename.
  const std::string folder(target, Z_GetFileNamePathLength(target));
  TempFile draft;
  return input.Open(source) && draft.Name(nullptr, folder.empty() ? "." : folder.c_str()) &&
         WriteDocumentFile(draft.path(), copy) && Z_MoveFile(draft.path(), target);
}

[[nodiscard]] const char* RewriteTarget(DocumentSource source, const char* target, uint32_t mark) {
  if (target && *target) return target;
  if (source.isFile) return source.text;
  FailWithMark(kErrAccessCheck, mark);
  return nullptr;
}

}  // namespace qmv
