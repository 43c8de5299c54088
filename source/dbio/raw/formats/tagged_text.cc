// The five line-oriented input kinds. With the default prefix '<':
//
//   <REC>ID=7, SC=2          a record separator, and the record's header
//   <TITLE FMT=TEXT>=first   a column tag, and the first line of its value (not in SEQUENCE and FULLTEXT)
//   second                   data: every other line
//   <*>= remark              a comment; it is passed over, with the empty lines that follow it
//
// A record ends when the next separator has been recognised. That one stays pending in the descriptor, and the file
// stands before its header.
//
// A line that is a separator but for bytes that no text holds (a NUL, or in a multibyte set a byte that begins no whole
// character) still ends the record before it, so that the damage costs only the record that it starts: that one is
// refused, by its header. A separator behind text that is whole, such as 'x<REC>', is data.

#include <optional>
#include <string>

#include "foundation/characters.h"
#include "foundation/errors.h"
#include "kit/ascii.h"
#include "raw/attach_values.h"
#include "raw/formats/formats.h"
#include "raw/formats/tag_fields.h"
#include "raw/text_lines.h"

namespace qmv {
namespace {

constexpr std::string_view kSeparatorWord = "REC>";
constexpr std::string_view kCommentWord = "*>=";
constexpr std::string_view kTagEnd = ">=";
// A column tag or a header must lie within so many bytes.
constexpr size_t kLineBlock = 1007;
constexpr uint8_t kLastAscii = 0x7F;

enum class [[nodiscard]] Line{kData, kColumnTag, kSeparator, kEnd, kFailed};

// The line being read: its start is in `text`, and its rest, unless it has ended, still in the file.
struct LineReader {
  explicit LineReader(ZKS_RAWDesc& desc) : raw(desc), ended(!desc.tagPending || desc.tagLineComplete) {}

  ZKS_RAWDesc& raw;
  int ended;
  std::string_view text;
  char block[kLineBlock + 1];

