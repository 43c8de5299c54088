// Comparing, searching, trimming and splitting texts.

#include <zunkit/char_class.h>
#include <zunkit/text.h>

#include "kit/ascii.h"
#include "text/characters.h"

using namespace qmv;

namespace {

constexpr int32_t kNotFound = -1;
// Kept apart from kNotFound so that callers of Z_GetValueStrOffset can tell a blank line from one
// with another name.
constexpr int32_t kBlankLine = -2;

// The offset of the first character at which `begins` holds for the rest of the text.
template <typename Test>
[[nodiscard]] int32_t FindCharacter(std::string_view text, uint32_t charset, Test begins) {
  // Steps by whole characters, so that a later byte of a multibyte character is never taken for a
  // match.
  for (std::string_view rest = text; !rest.empty(); TakeCharacter(rest, charset)) {
    if (begins(rest)) return static_cast<int32_t>(rest.data() - text.data());
  }
  return kNotFound;
}

[[nodiscard]] int32_t FindAnyOf(std::string_view text, std::string_view wanted, uint32_t charset) {
  // `wanted` is a set of single bytes, of which only the first byte of each character is looked
  // up.
  return FindCharacter(text, charset, [&](std::string_view rest) { return wanted.find(rest[0]) != wanted.npos; });
}

// Removes the text up to and with the next separator, and returns the piece before it.
std::string_view TakePiece(std::string_view& text, std::string_view separators, uint32_t charset) {
  const int32_t end = FindAnyOf(text, separators, charset);
  const std::string_view piece = end == kNotFound ? text : text.substr(0, end);
  // A separator is one byte, hence the 1. "a,b" gives "a" and leaves "b"; "a," gives "a" and
  // leaves nothing, so no empty last piece follows.
  text.remove_prefix(end == kNotFound ? text.size() : end + 1);
  return piece;
}

// An empty extent yields kNotFound, but the length is still set, to 0.
[[nodiscard]] int32_t ReportExtent(const char* text, std::string_view extent, int32_t* length) {
  if (length) *length = static_cast<int32_t>(extent.size());
  return extent.empty() ? kNotFound : static_cast<int32_t>(extent.data() - text);
}

}  // namespace

Z_NODISCARD int ZSTRCMP(const char* text, const char* other) { return std::strcmp(text, other); }

Z_NODISCARD int ZSTRNCMP(const char* text, const char* other, size_t length) {
  return std::strncmp(text, other, length);
}

Z_NODISCARD int32_t Z_GetFirstAnyCharOffset(const char* text, int32_t length, const char* wanted, uint32_t charset) {
  return FindAnyOf(BoundedText(text, length), wanted, charset);
}

// An empty `wanted` is found at offset 0, except in an empty text, where there is no character to
// test.
Z_NODISCARD int32_t Z_GetFirstSubStrOffset(const char* text, int32_t length, const char* wanted, uint32_t charset) {
  const std::string_view prefix = wanted;
  return FindCharacter(BoundedText(text, length), charset,
                       [&](std::string_view rest) { return rest.starts_with(prefix); });
}

Z_NODISCARD const char* Z_GetFirstSubStr(const char* text, const char* wanted, uint32_t charset) {
  const int32_t offset = Z_GetFirstSubStrOffset(text, -1, wanted, charset);
  return offset == kNotFound ? nullptr : text + offset;
}

Z_NODISCARD const char* Z_GetNextSubStr(const char* previous, const char* wanted, uint32_t charset) {
  // Moves on by one character, not by the length of the match, so overlapping matches are found:
  // "aa" in "aaa" at 0 and then at 1. The test for the terminator keeps the step inside the text.
  return *previous ? Z_GetFirstSubStr(previous + FirstCharacter(previous, charset).size(), wanted, charset) : nullptr;
}

Z_NODISCARD int32_t Z_GetValidStrOffset(const char* text, int32_t length, int32_t* validLength) {
  return ReportExtent(text, TrimAscii(CountedText(text, length)), validLength);
}

