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

  [[nodiscard]] bool IsWide() const { return length > 1; }
  [[nodiscard]] bool IsAlnum() const { return kind == kCharAlphabet || kind == kCharDigital; }
};

// Of a single byte only letters, digits, space and tab are told.
constexpr int KindOfByte(char byte) {
  return IsAsciiLetter(byte)           ? kCharAlphabet
         : IsAsciiDigit(byte)          ? kCharDigital
         : byte == ' ' || byte == '\t' ? kCharBlank
                                       : kCharOther;
}

// The character at `at`, which begins with a byte from 0x81 on. Reads nothing from `end` on.
TextChar ReadHighTextChar(const char* at, const char* end, uint32_t charset);

// The character at `at`. Reads nothing from `end` on. A byte below 0x81 begins no wide character in any set; it is
// told here, where the caller keeps its answer in registers.
inline TextChar ReadTextChar(const char* at, const char* end, uint32_t charset) {
  constexpr uint8_t kFirstWideLead = 0x81;
  if (at >= end) return {};
  if (static_cast<uint8_t>(*at) < kFirstWideLead) return {1, KindOfByte(*at)};
  return ReadHighTextChar(at, end, charset);
}

}  // namespace qmv
