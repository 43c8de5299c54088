// Upper and lower case, by Unicode's mappings of one character to one.

#include <unicode/uchar.h>
#include <zunkit/char_class.h>
#include <zunkit/text.h>

#include "kit/ascii.h"
#include "text/characters.h"

using namespace qmv;

namespace {

enum class Case { kLower, kUpper };

char InAsciiCase(Case wanted, char byte) { return wanted == Case::kLower ? AsciiLower(byte) : AsciiUpper(byte); }

// The character in the other case, written to `buffer`; or itself, when the set lacks that form or it is longer.
// Bytes of no known character set have no case beyond ASCII.
std::string_view InCase(Case wanted, std::string_view character, uint32_t charset, char (&buffer)[kCharBufferSize]) {
  if (character.size() == 1) {
    buffer[0] = InAsciiCase(wanted, character[0]);
    return {buffer, 1};
  }
  const int32_t codePoint = CodePointOf(character, charset);
  const int32_t mapped = wanted == Case::kLower ? u_tolower(codePoint) : u_toupper(codePoint);
  const size_t length = mapped == codePoint ? 0 : Z_UnicodeToLocal(mapped, buffer, charset);
  return length == 0 || length > character.size() ? character : std::string_view(buffer, length);
}

[[nodiscard]] int32_t ChangeCase(Case wanted, char* text, int32_t length, uint32_t charset) {
  std::string_view rest = BoundedText(text, length);
  char* out = text;
  while (!rest.empty()) {
    // A byte up to kAsciiEnd is a character of its own in every set, and has no case beyond ASCII's.
    if (static_cast<uint8_t>(rest[0]) <= kAsciiEnd) {
      *out++ = InAsciiCase(wanted, rest[0]);
      rest.remove_prefix(1);
      continue;
    }
    char buffer[kCharBufferSize];
    for (const char byte : InCase(wanted, TakeCharacter(rest, charset), charset, buffer)) *out++ = byte;
  }
  if (out < rest.data()) *out = '\0';
  return static_cast<int32_t>(out - text);
}

}  // namespace

int32_t Z_ToLowerStr(char* text, int32_t length, uint32_t charset) {
  return ChangeCase(Case::kLower, text, length, charset);
}

int32_t Z_ToUpperStr(char* text, int32_t length, uint32_t charset) {
  return ChangeCase(Case::kUpper, text, length, charset);
}

Z_NODISCARD int32_t Z_ToLowerUnicode(const char* text, uint32_t charset, uint32_t* length) {
  const int32_t codePoint = Z_LocalToUnicode(text, length, charset);
  return codePoint == kNoCodePoint ? kNoCodePoint : u_tolower(codePoint);
}

Z_NODISCARD int Z_CompareCaseStr(const char* text, const char* other, int32_t length, uint32_t charset) {
  std::string_view left = BoundedText(text, length), right = BoundedText(other, length);
  while (!left.empty() && !right.empty()) {
    char leftBuffer[kCharBufferSize], rightBuffer[kCharBufferSize];
    const std::string_view leftLower = InCase(Case::kLower, TakeCharacter(left, charset), charset, leftBuffer);
    const std::string_view rightLower = InCase(Case::kLower, TakeCharacter(right, charset), charset, rightBuffer);
    if (const int order = leftLower.compare(rightLower)) return order;
  }
  return left.compare(right);
}

Z_NODISCARD int ZSTRCMPI(const char* text, const char* other) { return ZSTRNCMPI(text, other, SIZE_MAX); }

Z_NODISCARD int ZSTRNCMPI(const char* text, const char* other, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const int order = static_cast<uint8_t>(AsciiLower(text[i])) - static_cast<uint8_t>(AsciiLower(other[i]));
    if (order != 0 || text[i] == '\0') return order;
  }
  return 0;
}
