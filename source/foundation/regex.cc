// Regular expressions, by PCRE2.
//
// Its POSIX layer compiles patterns and words errors. Matching goes to the library itself, because that layer keeps one
// set of offsets for each pattern, which threads would share.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <pcre2posix.h>
#include <qmvkernel/foundation.h>

#include <cstring>
#include <string>

#include "foundation/characters.h"
#include "kit/owned.h"

using namespace qmv;

namespace {

// The public flags and codes go to and from the POSIX layer without translation, so they must stay
// equal to its own.
static_assert(kRegexIgnoreCase == REG_ICASE && kRegexMultiLine == REG_NEWLINE && kRegexDotAll == REG_DOTALL &&
              kRegexNoCapture == REG_NOSUB && kRegexUTF8 == REG_UTF);
static_assert(int{kRegexOutOfMemory} == REG_ESPACE && int{kRegexNoMatch} == REG_NOMATCH);

// Other bits in a caller's flags are dropped before compilation.
constexpr int kCompileFlags = kRegexIgnoreCase | kRegexMultiLine | kRegexDotAll | kRegexNoCapture | kRegexUTF8;
constexpr size_t kNoOffset = SIZE_MAX;
// Put before each pattern so that any Unicode newline ends a line. PCRE2 honors it only at the
// very start.
constexpr std::string_view kAnyNewline = "(*ANY)";

// The engine's own escapes, and what PCRE2 reads in their place.
struct Escape {
  std::string_view own;
  std::string_view standard;
};

// The first two replacements are bare ranges without brackets, so they work as ranges only inside
// a character class.
constexpr Escape kEscapes[] = {
    {R"(\CH)", R"(\x{3400}-\x{4dbf}\x{4e00}-\x{9faf}\x{20000}-\x{2a6df}\x{2f800}-\x{2fa1f})"},
    {R"(\U)", R"(\x{1}-\x{10ffff})"},
    {R"(\u{)", R"(\x{)"},
};
// The first entry grows the most, from 3 to 72 bytes; the others grow by 14 and 0. A new entry
// that grows more must come first, or the constant no longer covers it.
static_assert(kEscapes[0].standard.size() - kEscapes[0].own.size() == kRegexRuleGrowth);

// The comparison stops at the pattern's NUL, so a pattern that ends within an escape is not read
// past its end.
[[nodiscard]] const Escape* OwnEscapeAt(const char* pattern) {
  for (const Escape& escape : kEscapes) {
    if (std::strncmp(pattern, escape.own.data(), escape.own.size()) == 0) return &escape;
  }
  return nullptr;
}

// An ASCII character goes with the backslash before it.
size_t ItemLength(const char* pattern, uint32_t charset) {
  // Taking the pair whole keeps an escaped backslash followed by U from being read as the escape
  // \U. A backslash before a multibyte character is an item of its own, so the scan still stops at
  // that character.
  return pattern[0] == '\\' && pattern[1] != '\0' && !IsLeadByte(pattern[1], charset) ? 2
                                                                                      : CharLength(pattern, charset);
}

// PCRE2's errors are negative and the UTF-8 ones count downwards, so ERR1 is the upper end of the
// range.
int CodeOfMatchError(int error) {
  if (error == PCRE2_ERROR_NOMATCH) return REG_NOMATCH;
  if (error <= PCRE2_ERROR_UTF8_ERR1 && error >= PCRE2_ERROR_UTF8_ERR21) return REG_INVARG;
  const bool ranOut = error == PCRE2_ERROR_NOMEMORY || error == PCRE2_ERROR_MATCHLIMIT ||
                      error == PCRE2_ERROR_HEAPLIMIT || error == PCRE2_ERROR_DEPTHLIMIT;
  return ranOut ? REG_ESPACE : REG_ASSERT;
}

}  // namespace

