// Patterns over keys.
//
// The matchers return 0 for a match. Otherwise a negative result tells an ascending scan to go on and a positive one
// that no later key can match; `goOn` makes every mismatch after a wildcard negative.
#pragma once

#include <cstdint>
#include <string_view>

namespace qmv {

// The pattern is a packed date whose parts that are not given are wildcards.
int MatchDatePattern(const uint8_t* key, const uint8_t* pattern, bool goOn);
// '%' is any run of characters, '?' one, '%' with n '?' behind it up to n; a backslash makes the next byte literal.
int MatchStringPattern(uint32_t charset, const char* key, const char* pattern, bool goOn);

// In blank mode: -1 for nothing but white space, 1 for nothing but white space and wildcards, else 0. Otherwise: 1
// when the text holds a wildcard that is not escaped, else 0. `text` may be null.
int ClassifySearchText(const char* text, bool blankMode, uint32_t charset);

}  // namespace qmv
