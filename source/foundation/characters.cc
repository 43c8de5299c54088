/*
 * Folds text to ASCII one whole character at a time, and gives up at the first character that has
 * no ASCII form.
 */
#include "foundation/characters.h"

#include <zunkit/numeral.h>

#include "kit/ascii.h"

namespace qmv {
namespace {

// 0 for a character without an ASCII form.
int AsciiFormOf(std::string_view character, uint32_t charset) {
  if (character.size() == 1) return static_cast<uint8_t>(character[0]) < 0x80 ? character[0] : 0;
  if (const int narrow = Z_ChineseToAscii(character.data(), charset)) return narrow;
  const int digit = Z_ChineseToDigit(character.data(), charset);
  return IsAsciiDigit(digit) ? digit : 0;
}

}  // namespace

[[nodiscard]] std::optional<std::string> FoldToAscii(std::string_view text, uint32_t charset, size_t limit) {
  std::string folded;
  while (!text.empty()) {
    const int ascii = AsciiFormOf(TakeChar(text, charset), charset);
    // Skipped blanks go before the limit test, so they cannot overflow a full result. One trailing
    // blank is kept.
    if (IsAsciiSpace(ascii) && (folded.empty() || folded.back() == ' ')) continue;
    // Exactly `limit` characters pass; one more to add fails.
    if (ascii == 0 || folded.size() == limit) return std::nullopt;
    folded += IsAsciiSpace(ascii) ? ' ' : static_cast<char>(ascii);
  }
  return folded;
}

}  // namespace qmv
