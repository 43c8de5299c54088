// Readings of numbers in texts of any length. The support library counts a text's bytes in an int32_t, so a text of
// 2 GiB or more is read as its first INT32_MAX bytes: more than any number of 64 bits takes, with its leading zeros,
// and never fewer than the text holds, as a length cut to 32 bits would be.
#pragma once

#include <zunkit/numeral.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qmv {

// The length by which the support library reads `text`.
[[nodiscard]] inline int32_t ReachedLength(std::string_view text) {
  return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// The bytes of the number that `text` begins with; 0 when it begins with none, or with one out of the bounds.
[[nodiscard]] inline int32_t LeadingNumber(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  return Z_GetDigitalValue(text.data(), ReachedLength(text), minimum, maximum, &value);
}

// Whether `taken` bytes, which a reading of a number took, are the whole of `text`. A text longer than INT32_MAX bytes
// never is.
[[nodiscard]] inline bool TakesWholeText(int32_t taken, std::string_view text) {
  return taken != 0 && std::cmp_equal(taken, text.size());
}

// Whether all of `text` is one number within the bounds.
[[nodiscard]] inline bool IsWholeNumber(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  return TakesWholeText(LeadingNumber(text, minimum, maximum, value), text);
}

}  // namespace qmv
