// Characters as the markup readers take them: a lead byte claims its trail bytes whatever they are, so that none of
// them is ever mistaken for markup.
#pragma once

#include <string>
#include <string_view>

#include "foundation/characters.h"
#include "kit/ascii.h"

namespace qmv {

// The UTF-8 signatures. The engine reads both, and writes the second.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSwappedByteOrderMark = "\xEF\xBF\xBE";

[[nodiscard]] constexpr bool StartsWithSignature(std::string_view text) {
  return text.starts_with(kByteOrderMark) || text.starts_with(kSwappedByteOrderMark);
}

[[nodiscard]] constexpr bool IsHighByte(int byte) { return byte >= 0x80; }

// The length of the character that these two bytes begin; `lead` is a lead byte of `charset`.
constexpr size_t ClaimedCharLength(uint8_t lead, uint8_t second, uint32_t charset) {
  if (charset == kCharsetUTF8) return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return charset == kCharsetGB18030 && IsAsciiDigit(second) ? 4 : 2;
}

// Hands `take` each trail byte of the character that `first` begins, if it has any. `read` gives the next byte or a
// negative value; false when that comes inside the character.
template <typename Read, typename Take>
[[nodiscard]] bool ReadTrailBytes(uint8_t first, uint32_t charset, Read&& read, Take&& take) {
  if (!IsLeadByte(first, charset)) return true;
  for (size_t index = 1, length = 2; index < length; ++index) {
    const int byte = read();
    if (byte < 0) return false;
    if (index == 1) length = ClaimedCharLength(first, byte, charset);
    take(static_cast<char>(byte));
  }
  return true;
}

template <typename Read>
[[nodiscard]] bool SkipTrailBytes(uint8_t first, uint32_t charset, Read&& read) {
  return ReadTrailBytes(first, charset, read, [](char) {});
}

// Appends the whole character that `first` begins.
template <typename Read>
[[nodiscard]] bool AppendWholeChar(std::string& text, uint8_t first, uint32_t charset, Read&& read) {
  text += static_cast<char>(first);
  return ReadTrailBytes(first, charset, read, [&](char byte) { text += byte; });
}

}  // namespace qmv
