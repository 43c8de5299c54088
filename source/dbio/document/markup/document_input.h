// A document in memory or in a file, read with look-ahead. A scanner looks before it takes, so the position is always
// that of the first byte not yet dealt with, and whatever is written to the echo lands exactly there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "codec/byte_io.h"
#include "document/markup/whole_chars.h"

namespace qmv {

// Far beyond any blank run that markup has in earnest.
constexpr size_t kMaxBlanksAhead = 4096;

struct DocumentSource {
  const char* text;  // the document up to its NUL, or the path of its file
  bool isFile;
};

// Columns count bytes since the last LF, without CRs. Lines and columns wrap as they do in a hit point.
struct DocumentPosition {
  uint64_t offset = 0;
  uint16_t line = 0;
  uint16_t column = 0;
};

class DocumentInput {
 public:
  [[nodiscard]] bool Open(DocumentSource source);
  void OpenText(std::string_view text);

  // The byte so far ahead; -1 beyond the end, or after a read error.
  int Peek(size_t distance = 0) {
    if (next_ + distance >= window_.size() && !Fill(distance + 1)) [[unlikely]]
      return -1;
    return static_cast<uint8_t>(window_[next_ + distance]);
  }

  // The next `count` bytes, or as many as there are, in which case a NUL follows them. Valid until the next look.
  std::string_view Ahead(size_t count) {
    if (next_ + count > window_.size()) (void)Fill(count);  // Fewer bytes are what the end of the input leaves.
    return std::string_view(window_).substr(next_, count);
  }

  [[nodiscard]] bool LooksAt(std::string_view text) { return Ahead(text.size()) == text; }

  // The distance of the first byte from `distance` on that is not white space. The look stops kMaxBlanksAhead bytes
  // on, so that no document makes a scanner hold more of it than that.
  size_t PeekPastBlanks(size_t distance) {
    for (const size_t limit = distance + kMaxBlanksAhead; distance < limit && IsAsciiSpace(Peek(distance));) ++distance;
    return distance;
  }

  int Take() {
    const int byte = Peek();
    if (byte < 0) return byte;
    ++next_;
    last_ = position_;
    ++position_.offset;
    if (byte == '\n') {
      ++position_.line;
      position_.column = 0;
    } else if (byte == '\r') {
      hasSeenCR_ = true;
    } else {
      ++position_.column;
    }
    if (echo) PutIOByte(*echo, byte);
    return byte;
  }

  void Skip(uint64_t count) {
    while (count > 0 && Take() >= 0) --count;
  }

  // The character that begins here, with whatever trail bytes its lead claims. Valid until the next look.
  std::string_view PeekChar(uint32_t charset) {
    const int first = Peek();
    return Ahead(IsLeadByte(first, charset) ? ClaimedCharLength(first, Peek(1), charset) : 1);
  }

  std::string_view TakeChar(uint32_t charset) {
    const std::string_view character = PeekChar(charset);
    Skip(character.size());
    return character;
  }

  // Passes the rest to the echo, if there is one, without counting it.
  void EchoRest();
  // Writes between the bytes taken and those to come.
  void Insert(std::string_view text) { PutIOBytes(*echo, text.data(), text.size()); }

  // The input as the `read` of markup/tag_reader.h.
  auto Reader() {
    return [this] { return Take(); };
  }

  const DocumentPosition& position() const { return position_; }
  const DocumentPosition& lastTaken() const { return last_; }
  bool hasSeenCR() const { return hasSeenCR_; }
  bool failed() const { return stream.error != 0; }

  ZKS_ByteIO stream;
  ZKS_ByteIO* echo = nullptr;  // when set, it receives every byte taken

 private:
  [[nodiscard]] bool Fill(size_t count);

  std::string window_;
  size_t next_ = 0;
  DocumentPosition position_;
  DocumentPosition last_;
  bool hasSeenCR_ = false;
};

// Creates the file `path` and lets `write` fill it. A failure deletes it.
[[nodiscard]] bool WriteDocumentFile(const char* path, const std::function<bool(ZKS_ByteIO&)>& write);
// The same with a file that the caller has made.
[[nodiscard]] bool WriteDocumentFile(FilePtr file, const std::function<bool(ZKS_ByteIO&)>& write);

// Copies a document to `target`, which may be its own file and is replaced only by a complete copy. `edit` gets the
// input with the copy as its echo; what it leaves unread is copied too.
[[nodiscard]] bool RewriteDocument(DocumentSource source, const char* target,
                                   const std::function<bool(DocumentInput&)>& edit);

// The outcome of an edit that a document may not need.
enum class [[nodiscard]] Rewrite{kFailed = -1, kNotNeeded = 0, kWritten = 1};

// `target`, or the source's own file when that is null or empty. Text in memory has none: null, and `mark` is reported.
[[nodiscard]] const char* RewriteTarget(DocumentSource source, const char* target, uint32_t mark);

}  // namespace qmv
