// Single characters: from bytes to code points and back.

#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <zunkit/charset.h>

#include <atomic>

#include "text/characters.h"
#include "text/code_tables.h"

namespace qmv {
namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kFourByteSequence = 0xFFFF;
constexpr size_t kSurrogateLength = 3;

std::atomic<uint32_t> localeCharset = kCharsetUTF8;

uint32_t BigEndianCode(std::string_view character) {
  uint32_t code = 0;
  // The cast keeps a byte from 0x80 on from being sign-extended, which would set the higher bits
  // of the code.
  for (const char byte : character) code = code << 8 | static_cast<uint8_t>(byte);
  return code;
}

// Of a well-formed character of two bytes or more. A lone surrogate comes out as itself.
uint32_t DecodeUtf8(std::string_view character) {
  // Six bytes are a surrogate pair with each half encoded on its own: ED A0 BD ED B8 80 gives D83D
  // and DE00, which join to U+1F600.
  if (character.size() == 2 * kSurrogateLength) {
    return U16_GET_SUPPLEMENTARY(DecodeUtf8(character.substr(0, kSurrogateLength)),
                                 DecodeUtf8(character.substr(kSurrogateLength)));
  }
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  uint32_t codePoint = character[0] & (0x7F >> character.size());
  for (const char byte : character.substr(1)) codePoint = codePoint << 6 | (byte & 0x3F);
  return codePoint;
}

// Needs room for `length` + 1 bytes, because the NUL is written as well; a length of 0 leaves an
// empty string.
uint32_t WriteCode(uint32_t code, uint32_t length, char* out) {
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char>(code >> 8 * (length - 1 - i));
  out[length] = '\0';
  return length;
}

}  // namespace

[[nodiscard]] int32_t CodePointOf(std::string_view character, uint32_t charset) {
  if (character.size() == 1) {
    // With kCharsetNone a byte is its own code point. In the other sets a lone byte outside ASCII
    // is malformed.
    return IsAsciiByte(character[0]) || charset == kCharsetNone ? static_cast<uint8_t>(character[0]) : kNoCodePoint;
  }
  if (charset == kCharsetUTF8) return static_cast<int32_t>(DecodeUtf8(character));
  const uint32_t codePoint = MultibyteToUnicode(BigEndianCode(character), charset);
  return codePoint ? static_cast<int32_t>(codePoint) : kNoCodePoint;
}

}  // namespace qmv

using namespace qmv;

// The value stands alone and guards no other data, so a relaxed load is enough.
Z_NODISCARD uint32_t Z_LocaleCharset(void) { return localeCharset.load(std::memory_order_relaxed); }

void Z_SetLocaleCharset(uint32_t charset) { localeCharset = charset; }

Z_NODISCARD int32_t Z_LocalToUnicode(const char* text, uint32_t* length, uint32_t charset) {
  const std::string_view character = FirstCharacter(text, charset);
  if (length) *length = static_cast<uint32_t>(character.size());
  return CodePointOf(character, charset);
}

Z_NODISCARD int32_t Z_UTF8ToUnicode(const char* text, uint32_t* length) {
  return Z_LocalToUnicode(text, length, kCharsetUTF8);
}

uint32_t Z_UnicodeToLocal(uint32_t codePoint, char* out, uint32_t charset) {
  if (charset == kCharsetUTF8) return Z_UnicodeToUTF8(codePoint, out);
  if (codePoint < kAsciiEnd) return WriteCode(codePoint, 1, out);
  // Sets without a table mirror CodePointOf: values up to 255 become one byte, and larger ones
  // write only the NUL and return 0.
  if (charset != kCharsetGB18030 && charset != kCharsetBIG5)
    return WriteCode(codePoint, codePoint <= UINT8_MAX ? 1 : 0, out);
  const uint32_t code = UnicodeToMultibyte(codePoint, charset);
  // The tables hold no one-byte codes, so the size of the number tells the length: 0xD6D0 takes
  // two bytes, 0x81308130 four.
  return WriteCode(code, code == 0 ? 0 : code <= UINT16_MAX ? 2 : 4, out);
}

uint32_t Z_UnicodeToUTF8(uint32_t codePoint, char* out) {
  uint32_t length = 0;
  // A value beyond the last code point leaves an empty string and returns 0. The longest result is
  // four bytes, so `out` needs five.
  if (codePoint <= kLastCodePoint) U8_APPEND_UNSAFE(out, length, codePoint);
  out[length] = '\0';
  return length;
}

Z_NODISCARD uint32_t Z_CodeToSequence(const char* text, uint32_t charset) {
  const std::string_view character = FirstCharacter(text, charset);
  if (character.size() > 1 && charset == kCharsetUTF8) return DecodeUtf8(character);
  // Outside UTF-8, characters longer than two bytes all share one value, so it cannot tell them
  // apart.
  return character.size() <= 2 ? BigEndianCode(character) : kFourByteSequence;
}

Z_NODISCARD int32_t Z_DesurrogateUTF8(char* text, int32_t length) {
  std::string_view rest = CountedText(text, length);
  // An encoded surrogate starts with the byte ED, so a text without it is returned untouched.
  if (rest.find('\xED') == rest.npos) return static_cast<int32_t>(rest.size());
  char* out = text;
  while (!rest.empty()) {
    std::string_view character = TakeCharacter(rest, kCharsetUTF8);
    char joined[kCharBufferSize];
    // Joining turns six bytes into four. The output therefore never overtakes the input, which is
    // what lets the text be rewritten in place.
    if (character.size() == 2 * kSurrogateLength) character = {joined, Z_UnicodeToUTF8(DecodeUtf8(character), joined)};
    std::memmove(out, character.data(), character.size());
    out += character.size();
  }
  // `rest` is empty now and points to the end of the input. The NUL is written only if the text
  // shrank, so a counted text is never written past its end.
  if (out < rest.data()) *out = '\0';
  return static_cast<int32_t>(out - text);
}
