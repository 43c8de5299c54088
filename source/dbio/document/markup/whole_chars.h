// Characters as the markup readers take them: a lead byte claims its trail bytes, so that none of them is ever mistaken
// for markup.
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

// Whether `byte` may stand at `index`, from 1, of a character of `charset` whose lead byte is known.
constexpr bool ContinuesChar(uint8_t byte, size_t index, uint32_t charset) {
  if (charset == kCharsetUTF8) return byte >= 0x80 && byte <= 0xBF;
  if (charset == kCharsetGB18030 && index > 1) return index == 2 ? byte >= 0x81 && byte <= 0xFE : IsAsciiDigit(byte);
  return (byte >= 0x40 && byte <= 0xFE && byte != 0x7F) || (charset == kCharsetGB18030 && IsAsciiDigit(byte));
}

// Hands `take` each trail byte of the character that `first` begins, if it has any. `read` gives the next byte or a
// negative value; false when that comes inside the character. A `read` that can also show the next byte with `Peek()`
// leaves a byte that cannot continue the character to be read on its own, so that a character cut short takes in no
// markup behind it; any other takes what the lead byte claims.
template <typename Read, typename Take>
[[nodiscard]] bool ReadTrailBytes(uint8_t first, uint32_t charset, Read&& read, Take&& take) {
  if (!IsLeadByte(first, charset)) return true;
  for (size_t index = 1, length = 2; index < length; ++index) {
    if constexpr (requires { read.Peek(); }) {
      const int next = read.Peek();
      if (next >= 0 && !ContinuesChar(static_cast<uint8_t>(next), index, charset)) return true;
    }
    const int byte = read();
    if (byte < 0) return false;
    if (index == 1) length = ClaimedCharLength(first, static_cast<uint8_t>(byte), charset);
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
