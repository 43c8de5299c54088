// Stepping through text by the characters of its character set. Nothing here reads past a NUL or a view's end.
#pragma once

#include <zunkit/charset.h>

#include <optional>
#include <string>
#include <string_view>

namespace qmv {

// The bytes of the first character of a text that is not empty.
inline size_t CharLength(std::string_view text, uint32_t charset) {
  return Z_CharLength(text.data(), text.size(), charset);
}
inline size_t CharLength(const char* text, uint32_t charset) { return Z_CharLength(text, SIZE_MAX, charset); }

// Removes the first character from a text that is not empty, and returns it.
inline std::string_view TakeChar(std::string_view& text, uint32_t charset) {
  const std::string_view character(text.data(), CharLength(text, charset));
  text.remove_prefix(character.size());
  return character;
}

// Whether a multibyte character can begin with this byte.
[[nodiscard]] constexpr bool IsLeadByte(uint8_t byte, uint32_t charset) {
  if (charset == kCharsetUTF8) return byte >= 0xC2 && byte <= 0xF4;
  return (charset == kCharsetGB18030 || charset == kCharsetBIG5) && byte >= 0x81 && byte <= 0xFE;
}

// The whole characters within the first `limit` bytes.
inline std::string_view CutToChars(std::string_view text, size_t limit, uint32_t charset) {
  if (text.size() <= limit) return text;
  size_t kept = 0;
  for (size_t next = 0; next <= limit; next += CharLength(text.substr(next), charset)) kept = next;
  return text.substr(0, kept);
}

// The text with full-width forms and Chinese digits in ASCII, each run of blanks as one and none at the start. Nothing
// when it has any other character outside ASCII, or comes to more than `limit` characters.
[[nodiscard]] std::optional<std::string> FoldToAscii(std::string_view text, uint32_t charset, size_t limit);

}  // namespace qmv
