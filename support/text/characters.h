// Walking a text character by character, within the library.
#pragma once

#include <zunkit/charset.h>

#include <cstring>
#include <string_view>

namespace qmv {

constexpr int32_t kNoCodePoint = -1;
constexpr int32_t kAsciiEnd = 0x80;

[[nodiscard]] inline bool IsAsciiByte(char byte) { return static_cast<uint8_t>(byte) < kAsciiEnd; }

// Exactly `length` bytes, or those before the NUL when it is negative.
inline std::string_view CountedText(const char* text, int32_t length) {
  return {text, length < 0 ? std::strlen(text) : static_cast<size_t>(length)};
}

// At most `length` bytes, and never the NUL or what follows it.
inline std::string_view BoundedText(const char* text, int32_t length) {
  return {text, length < 0 ? std::strlen(text) : strnlen(text, length)};
}

// Removes the first character from a text that is not empty, and returns it.
inline std::string_view TakeCharacter(std::string_view& text, uint32_t charset) {
  const std::string_view character(text.data(), Z_CharLength(text.data(), text.size(), charset));
  text.remove_prefix(character.size());
  return character;
}

// The first character of a text that may end only in its NUL.
inline std::string_view FirstCharacter(const char* text, uint32_t charset) {
  return {text, Z_CharLength(text, SIZE_MAX, charset)};
}

// kNoCodePoint for a malformed or unassigned character.
[[nodiscard]] int32_t CodePointOf(std::string_view character, uint32_t charset);

// The ASCII character of a full-width form or of the ideographic space; 0 for anything else.
constexpr int32_t kFullWidthShift = 0xFEE0;
constexpr int32_t kIdeographicSpace = 0x3000;
constexpr int NarrowForm(int32_t codePoint) {
  if (codePoint == kIdeographicSpace) return ' ';
  return codePoint >= '!' + kFullWidthShift && codePoint <= '~' + kFullWidthShift ? codePoint - kFullWidthShift : 0;
}

}  // namespace qmv
