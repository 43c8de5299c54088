#include "foundation/key_patterns.h"

#include <zunkit/char_class.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/characters.h"
#include "foundation/date_parts.h"
#include "foundation/keys.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

constexpr int kGoOn = -1, kMatch = 0, kPast = 1;
constexpr std::string_view kWildcards = "%?";

[[nodiscard]] bool AtLiteral(std::string_view pattern) {
  return !pattern.empty() && pattern[0] != '%' && pattern[0] != '?';
}

size_t SkipAll(std::string_view& pattern, char wildcard) {
  const size_t count = std::min(pattern.find_first_not_of(wildcard), pattern.size());
  pattern.remove_prefix(count);
  return count;
}

// One key against one pattern. Both views only ever shrink from the front.
//
// A '%' tries its places in turn, and at each one the rest of the pattern. The tries that wait for a result lie on a
// stack of their own, so that a pattern of many '%' nests no calls, however long the key is that it meets.
class StringMatcher {
 public:
  StringMatcher(uint32_t charset, std::string_view key, bool goOn) : charset_(charset), wholeKey_(key), goOn_(goOn) {}

  int Match(std::string_view key, std::string_view pattern) {
    std::optional<int> outcome = Open(key, pattern, false, nullptr);
    while (!waiting_.empty()) {
      Places& places = waiting_.back();
      if (const std::optional<Rest> next = NextTry(places, outcome)) {
        outcome = Retry(*next);
        continue;
      }
      outcome = Settle(places.result, places.placed, places.remembered);
      waiting_.pop_back();
    }
    return *outcome;
  }

 private:
  // So many retries come free; after them each result is remembered, so that no pair of places in key and
  // pattern is tried twice and the time stays polynomial.
  static constexpr int kRetriesWithoutMemory = 64;

  struct Rest {
    std::string_view key, pattern;
  };

  // A '%' that tries its places: after a '%', literals (`anywhere`), or after a '%', n '?' (none up to n characters).
  struct Places {
    bool anywhere;
    std::string_view key, pattern;
    std::string_view start;  // anywhere: the next place to try
    size_t left = 0;         // up to n: how many characters more may be skipped
    bool tried = false;
    bool placed = false;        // a block before it took its first place (see FirstPlaceDecides)
    int result = kGoOn;         // once no try is left
    int* remembered = nullptr;  // where the result goes in the memory
  };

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
  [[nodiscard]] bool MatchesEnd(std::string_view pattern) const {
    if (pattern.starts_with(".%") && IsWholeNumber()) pattern.remove_prefix(1);
    return pattern.empty() || (pattern[0] == '%' && pattern.find_first_not_of(kWildcards) == pattern.npos);
  }

  [[nodiscard]] bool IsWholeNumber() const {
    for (std::string_view rest = wholeKey_; !rest.empty();) {
      if (!Z_IsDigital(TakeChar(rest, charset_).data(), charset_, nullptr)) return false;
    }
    return !wholeKey_.empty();
  }

  // The result, or none when a '%' now waits for its tries.
  [[nodiscard]] std::optional<int> Retry(Rest rest) {
    if (++retries_ <= kRetriesWithoutMemory) return Open(rest.key, rest.pattern, true, nullptr);
    const auto [known, isNew] = results_.try_emplace({rest.key.size(), rest.pattern.size()});
    if (!isNew) return known->second;
    return Open(rest.key, rest.pattern, true, &known->second);
  }

  // Matches up to the first '%'. Returns the result, or none when the '%' now waits for its tries.
  std::optional<int> Open(std::string_view key, std::string_view pattern, bool afterWildcard, int* remembered) {
    bool placed = false;
    const auto result = [&](int value) { return Settle(value, placed, remembered); };
    for (;; afterWildcard = true) {
      SkipEqualLiterals(key, pattern);
      if (const std::optional<int> ended = EndOfLiterals(key, pattern, afterWildcard)) return result(*ended);
      if (SkipAll(pattern, '%') == 0) {  // A '?' takes one character, whichever it is.
        pattern.remove_prefix(1);
        TakeChar(key, charset_);
        continue;
      }
      if (pattern.empty()) return result(kMatch);
      if (!AtLiteral(pattern)) return OpenFewChars(key, pattern, placed, remembered);
      if (!FirstPlaceDecides(pattern)) return WaitAnywhere(key, pattern, placed, remembered);
      if (!PlaceBlock(key, pattern)) return result(kGoOn);
      placed = true;
    }
  }

  // The result when the key, or the pattern's literals, end before a wildcard does; none while both go on.
  [[nodiscard]] std::optional<int> EndOfLiterals(std::string_view key, std::string_view pattern,
                                                 bool afterWildcard) const {
    if (key.empty()) return MatchesEnd(pattern) ? kMatch : kGoOn;
    if (pattern.empty() || AtLiteral(pattern)) return goOn_ && afterWildcard ? kGoOn : OrderAgainstRun(key, pattern);
    return std::nullopt;
  }

  // After a '%', a block whose every place must be tried: the '%' waits for those tries.
  std::nullopt_t WaitAnywhere(std::string_view key, std::string_view pattern, bool placed, int* remembered) {
    waiting_.push_back(
        {.anywhere = true, .key = key, .pattern = pattern, .start = key, .placed = placed, .remembered = remembered});
    return std::nullopt;
  }

