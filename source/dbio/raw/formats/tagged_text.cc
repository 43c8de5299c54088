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

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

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
// The most bytes that one character of an input charset takes: a UTF-8 pair of surrogates.
constexpr size_t kLongestChar = 6;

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

// The text of a line without its damaged bytes, gathered block by block: bytes at a block's end that may begin a
// character are held until the next block ends it.
struct UndamagedText {
  std::string whole;
  std::string held;
  bool damaged = false;
};

// Adds a block of the line, of whose whole text at most `room` bytes are kept; `ended` when it is the line's last.
void AddWithoutDamage(UndamagedText& text, std::string_view block, uint32_t charset, bool ended, size_t room) {
  std::string bytes = std::exchange(text.held, {}).append(block);
  std::string_view rest = bytes;
  while (!rest.empty() && (ended || rest.size() >= kLongestChar)) {
    if (BeginsWithDamage(rest, charset)) {
      text.damaged = true;
      rest.remove_prefix(1);
    } else if (const std::string_view character = TakeChar(rest, charset); text.whole.size() < room) {
      text.whole += character;
    }
  }
  text.held = rest;
}

// The text without its damaged bytes; nothing when it has none.
std::optional<std::string> WithoutDamage(std::string_view text, uint32_t charset) {
  // Plain ASCII, as nearly every line begins, holds none.
  if (std::ranges::none_of(text, [](char byte) { return byte == '\0' || static_cast<uint8_t>(byte) > kLastAscii; }))
    return std::nullopt;
  UndamagedText undamaged;
  AddWithoutDamage(undamaged, text, charset, true, text.size());
  if (!undamaged.damaged) return std::nullopt;
  return std::move(undamaged.whole);
}

[[nodiscard]] bool IsSeparator(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && EqualsNoCase(text.substr(prefix.size(), kSeparatorWord.size()), kSeparatorWord);
}

// Whether the text is too short to tell a separator, but begins like one.
[[nodiscard]] bool MayBecomeSeparator(std::string_view text, std::string_view prefix) {
  const std::string word = std::string(prefix).append(kSeparatorWord);
  return text.size() < word.size() && IsSeparator(std::string(text).append(word, text.size()), prefix);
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

// Gathers the line's text without its damage from the block in hand on, reading on while `readOn` holds of what is
// gathered. Returns whether it read past that block; nothing when a read fails.
template <typename Predicate>
[[nodiscard]] std::optional<bool> GatherWithoutDamage(LineReader& line, UndamagedText& text, size_t room,
                                                      Predicate readOn) {
  const uint32_t charset = line.raw.inputCharset;
  AddWithoutDamage(text, line.text, charset, line.ended, room);
  bool hasReadOn = false;
  while (!line.ended && readOn(text)) {
    hasReadOn = true;
    if (!line.ReadNextBlock() && line.Failed()) return std::nullopt;
    AddWithoutDamage(text, line.text, charset, line.ended, room);
  }
  return hasReadOn;
}

// A line that begins with damage is read on far enough to tell a damaged separator. The file goes back to the start
// of one, whose whole line is then read as its header, and to the start of a data line that was read past its first
// block, whose block is read again.
Line ReadDamagedSeparator(LineReader& line, uint64_t offset) {
  const size_t wordSize = line.raw.prefixLength + kSeparatorWord.size();
  if (!WithoutDamage(line.text.substr(0, wordSize), line.raw.inputCharset)) return Line::kData;
  if (!line.ended && !line.ReadUpTo(line.text.size(), kLineBlock) && line.Failed()) return Line::kFailed;
  // No run of damage, however long, hides a separator.
  UndamagedText text;
  const std::optional<bool> hasReadOn = GatherWithoutDamage(line, text, wordSize, [&](const UndamagedText& gathered) {
    return MayBecomeSeparator(gathered.whole, line.Prefix());
  });
  if (!hasReadOn) return Line::kFailed;
  const bool isSeparator = IsSeparator(text.whole, line.Prefix());
  if (!isSeparator && !*hasReadOn) return Line::kData;
  line.ended = false;
  if (!Z_SeekFile(line.raw.dataFile, offset)) return Line::kFailed;
  if (isSeparator) return PendSeparator(line, offset);
  return line.ReadNextBlock() || !line.Failed() ? Line::kData : Line::kFailed;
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
  // A damaged separator is refused whole, however long its line or the damage in it, and shown without its damage.
  const auto isDamagedSeparator = [&](const UndamagedText& text) {
    return text.damaged && IsSeparator(text.whole, line.Prefix());
  };
  UndamagedText text;
  const std::optional<bool> hasReadOn = GatherWithoutDamage(line, text, kLineBlock, [&](const UndamagedText& gathered) {
    return MayBecomeSeparator(gathered.whole, line.Prefix()) || isDamagedSeparator(gathered);
  });
  if (!hasReadOn) return false;
  if (isDamagedSeparator(text) || *hasReadOn) return FailRecordHeader(text.whole);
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
[[nodiscard]] bool StartTextFile(ZKS_RAWDesc& raw) {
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

[[nodiscard]] bool ReadTaggedRecord(ZKS_RAWDesc& raw) {
  LineReader line(raw);
  if (!ReadPendingHeader(line)) return AbandonRecord(line);
  std::string text;
  Line kind = ReadToFirstTag(line, text);
  while (kind == Line::kColumnTag) kind = ReadTaggedColumn(line, text);
  return kind != Line::kFailed || AbandonRecord(line);
}

[[nodiscard]] bool ReadSequenceRecord(ZKS_RAWDesc& raw, uint32_t columnCount) {
  LineReader line(raw);
  return (ReadPendingHeader(line) && ReadSequenceColumns(line, columnCount)) || AbandonRecord(line);
}

[[nodiscard]] bool SkipRawTextRecord(ZKS_RAWDesc& raw) {
  LineReader line(raw);
  return SkipToSeparator(line);
}

}  // namespace qmv