  // Lets `text` grow to `length` bytes of the block, from `start` on. False when nothing could be read.
  [[nodiscard]] bool ReadUpTo(size_t start, size_t length) {
    const int32_t count = Z_ReadFileLine(raw.dataFile, block + start, length - start + 1, &ended);
    text = {block, start + std::max(count, 0)};
    if (count < 0) ended = true;
    return count >= 0;
  }
  [[nodiscard]] bool ReadNextBlock() { return ReadUpTo(0, kLineBlock); }
  [[nodiscard]] bool Failed() const { return Z_FileError(raw.dataFile); }
  std::string_view Prefix() const { return {raw.tagPrefix, raw.prefixLength}; }
};

[[nodiscard]] bool IsMultibyte(uint32_t charset) {
  return charset == kCharsetGB18030 || charset == kCharsetBIG5 || charset == kCharsetUTF8;
}

// Whether the text begins with a byte that no text holds.
[[nodiscard]] bool BeginsWithDamage(std::string_view text, uint32_t charset) {
  const auto byte = static_cast<uint8_t>(text.front());
  return byte == 0 || (byte > kLastAscii && IsMultibyte(charset) && CharLength(text, charset) == 1);
}

// The text without its damaged bytes; nothing when it has none.
std::optional<std::string> WithoutDamage(std::string_view text, uint32_t charset) {
  std::string whole;
  bool damaged = false;
  while (!text.empty()) {
    if (BeginsWithDamage(text, charset)) {
      damaged = true;
      text.remove_prefix(1);
    } else {
      whole += TakeChar(text, charset);
    }
  }
  if (!damaged) return std::nullopt;
  return whole;
}

[[nodiscard]] bool IsSeparator(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && EqualsNoCase(text.substr(prefix.size(), kSeparatorWord.size()), kSeparatorWord);
}

// Whether the line is a separator once its damaged bytes are left out.
[[nodiscard]] bool IsDamagedSeparator(const LineReader& line) {
  const std::optional<std::string> whole = WithoutDamage(line.text, line.raw.inputCharset);
  return whole && IsSeparator(*whole, line.Prefix());
}

void DiscardLineRest(LineReader& line) {
  while (!line.ended) (void)line.ReadNextBlock();  // A failed read ends the line as well.
}

// Appends the whole line to `value`. Every byte of it counts towards the record's size, however short its lines are.
[[nodiscard]] bool ReadLineRest(LineReader& line, std::string& value) {
  for (;;) {
    if (!CountRecordBytes(line.raw, line.text.size())) return false;
    value += line.text;
    if (line.ended) return true;
    if (!line.ReadNextBlock()) return !line.Failed();
  }
}

Line PendSeparator(LineReader& line, uint64_t offset) {
  line.raw.recordOffset = offset;
  line.raw.tagPending = 1;
  line.raw.tagLineComplete = line.ended;
  return Line::kSeparator;
}

// A line that begins with damage is read on far enough to tell a damaged separator. The file goes back to the start
// of one, whose whole line is then read as its header.
Line ReadDamagedSeparator(LineReader& line, uint64_t offset) {
  const std::string_view start = line.text.substr(0, line.raw.prefixLength + kSeparatorWord.size());
  if (!WithoutDamage(start, line.raw.inputCharset)) return Line::kData;
  if (!line.ended && !line.ReadUpTo(line.text.size(), kLineBlock) && line.Failed()) return Line::kFailed;
  if (!IsDamagedSeparator(line)) return Line::kData;
  line.ended = false;
  if (!Z_SeekFile(line.raw.dataFile, offset)) return Line::kFailed;
  return PendSeparator(line, offset);
}

// Reads just enough of the next line that is no comment to tell a separator from the rest.
Line ReadLineStart(LineReader& line) {
  ZKS_RAWDesc& raw = line.raw;
  raw.pendingTag[0] = '\0';
  raw.tagPending = 0;
  for (bool afterComment = false;; afterComment = true) {
    const uint64_t offset = Z_GetFileOffset(raw.dataFile);
    if (!line.ReadUpTo(0, raw.prefixLength + kSeparatorWord.size())) return line.Failed() ? Line::kFailed : Line::kEnd;
    if (line.text.empty() && afterComment) continue;
    if (IsSeparator(line.text, line.Prefix())) return PendSeparator(line, offset);
    if (line.text.starts_with(line.Prefix()) && line.text.substr(raw.prefixLength).starts_with(kCommentWord)) {
      DiscardLineRest(line);
      continue;
    }
    return ReadDamagedSeparator(line, offset);
  }
}

// A tag's name becomes the pending tag, and the line's text what follows the tag.
Line RecogniseColumnTag(LineReader& line) {
  ZKS_RAWDesc& raw = line.raw;
  const std::string_view text = line.text.substr(raw.prefixLength);
  const size_t end = text.find(kTagEnd[0]);
  if (end == text.npos || !text.substr(end).starts_with(kTagEnd)) return Line::kData;
  const std::optional<std::string_view> name = ParseColumnTagAttrs(raw, TrimAscii(text.substr(0, end)));
  if (!name) return Line::kFailed;
  if (name->empty() || name->size() >= sizeof raw.pendingTag) {
    Fail(kErrBadTagName, std::string(text));
    return Line::kFailed;
  }
  SetFieldText(raw.pendingTag, *name);
  raw.tagPending = 1;
  raw.tagLineComplete = line.ended;
  line.text = text.substr(end + kTagEnd.size());
  return CountRecordBytes(raw, raw.prefixLength + end + kTagEnd.size()) ? Line::kColumnTag : Line::kFailed;
}

[[nodiscard]] bool HasColumnTags(const ZKS_RAWDesc& raw) {
  return raw.inputKind >= kInputStandard && raw.inputKind <= kInputSimpleStd;
}

Line ReadTagLine(LineReader& line) {
  const Line kind = ReadLineStart(line);
  if (kind != Line::kData || !line.text.starts_with(line.Prefix())) return kind;
  if (!line.ended && line.text.size() < kLineBlock && !line.ReadUpTo(line.text.size(), kLineBlock) && line.Failed())
    return Line::kFailed;
  return HasColumnTags(line.raw) ? RecogniseColumnTag(line) : Line::kData;
}

[[nodiscard]] bool SeparatorIsPending(const ZKS_RAWDesc& raw) { return raw.tagPending && raw.pendingTag[0] == '\0'; }

[[nodiscard]] bool SkipToSeparator(LineReader& line) {
  Line kind;
  do {
    DiscardLineRest(line);
    kind = ReadLineStart(line);
  } while (kind == Line::kData);
  return kind != Line::kFailed;
}

// Passes over what is left of a record that has failed, keeping its error. Returns false.
bool AbandonRecord(LineReader& line) {
  ErrorLock lock;
  if (!SeparatorIsPending(line.raw)) (void)SkipToSeparator(line);
  return false;
}

[[nodiscard]] bool ReadPendingHeader(LineReader& line) {
  if (!SeparatorIsPending(line.raw)) return true;
  line.raw.tagPending = 0;
  if (line.ended) return true;
  if (!line.ReadNextBlock()) return !line.Failed();
  // A damaged separator is refused whole, however long its line, and shown without its damage.
  if (const std::optional<std::string> whole = WithoutDamage(line.text, line.raw.inputCharset);
      whole && IsSeparator(*whole, line.Prefix()))
    return FailRecordHeader(*whole);
  if (!line.ended) return FailRecordHeader(line.text);
  return ParseRecordHeader(line.raw, line.text);
}

// Gathers the line in hand and the data lines after it, joined by line feeds. Returns the line that ended them.
Line ReadColumnText(LineReader& line, std::string& value) {
  value.clear();
  for (;;) {
    if (!ReadLineRest(line, value)) return Line::kFailed;
    if (const Line kind = ReadTagLine(line); kind != Line::kData) return kind;
    value += '\n';
  }
}

// Reads the value of the pending tag and attaches it. Returns the line that ended it.
Line ReadTaggedColumn(LineReader& line, std::string& text) {
  ZKS_RAWDesc& raw = line.raw;
  // The next tag is recognised before this value is whole, and overwrites what is pending.
  ZKS_RawColumnData tag;
  std::ranges::copy(raw.pendingTag, tag.name);
  std::ranges::copy(raw.pendingFormat, tag.formatName);
  std::ranges::copy(raw.pendingStorage, tag.storageName);
  raw.pendingFormat[0] = raw.pendingStorage[0] = '\0';

  const Line next = ReadColumnText(line, text);
  if (next == Line::kFailed || (text.empty() && !raw.keepEmpty)) return next;
  RawValuePtr value = MakeRawText(tag.name, text);
  if (value && !text.empty()) {
    std::ranges::copy(tag.formatName, value->formatName);
    std::ranges::copy(tag.storageName, value->storageName);
  }
  return AttachInputValue(raw, std::move(value)) ? next : Line::kFailed;
}

// Only blank lines may stand before a record's first column.
Line ReadToFirstTag(LineReader& line, std::string& text) {
  for (;;) {
    if (const Line kind = ReadTagLine(line); kind != Line::kData) return kind;
    text.clear();
    if (!ReadLineRest(line, text)) return Line::kFailed;
    if (TrimAscii(text).empty()) continue;
    Fail(kErrTextBeforeTag, text);
    return Line::kFailed;
  }
}

[[nodiscard]] bool ReadSequenceColumns(LineReader& line, uint32_t columnCount) {
  ZKS_RAWDesc& raw = line.raw;
  std::string text;
  for (uint32_t ordinal = 1; ordinal < columnCount; ++ordinal) {
    if (const Line kind = ReadTagLine(line); kind != Line::kData) return kind != Line::kFailed;
    text.clear();
    if (!ReadLineRest(line, text)) return false;
    if (!text.empty() && !AttachInputValue(raw, MakeRawText(std::to_string(ordinal), text))) return false;
  }
  if (columnCount == 0) return true;
  text.clear();
  Line kind = ReadTagLine(line);
  if (kind == Line::kData) kind = ReadColumnText(line, text);
  if (kind == Line::kFailed) return false;
  return (text.empty() && !raw.keepEmpty) || AttachInputValue(raw, MakeRawText(std::to_string(columnCount), text));
}

// The offset of the first line that is not blank, or of the file's end.
uint64_t FindFirstText(LineReader& line) {
  for (uint64_t lineStart = 0;;) {
    if (line.ended) lineStart = Z_GetFileOffset(line.raw.dataFile);
    if (!line.ReadNextBlock() || !TrimAscii(line.text).empty()) return lineStart;
  }
}

}  // namespace

// The first record needs no separator. Where there are no tags, the blank lines before it are then its own.
bool StartTextFile(ZKS_RAWDesc& raw) {
  const uint64_t start = SkipUTF8Signature(raw, raw.dataFile);
  LineReader line(raw);
  const uint64_t firstText = FindFirstText(line);
  if (line.Failed() || !Z_SeekFile(raw.dataFile, firstText)) return false;
  const Line kind = ReadTagLine(line);
  if (kind == Line::kFailed) return AbandonRecord(line);
  if (kind == Line::kSeparator) return true;
  raw.recordOffset = HasColumnTags(raw) ? firstText : start;
  raw.pendingTag[0] = '\0';
  raw.tagPending = 0;
  raw.tagLineComplete = 1;
  return Z_SeekFile(raw.dataFile, raw.recordOffset);
}

bool ReadTaggedRecord(ZKS_RAWDesc& raw) {
  LineReader line(raw);
  if (!ReadPendingHeader(line)) return AbandonRecord(line);
  std::string text;
  Line kind = ReadToFirstTag(line, text);
  while (kind == Line::kColumnTag) kind = ReadTaggedColumn(line, text);
  return kind != Line::kFailed || AbandonRecord(line);
}

bool ReadSequenceRecord(ZKS_RAWDesc& raw, uint32_t columnCount) {
  LineReader line(raw);
  return (ReadPendingHeader(line) && ReadSequenceColumns(line, columnCount)) || AbandonRecord(line);
}

bool SkipRawTextRecord(ZKS_RAWDesc& raw) {
  LineReader line(raw);
  return SkipToSeparator(line);
}

}  // namespace qmv