  // After a '%', a '?'. Runs of '%' and '?' in a row add up, and are taken as one: one try each would take no character
  // of the key.
  [[nodiscard]] std::optional<int> OpenFewChars(std::string_view key, std::string_view pattern, bool placed,
                                                int* remembered) {
    size_t few = SkipAll(pattern, '?');
    for (std::string_view next = pattern; SkipAll(next, '%') > 0; pattern = next) {
      if (next.empty()) return Settle(kMatch, placed, remembered);
      if (next[0] != '?') break;
      few += SkipAll(next, '?');
    }
    waiting_.push_back(
        {.anywhere = false, .key = key, .pattern = pattern, .left = few, .placed = placed, .remembered = remembered});
    return std::nullopt;
  }

  // A result as the try that asked for it takes it, also into the memory where that try asked. Once a block has taken
  // its first place, a miss says only that later keys may match.
  static int Settle(int result, bool placed, int* remembered) {
    if (placed && result != kMatch) result = kGoOn;
    if (remembered) *remembered = result;
    return result;
  }

  // After a '%', a block of literals and '?' that a '%' for any run follows (not one before '?', which may skip only
  // a few): where the rest matches after a later place of the block, it matches after the first as well, which leaves
  // it more of the key. So the first place alone is tried, and a pattern of many such blocks takes linear time. A
  // block that ends in a '.' does not count, since the '.' and the '%' match nothing at the end of a whole number.
  [[nodiscard]] bool FirstPlaceDecides(std::string_view pattern) const {
    bool endsInDot = false;
    while (!pattern.empty() && pattern[0] != '%') {
      endsInDot = pattern[0] == '.';
      if (pattern[0] == '?') {
        pattern.remove_prefix(1);
      } else {
        TakeLiteral(pattern);
      }
    }
    return !endsInDot && SkipAll(pattern, '%') > 0 && (pattern.empty() || pattern[0] != '?');
  }

  // Moves key and pattern past the first place of the block, up to the '%' after it. False when it fits nowhere.
  [[nodiscard]] bool PlaceBlock(std::string_view& key, std::string_view& pattern) const {
    for (std::string_view start = key; !start.empty(); TakeChar(start, charset_)) {
      std::string_view keyAfter = start, patternAfter = pattern;
      for (;;) {
        SkipEqualLiterals(keyAfter, patternAfter);
        if (keyAfter.empty() || !patternAfter.starts_with('?')) break;
        patternAfter.remove_prefix(1);
        TakeChar(keyAfter, charset_);
      }
      if (patternAfter.starts_with('%')) {
        key = keyAfter;
        pattern = patternAfter;
        return true;
      }
    }
    return false;
  }

  // The next try of a '%', given the outcome of the last one; none when the '%' has its result.
  [[nodiscard]] std::optional<Rest> NextTry(Places& places, std::optional<int> last) {
    if (last == kMatch) {
      places.result = kMatch;
      return std::nullopt;
    }
    return places.anywhere ? NextPlace(places) : NextFewChars(places, last);
  }

  // After a '%', literals: each place of them in the key, left to right.
  [[nodiscard]] std::optional<Rest> NextPlace(Places& places) const {
    while (!places.start.empty()) {
      std::string_view keyAfter = places.start, patternAfter = places.pattern;
      TakeChar(places.start, charset_);
      SkipEqualLiterals(keyAfter, patternAfter);
      if (!AtLiteral(patternAfter)) return Rest{keyAfter, patternAfter};
    }
    std::string_view afterRun = places.pattern;
    while (AtLiteral(afterRun)) TakeLiteral(afterRun);
    places.result = goOn_ || !afterRun.empty() ? kGoOn : OrderAgainstRun(places.key, places.pattern);
    return std::nullopt;
  }

  // After a '%', n '?': the rest after none up to n characters; without a match, the result of the last try.
  [[nodiscard]] std::optional<Rest> NextFewChars(Places& places, std::optional<int> last) const {
    if (std::exchange(places.tried, true)) {
      if (places.left == 0 || places.key.empty()) {
        places.result = goOn_ ? kGoOn : *last;
        return std::nullopt;
      }
      --places.left;
      TakeChar(places.key, charset_);
    }
    return Rest{places.key, places.pattern};
  }

  uint32_t charset_;
  std::string_view wholeKey_;
  bool goOn_;
  int retries_ = 0;
  std::map<std::pair<size_t, size_t>, int> results_;  // by what is left of key and pattern
  std::vector<Places> waiting_;
};

// Walks the text only up to its first byte that is neither blank nor a wildcard, which is mostly its first.
int ClassifyBlankText(const char* text) {
  bool hasWildcard = false;
  for (; *text != '\0'; ++text) {
    if (*text == '%' || *text == '?') {
      hasWildcard = true;
    } else if (!IsAsciiSpace(*text)) {
      return 0;
    }
  }
  return hasWildcard ? 1 : -1;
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
  return StringMatcher(charset, wholeKey, goOn).Match(wholeKey, pattern);
}

int ClassifySearchText(const char* text, bool blankMode, uint32_t charset) {
  if (blankMode) return ClassifyBlankText(text ? text : "");
  std::string_view rest = TextOrEmpty(text);
  while (AtLiteral(rest)) {
    if (rest[0] == '\\' && rest.size() > 1) rest.remove_prefix(1);
    TakeChar(rest, charset);
  }
  return !rest.empty();
}

}  // namespace qmv