// Overwrites `regex` without freeing it: one that still holds a pattern must go through
// ZKF_RegexDelete first. After a failure `compiled` is null.
ZKF_NODISCARD int ZKF_RegexCompile(ZKS_Regex* regex, const char* pattern, int flags) {
  if (!regex) return REG_INVARG;
  *regex = {.errorOffset = kNoOffset};
  if (!pattern) return REG_INVARG;
  return Guarded(REG_ESPACE, [&]() -> int {
    auto compiled = std::make_unique<regex_t>();
    if (const int code =
            pcre2_regcomp(compiled.get(), (std::string(kAnyNewline) + pattern).c_str(), flags & kCompileFlags)) {
      // The offset counts the 6 bytes of the prefix, so 9 becomes 3 in the caller's pattern. The
      // maximum keeps a smaller offset from wrapping around.
      regex->errorOffset = std::max(compiled->re_erroffset, kAnyNewline.size()) - kAnyNewline.size();
      return code;
    }
    regex->groupCount = compiled->re_nsub;
    // Ownership passes to `regex` until ZKF_RegexDelete.
    regex->compiled = compiled.release();
    return 0;
  });
}

ZKF_NODISCARD int ZKF_RegexExecute(const ZKS_Regex* regex, const char* text, size_t matchCount, ZKS_RegexMatch* matches,
                                   int flags) {
  const auto* compiled = regex ? static_cast<const regex_t*>(regex->compiled) : nullptr;
  if (!compiled || !text) return REG_INVARG;
  const auto* code = static_cast<const pcre2_code*>(compiled->re_pcre2_code);
  // Fresh match data for each call lets threads share one compiled pattern. It is sized from the
  // pattern, so it has room for all groups.
  const std::unique_ptr<pcre2_match_data, Closer<pcre2_match_data_free>> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return REG_ESPACE;
  const uint32_t options = (flags & kRegexNotAtStart ? PCRE2_NOTBOL : 0) | (flags & kRegexNotAtEnd ? PCRE2_NOTEOL : 0);
  const int found =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, 0, options, data.get(), nullptr);
  if (found < 0) return CodeOfMatchError(found);
  // With kRegexNoCapture the match is reported but `matches` stays untouched.
  if (!matches || (compiled->re_cflags & REG_NOSUB)) return 0;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  for (size_t group = 0; group < matchCount; ++group) {
    // `found` is one more than the highest group that matched. For (a)|(b) on "b" it is 3 and
    // group 1 is unset; on "a" it is 2 and group 2 lies beyond it. Both kinds get -1, as do
    // entries past the pattern's groups.
    const bool tookPart = group < static_cast<size_t>(found) && offsets[2 * group] != PCRE2_UNSET;
    matches[group] = tookPart ? ZKS_RegexMatch{static_cast<int32_t>(offsets[2 * group]),
                                               static_cast<int32_t>(offsets[2 * group + 1])}
                              : ZKS_RegexMatch{-1, -1};
  }
  return 0;
}

size_t ZKF_RegexError(int code, const ZKS_Regex* regex, char* buffer, size_t size) {
  // A temporary regex_t carries just the error offset, so the message can name the place even
  // though the failed pattern is gone.
  const regex_t place = {.re_erroffset = regex ? regex->errorOffset : kNoOffset};
  return pcre2_regerror(code, &place, buffer, buffer ? size : 0);
}

void ZKF_RegexDelete(ZKS_Regex* regex) {
  // Clearing the pointer makes a second call do nothing. pcre2_regfree frees what the regex_t
  // refers to, and the unique_ptr then frees the regex_t itself.
  const std::unique_ptr<regex_t> compiled(regex ? static_cast<regex_t*>(std::exchange(regex->compiled, nullptr))
                                                : nullptr);
  if (compiled) pcre2_regfree(compiled.get());
}

// Returns 1 when the pattern has a multibyte character or one of the engine's own escapes, and 0
// for a null or empty one.
ZKF_NODISCARD int ZKF_RegexExtended(const char* pattern, uint32_t charset) {
  for (; pattern && *pattern; pattern += ItemLength(pattern, charset)) {
    if (CharLength(pattern, charset) > 1 || OwnEscapeAt(pattern)) return 1;
  }
  return 0;
}

// Rewrites in place, so the buffer needs up to kRegexRuleGrowth spare bytes for each escape. The
// pattern must be UTF-8 already.
void ZKF_RegexUTF8Rule(char* pattern) {
  while (pattern && *pattern) {
    const Escape* escape = OwnEscapeAt(pattern);
    if (!escape) {
      pattern += ItemLength(pattern, kCharsetUTF8);
      continue;
    }
    const char* rest = pattern + escape->own.size();
    // The rest moves first, with its NUL, because the longer replacement would overwrite it.
    std::memmove(pattern + escape->standard.size(), rest, std::strlen(rest) + 1);
    pattern += escape->standard.copy(pattern, escape->standard.size());
  }
}
