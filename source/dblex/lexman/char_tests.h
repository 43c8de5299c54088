// The byte tables and character tests that the older scanners, the segmenters and the dictionary loaders share. They
// decide index terms. A `character` points at two readable bytes.
#pragma once

#include <zunkit/charset.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "kit/ascii.h"

namespace qmv {

// --- Single bytes ---

enum class ByteClass : uint8_t {
  kControl = 0,
  kDigit = 1,
  kLetter = 2,
  kLeftParen = 3,
  kRightParen = 4,
  kAmpersand = 5,
  kBar = 6,
  kCircumflex = 7,
  kPercent = 8,
  kNul = 9,
  kSymbol = 10,
  kLineBreak = 11,
  kSpace = 12,
  kSentencePunct = 13,
  kOther = 14,  // '$', DEL and every byte outside ASCII
};

inline constexpr std::array<ByteClass, 256> CharClassTable = [] {
  using enum ByteClass;
  std::array<ByteClass, 256> table = {};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = byte < ' '            ? kControl
                  : IsAsciiDigit(byte)  ? kDigit
                  : IsAsciiLetter(byte) ? kLetter
                  : IsAsciiPunct(byte)  ? kSymbol
                                        : kOther;
  }
  for (const char mark : {'!', ',', '.', ';', '?'}) table[mark] = kSentencePunct;
  table['\0'] = kNul;
  table['\n'] = table['\r'] = kLineBreak;
  table[' '] = kSpace;
  table['('] = kLeftParen;
  table[')'] = kRightParen;
  table['&'] = kAmpersand;
  table['|'] = kBar;
  table['^'] = kCircumflex;
  table['%'] = kPercent;
  table['$'] = kOther;
  return table;
}();

// Whatever is not printable ASCII becomes NUL.
inline constexpr std::array<char, 256> LowerCaseTable = [] {
  std::array<char, 256> table = {};
  for (char printable = ' '; printable <= '~'; ++printable) table[printable] = AsciiLower(printable);
  return table;
}();

// Digits with at most one point. Like the two full-width tests below, it is true of an empty text.
[[nodiscard]] bool IsAsciiNumber(std::string_view text);

// --- GB18030 ---

constexpr uint32_t kOutsideGBGrid = 10000;

// The place of a character in the GB2312 grid: row * 100 + cell.
constexpr uint32_t GBZoneCode(const char* character) {
  constexpr uint8_t kGridBase = 0xA0;
  const auto lead = static_cast<uint8_t>(character[0]);
  if (lead < kGridBase) return kOutsideGBGrid;
  const auto trail = static_cast<uint8_t>(character[1]);
  return trail < kGridBase ? kOutsideGBGrid : (lead - kGridBase) * 100 + (trail - kGridBase);
}

[[nodiscard]] bool IsGBSentencePunct(const char* character);
[[nodiscard]] bool IsGBFullWidthAlnum(const char* character);
// Everything before the ideographs, so the two above as well.
[[nodiscard]] bool IsGBSymbol(const char* character);
[[nodiscard]] bool IsGBFullWidthNumber(std::string_view text);
// Stops at the first single byte.
void LowerGBFullWidth(char* text);

// --- BIG5 ---

[[nodiscard]] bool IsBIG5SentencePunct(const char* character);
[[nodiscard]] bool IsBIG5FullWidthAlnum(const char* character);
[[nodiscard]] bool IsBIG5Symbol(const char* character);
[[nodiscard]] bool IsBIG5FullWidthNumber(std::string_view text);
// Takes the text two bytes at a time.
void LowerBIG5FullWidth(char* text);

// --- Dictionaries ---

// The last slot of a first-character index, which all characters beyond the others share.
constexpr uint32_t kSharedIndexSlot = 65535;

inline uint32_t CharIndexSlot(const char* text, uint32_t charset) {
  return std::min(Z_CodeToSequence(text, charset), kSharedIndexSlot);
}

constexpr uint16_t kNoAttribute = 'M';

// The number, 1 to 66, of a word's tag in an old segment dictionary; kNoAttribute for any other text.
uint16_t LookupAttributeTag(std::string_view tag);

}  // namespace qmv
