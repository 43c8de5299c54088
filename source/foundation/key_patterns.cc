#include "foundation/key_patterns.h"

#include <zunkit/char_class.h>

#include <map>

#include "foundation/characters.h"
#include "foundation/date_parts.h"
#include "foundation/keys.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

constexpr int kGoOn = -1, kMatch = 0, kPast = 1;
constexpr std::string_view kWildcards = "%?";

bool AtLiteral(std::string_view pattern) { return !pattern.empty() && pattern[0] != '%' && pattern[0] != '?'; }

size_t SkipAll(std::string_view& pattern, char wildcard) {
  const size_t count = std::min(pattern.find_first_not_of(wildcard), pattern.size());
  pattern.remove_prefix(count);
  return count;
}

// One key against one pattern. Both views only ever shrink from the front.
class StringMatcher {
 public:
  StringMatcher(uint32_t charset, std::string_view key, bool goOn) : charset_(charset), wholeKey_(key), goOn_(goOn) {}

  int Match(std::string_view key, std::string_view pattern, bool afterWildcard) {
    for (;; afterWildcard = true) {
      SkipEqualLiterals(key, pattern);
      if (key.empty()) return MatchesEnd(pattern) ? kMatch : kGoOn;
      if (pattern.empty() || AtLiteral(pattern)) return goOn_ && afterWildcard ? kGoOn : OrderAgainstRun(key, pattern);
      if (SkipAll(pattern, '%') > 0) break;
      pattern.remove_prefix(1);
      TakeChar(key, charset_);
    }
    if (pattern.empty()) return kMatch;
    return AtLiteral(pattern) ? MatchAnywhere(key, pattern) : MatchAfterFewChars(key, pattern);
  }

 private:
  // So many retries come free; after them each result is remembered, so that no pair of places in key and
  // pattern is tried twice and the time stays polynomial.
  static constexpr int kRetriesWithoutMemory = 64;

  std::string_view TakeLiteral(std::string_view& pattern) const {
    if (pattern.size() > 1 && pattern[0] == '\\') pattern.remove_prefix(1);
    return TakeChar(pattern, charset_);
  }

  void SkipEqualLiterals(std::string_view& key, std::string_view& pattern) const {
    while (!key.empty() && AtLiteral(pattern)) {
      std::string_view keyAfter = key, patternAfter = pattern;
      if (TakeChar(keyAfter, charset_) != TakeLiteral(patternAfter)) return;
      key = keyAfter;
      pattern = patternAfter;
    }
  }

  // The order of the key against the literals up to the pattern's next wildcard, for a key that does not match.
  int OrderAgainstRun(std::string_view key, std::string_view pattern) const {
    while (AtLiteral(pattern)) {
      const std::string_view literal = TakeLiteral(pattern);
      if (const int order = key.substr(0, literal.size()).compare(literal)) return order;
      key.remove_prefix(literal.size());
    }
    return key.empty() ? kGoOn : kPast;
  }

  // A whole number also matches a pattern for its decimals.
  bool MatchesEnd(std::string_view pattern) const {
    if (pattern.starts_with(".%") && IsWholeNumber()) pattern.remove_prefix(1);
    return pattern.empty() || (pattern[0] == '%' && pattern.find_first_not_of(kWildcards) == pattern.npos);
  }

  bool IsWholeNumber() const {
    for (std::string_view rest = wholeKey_; !rest.empty();) {
      if (!Z_IsDigital(TakeChar(rest, charset_).data(), charset_, nullptr)) return false;
    }
    return !wholeKey_.empty();
  }

  int Retry(std::string_view key, std::string_view pattern) {
    if (++retries_ <= kRetriesWithoutMemory) return Match(key, pattern, true);
    const auto [known, isNew] = results_.try_emplace({key.size(), pattern.size()});
    if (isNew) known->second = Match(key, pattern, true);
    return known->second;
  }

  // After a '%', literals.
  int MatchAnywhere(std::string_view key, std::string_view pattern) {
    for (std::string_view start = key; !start.empty(); TakeChar(start, charset_)) {
      std::string_view keyAfter = start, patternAfter = pattern;
      SkipEqualLiterals(keyAfter, patternAfter);
      if (!AtLiteral(patternAfter) && Retry(keyAfter, patternAfter) == kMatch) return kMatch;
    }
    std::string_view afterRun = pattern;
    while (AtLiteral(afterRun)) TakeLiteral(afterRun);
    return goOn_ || !afterRun.empty() ? kGoOn : OrderAgainstRun(key, pattern);
  }

  // After a '%', n '?': none up to n characters. Such runs in a row add up, and are taken as one here: one try each
  // would nest as deep as the pattern is long, without taking a character of the key.
  int MatchAfterFewChars(std::string_view key, std::string_view pattern) {
    size_t few = SkipAll(pattern, '?');
    for (std::string_view next = pattern; SkipAll(next, '%') > 0; pattern = next) {
      if (next.empty()) return kMatch;
      if (next[0] != '?') break;
      few += SkipAll(next, '?');
    }
    for (size_t left = few;; --left, TakeChar(key, charset_)) {
      const int result = Retry(key, pattern);
      if (result == kMatch) return kMatch;
      if (left == 0 || key.empty()) return goOn_ ? kGoOn : result;
    }
  }

  uint32_t charset_;
  std::string_view wholeKey_;
  bool goOn_;
  int retries_ = 0;
  std::map<std::pair<size_t, size_t>, int> results_;  // by what is left of key and pattern
};

int ClassifyBlankText(std::string_view text) {
  const auto isBlankOrWildcard = [](char c) { return IsAsciiSpace(c) || c == '%' || c == '?'; };
  if (!std::ranges::all_of(text, isBlankOrWildcard)) return 0;
  return TrimAscii(text).empty() ? -1 : 1;
}

}  // namespace

int MatchDatePattern(const uint8_t* key, const uint8_t* pattern, bool goOn) {
  bool afterWildcard = IsDummyValue({pattern, kPackedYearSize});
  if (const int order = afterWildcard ? 0 : std::memcmp(key, pattern, kPackedYearSize))
    return order > 0 ? kPast : kGoOn;
  for (size_t part = kPackedYearSize; part < kPackedDateSize; ++part) {
    if (pattern[part] == kDummyKeyByte) {
      afterWildcard = true;
    } else if (key[part] != pattern[part]) {
      return (goOn && afterWildcard) || key[part] < pattern[part] ? kGoOn : kPast;
    }
  }
  return kMatch;
}

int MatchStringPattern(uint32_t charset, const char* key, const char* pattern, bool goOn) {
  const std::string_view wholeKey = key;
  return StringMatcher(charset, wholeKey, goOn).Match(wholeKey, pattern, false);
}

int ClassifySearchText(const char* text, bool blankMode, uint32_t charset) {
  std::string_view rest = TextOrEmpty(text);
  if (blankMode) return ClassifyBlankText(rest);
  while (AtLiteral(rest)) {
    if (rest[0] == '\\' && rest.size() > 1) rest.remove_prefix(1);
    TakeChar(rest, charset);
  }
  return !rest.empty();
}

}  // namespace qmv