Z_NODISCARD int32_t Z_GetValidLineOffset(const char* text, int32_t length, int32_t* validLength) {
  const std::string_view valid = TrimAscii(CountedText(text, length));
  // Goes back from the first visible character to the start of its line, so that its indentation
  // is kept: "\n  ab " gives offset 1 and length 4.
  const char* start = valid.data();
  while (!valid.empty() && start > text && start[-1] != '\n' && start[-1] != '\r') --start;
  return ReportExtent(text, {start, valid.data() + valid.size()}, validLength);
}

// For the line "Name = abc" and the name "name" the result is 7, with a length of 3.
// `*valueLength` is set only when the name matches.
Z_NODISCARD int32_t Z_GetValueStrOffset(const char* line, const char* name, int32_t* valueLength) {
  const std::string_view setting = TrimAscii(line);
  if (setting.empty()) return kBlankLine;
  // The first equals sign divides the line, so a value may contain others.
  const size_t equals = setting.find('=');
  if (equals == setting.npos || !EqualsNoCase(TrimAscii(setting.substr(0, equals)), name)) return kNotFound;
  const std::string_view value = TrimAscii(setting.substr(equals + 1));
  if (valueLength) *valueLength = static_cast<int32_t>(value.size());
  return static_cast<int32_t>(value.data() - line);
}

Z_NODISCARD int32_t Z_TruncateStr(const char* text, int32_t length, int32_t limit, uint32_t charset) {
  std::string_view rest = CountedText(text, length);
  if (std::ssize(rest) <= limit) return static_cast<int32_t>(rest.size());
  // Needs no test for the end: the text is longer than `limit`, so some character must cross it
  // first. With a limit of 3, two characters of two bytes each give 2, and no character is cut.
  for (int32_t kept = 0;;) {
    const auto next = static_cast<int32_t>(kept + TakeCharacter(rest, charset).size());
    if (next > limit) return kept;
    kept = next;
  }
}

Z_NODISCARD int32_t Z_NumerateStr(const char* text, int32_t length, int mode, uint32_t charset) {
  int32_t count = 0;
  bool inWord = false;
  for (std::string_view rest = BoundedText(text, length); !rest.empty();) {
    const bool isWordByte = IsAsciiAlnum(TakeCharacter(rest, charset)[0]) && mode == kCountWords;
    // In kCountWords mode a run of ASCII letters and digits counts once, and every other
    // character, spaces included, counts by itself: "ab c" gives 3. In other modes each character
    // counts.
    if (!(isWordByte && inWord)) ++count;
    inWord = isWordByte;
  }
  return count;
}

// Turns the text in place into pieces that each end in a zero byte, dropping empty ones: "a,,b"
// becomes "a", "b" and returns 2.
Z_NODISCARD int32_t Z_SegmentMultiStr(char* text, const char* separators, uint32_t charset) {
  int32_t count = 0;
  char* out = text;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view piece = TakePiece(rest, separators, charset);
    if (piece.empty()) continue;
    // Source and target may overlap. `out` never passes the unread text, because each terminator
    // takes the place of a separator or of the text's own end.
    std::memmove(out, piece.data(), piece.size());
    out += piece.size();
    *out++ = '\0';
    ++count;
  }
  if (count == 0) *text = '\0';
  return count;
}

// Joins the pieces again by overwriting the terminators between them, and returns the joined
// length. `count` must not exceed the number of pieces, or the loop runs past the last one.
int32_t Z_UnSegmentMultiStr(char* pieces, int32_t count, char separator) {
  char* end = pieces + std::strlen(pieces);
  for (; count > 1; --count) {
    *end++ = separator;
    end += std::strlen(end);
  }
  return static_cast<int32_t>(end - pieces);
}

Z_NODISCARD int Z_FindFromMultiStr(const char* item, const char* list, const char* separators, uint32_t charset) {
  const size_t length = std::strlen(item);
  for (std::string_view rest = list; !rest.empty() && length > 0;) {
    const std::string_view piece = TakePiece(rest, separators, charset);
    // Equal sizes are required first, so that "ab" does not match the piece "abc". The piece has
    // no terminator of its own, hence the explicit length.
    if (piece.size() == length && Z_CompareCaseStr(piece.data(), item, static_cast<int32_t>(length), charset) == 0)
      return 1;
  }
  return 0;
}
