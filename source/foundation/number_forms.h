// What the parser and the printer of numbers share.
#pragma once

#include <qmvkernel/foundation.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace qmv {

// Integers are stored with these added, so that they compare as unsigned words. All ones stays free for the dummy key.
constexpr uint32_t kInt32Offset = INT32_MAX;
constexpr uint64_t kLargeOffset = INT64_MAX;

constexpr size_t kBCD32Digits = 32;
constexpr uint8_t kBCD32SignBit = 0x80;  // set unless the number is negative

// Room for the largest double with all its decimals.
using RealText = std::array<char, 328>;

// A float or double with so many decimals, whatever the locale. With none it is cut, not rounded; with a negative
// count it gets as many as it needs, up to the most that its kind has.
template <typename Real>
std::string_view PrintFixed(Real value, int decimals, RealText& buffer) {
  constexpr int kMostDecimals = sizeof(Real) == sizeof(float) ? 6 : 14;
  if (decimals == 0) value = std::trunc(value);
  if (decimals <= 0 && value == 0) value = 0;  // Not -0.
  const int precision = decimals < 0 ? kMostDecimals : std::min(decimals, kMostDecimals);
  std::string_view text(buffer.data(),
                        std::to_chars(buffer.begin(), buffer.end(), value, std::chars_format::fixed, precision).ptr);
  if (decimals >= 0) return text;
  text = text.substr(0, text.find_last_not_of('0') + 1);
  return text.ends_with('.') ? text.substr(0, text.size() - 1) : text;
}

}  // namespace qmv
