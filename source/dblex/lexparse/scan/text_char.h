// One character of a text, as the Unicode-class scanner and the connector split see it.
#pragma once

#include <zunkit/char_class.h>

#include <cstdint>

#include "kit/ascii.h"

namespace qmv {

struct TextChar {
  uint32_t length = 0;    // 0 at the end of the text
  int kind = kCharOther;  // of a single byte only letters, digits, space and tab are told
  uint32_t detail = 0;    // the script of a letter or digit; the ASCII mark that wide punctuation stands for

  bool IsWide() const { return length > 1; }
  bool IsAlnum() const { return kind == kCharAlphabet || kind == kCharDigital; }
};

// The character at `at`. Reads nothing from `end` on.
inline TextChar ReadTextChar(const char* at, const char* end, uint32_t charset) {
  constexpr uint8_t kFirstHanLead = 0xE5, kLastHanLead = 0xE9;  // U+5000 to U+9FFF
  constexpr uint8_t kSurrogateLead = 0xED, kFirstSurrogateTrail = 0xA0;
  if (at >= end) return {};
  TextChar character = {Z_CharLength(at, end - at, charset)};
  if (!character.IsWide()) {
    character.kind = IsAsciiLetter(*at)          ? kCharAlphabet
                     : IsAsciiDigit(*at)         ? kCharDigital
                     : *at == ' ' || *at == '\t' ? kCharBlank
                                                 : kCharOther;
    return character;
  }
  if (charset == kCharsetUTF8 && character.length == 3) {
    const auto lead = static_cast<uint8_t>(at[0]);
    if (lead >= kFirstHanLead && lead <= kLastHanLead) return {character.length, kCharIdeograph};
    // Half a surrogate pair has no class, and asking would look past `end` for the other half.
    if (lead == kSurrogateLead && static_cast<uint8_t>(at[1]) >= kFirstSurrogateTrail) return character;
  }
  character.kind = Z_ClassifyChar(at, charset, &character.detail);
  return character;
}

}  // namespace qmv
