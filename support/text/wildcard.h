// Patterns in which one character stands for any run and '?' for any one character.
#pragma once

#include <zunkit/charset.h>

#include <string_view>

namespace qmv {

struct WildcardSyntax {
  char anyRun;
  bool escapes;  // A backslash makes the next character literal.
  uint32_t charset;
};

// Takes time in proportion to the product of the lengths at worst.
[[nodiscard]] bool MatchesWildcard(std::string_view text, std::string_view pattern, const WildcardSyntax& syntax);

}  // namespace qmv
