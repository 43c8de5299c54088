/*
 * Matches a text against a pattern with a single forward scan that falls back to the latest run
 * whenever a character disagrees. Z_CompareWildcardStr first compares the literal characters
 * before any wildcard, which gives its result a direction, and leaves the rest to MatchesWildcard.
 * Both take whole characters of the given set, so a wildcard never splits one.
 */
#include "text/wildcard.h"

#include <zunkit/text.h>

#include <optional>

#include "text/characters.h"

namespace qmv {
namespace {

[[nodiscard]] bool BeginsWithWildcard(std::string_view pattern, const WildcardSyntax& syntax) {
  return pattern[0] == syntax.anyRun || pattern[0] == '?';
}

std::string_view TakeLiteral(std::string_view& pattern, const WildcardSyntax& syntax) {
  if (syntax.escapes && pattern.size() > 1 && pattern[0] == '\\') pattern.remove_prefix(1);
  return TakeCharacter(pattern, syntax.charset);
}

// Takes one character from both and tells whether they agree.
[[nodiscard]] bool TakeMatch(std::string_view& text, std::string_view& pattern, const WildcardSyntax& syntax) {
  if (pattern.empty()) return false;
  // Must be read before TakeLiteral drops the character. An escaped '?' begins with the backslash
  // and so stays literal.
  const bool isAny = pattern[0] == '?';
  return TakeLiteral(pattern, syntax) == TakeCharacter(text, syntax.charset) || isAny;
}

}  // namespace

[[nodiscard]] bool MatchesWildcard(std::string_view text, std::string_view pattern, const WildcardSyntax& syntax) {
  // Only the latest run is ever lengthened: whatever an earlier one could take up, it can too.
  std::optional<std::string_view> patternAfterRun;
  std::string_view textAfterRun;
  while (!text.empty()) {
    if (pattern.starts_with(syntax.anyRun)) {
      pattern.remove_prefix(1);
      patternAfterRun = pattern;
      textAfterRun = text;
    } else if (!TakeMatch(text, pattern, syntax)) {
      if (!patternAfterRun) return false;
      // The run takes up one more character, and matching starts again behind it.
      TakeCharacter(textAfterRun, syntax.charset);
      text = textAfterRun;
      pattern = *patternAfterRun;
    }
  }
  // The text is used up, so only runs, which may be empty, can remain.
  return pattern.find_first_not_of(syntax.anyRun) == pattern.npos;
}

}  // namespace qmv

using namespace qmv;

Z_NODISCARD int Z_CompareWildcardStr(const char* word, const char* pattern, uint32_t charset) {
  const WildcardSyntax syntax = {.anyRun = '%', .escapes = true, .charset = charset};
  std::string_view restOfWord = word, restOfPattern = pattern;
  while (!restOfPattern.empty() && !BeginsWithWildcard(restOfPattern, syntax)) {
    const std::string_view literal = TakeLiteral(restOfPattern, syntax);
    // A word that ends early compares as less. Once this passes, the word holds the whole literal
    // and can be shortened by its size.
    if (const int order = restOfWord.substr(0, literal.size()).compare(literal)) return order < 0 ? -1 : 1;
    restOfWord.remove_prefix(literal.size());
  }
  return MatchesWildcard(restOfWord, restOfPattern, syntax) ? 0 : -1;
}
