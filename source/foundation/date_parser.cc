// The forms of a date:
//
//   digits        20080504  080504  20080504102030
//   separated     2008-5-4 10:20 pm   2008/%/4       '%' and '?' leave a part out
//   month name    4 May 2008   Sept. 4,2008 10:00:00
//   units         2008年5月4日   二〇〇八年五月四日十时
//   relative      $DATE(-1)   $TIME
//
// A text that fits none of them, but has full-width characters or Chinese digits, gets a second try in ASCII.

#include "foundation/date_parser.h"

#include <zunkit/clock.h>
#include <zunkit/numeral.h>

#include <chrono>

#include "foundation/characters.h"
#include "foundation/date_parts.h"
#include "foundation/errors.h"
#include "kit/ascii.h"
#include "kit/digits.h"

namespace qmv {
namespace {

constexpr size_t kMaxPaddedText = 1023;
constexpr size_t kMaxFoldedText = 127;
constexpr int32_t kNoon = 12;
constexpr int64_t kSecondsPerDay = 86400;
constexpr DateParts kNoParts = {-1, -1, -1, -1, -1, -1};

enum class [[nodiscard]] Outcome{
    kParsed,    // to be validated
    kFinal,     // taken as it is
    kUnparsed,  // worth a second try
    kRefused,
};

struct DateScanner {
  std::string_view rest;
  uint32_t charset;
  DateParts parts = kNoParts;

  char Peek() const { return rest.empty() ? '\0' : rest[0]; }

  bool SkipAnyOf(std::string_view characters) {
    if (rest.empty() || characters.find(rest[0]) == characters.npos) return false;
    rest.remove_prefix(1);
    return true;
  }

  [[nodiscard]] bool SkipWord(std::string_view word) {
    if (!StartsWithNoCase(rest, word)) return false;
    rest.remove_prefix(word.size());
    return true;
  }

  template <typename Test>
  std::string_view TakeWhile(Test test) {
    const std::string_view taken = rest.substr(0, std::ranges::find_if_not(rest, test) - rest.begin());
    rest.remove_prefix(taken.size());
    return taken;
  }

  bool SkipBlanks() { return !TakeWhile(IsAsciiSpace).empty(); }

  [[nodiscard]] std::optional<int64_t> TakeNumber(int64_t maximum) {
    int64_t value = 0;
    const int32_t length = LeadingNumber(rest, 0, maximum, value);
    rest.remove_prefix(length);
    return length > 0 ? std::optional(value) : std::nullopt;
  }

  bool TakePart(size_t part) {
    const std::optional<int64_t> value = TakeNumber(INT32_MAX);
    if (value) parts[part] = static_cast<int32_t>(*value);
    return value.has_value();
  }

  // The next character's code point, when it is a multibyte one; else 0.
  char32_t PeekWide() const {
    return !rest.empty() && CharLength(rest, charset) > 1 ? Z_LocalToUnicode(rest.data(), nullptr, charset) : 0;
  }

  [[nodiscard]] bool SkipWide(std::u32string_view word) {
    DateScanner ahead = *this;
    for (const char32_t codePoint : word) {
      if (ahead.PeekWide() != codePoint) return false;
      TakeChar(ahead.rest, charset);
    }
    rest = ahead.rest;
    return true;
  }

  // The part whose unit comes next; npos for none.
  size_t PeekUnit() const { return DateUnitsOf(charset == kCharsetBIG5).find(PeekWide()); }

  // Whether the hour can be one of the morning, or of the afternoon; it is then made so.
  [[nodiscard]] bool ApplyHalfOfDay(bool isAfternoon) {
    int32_t& hour = parts[kHour];
    if (isAfternoon && hour >= 0 && hour < kNoon) hour += kNoon;
    return hour >= 0 && (isAfternoon || hour <= kNoon);
  }

  // An optional am or pm, and then the text must end.
  Outcome Finish() {
    SkipBlanks();
    const char half = AsciiLower(Peek());
    if ((half == 'a' || half == 'p') && ApplyHalfOfDay(half == 'p')) {
      rest.remove_prefix(1);
      SkipAnyOf("mM");
      SkipBlanks();
    }
    return rest.empty() ? Outcome::kParsed : Outcome::kUnparsed;
  }
};

Outcome ReadDigitsForm(DateScanner& text, int century) {
  std::string_view digits = text.rest;
  size_t width = digits.size() == 6 && century != 0 ? 2 : std::min<size_t>(digits.size(), 4);
  for (size_t part = kYear; part < kDatePartCount && digits.size() >= width; ++part, width = 2) {
    text.rest = digits.substr(0, width);
    text.TakePart(part);
    digits.remove_prefix(width);
  }
  return digits.empty() ? Outcome::kParsed : Outcome::kRefused;
}

constexpr bool IsDateWildcard(char c) { return c == '%' || c == '?'; }

// The part that a separator leads to. After the month's, a blank leaves the day out: the time follows.
[[nodiscard]] bool PassSeparator(const DateScanner& text, size_t& part) {
  if (++part == kDatePartCount) return false;
  if (part == kDay && IsAsciiSpace(text.Peek())) part = kHour;
  return true;
}

// A number or wildcards for the part. The seconds may have a fraction, which is dropped.
[[nodiscard]] bool TakeSeparatedPart(DateScanner& text, size_t part) {
  if (text.TakeWhile(IsDateWildcard).empty() && !text.TakePart(part)) return false;
  if (part == kSecond && text.SkipAnyOf(".")) text.TakeWhile(IsAsciiDigit);
  return true;
}

// Where the separated form stands: the part that a number would fill, and whether a number came last.
struct SeparatedCursor {
  size_t part = kYear;
  bool afterNumber = false;
};

// Whether a number or wildcards begin here, to fill a part. A number right after another must be set apart from it by
// a blank.
[[nodiscard]] bool BeginsPart(const DateScanner& text, const SeparatedCursor& at, bool afterBlank) {
  const bool isPart = IsAsciiDigit(text.Peek()) || IsDateWildcard(text.Peek());
  return isPart && (!at.afterNumber || afterBlank);
}

// A part after a number is the next one, as after a separator.
[[nodiscard]] bool TakeNextPart(DateScanner& text, SeparatedCursor& at) {
  if (at.afterNumber && ++at.part == kDatePartCount) return false;
  at.afterNumber = true;
  return TakeSeparatedPart(text, at.part);
}

// Parts in order, between separators or blanks; whatever else comes ends them.
Outcome ReadSeparatedForm(DateScanner& text) {
  for (SeparatedCursor at;;) {
    const bool afterBlank = text.SkipBlanks();
    if (text.SkipAnyOf(",-./:")) {
      if (!PassSeparator(text, at.part)) return Outcome::kRefused;
      at.afterNumber = false;
    } else if (!BeginsPart(text, at, afterBlank)) {
      return text.Finish();
    } else if (!TakeNextPart(text, at)) {
      return Outcome::kRefused;
    }
  }
}

[[nodiscard]] bool TakeMonthName(DateScanner& text) {
  const std::string_view word = text.TakeWhile(IsAsciiLetter);
  const bool isShort = word.size() == kShortMonthName || EqualsNoCase(word, "Sept");
  for (const std::string_view& name : kMonthNames) {
    if (!EqualsNoCase(word, isShort ? name.substr(0, word.size()) : name)) continue;
    text.parts[kMonth] = static_cast<int32_t>(&name - kMonthNames + 1);
    if (isShort) text.SkipAnyOf(".");
    return true;
  }
  return false;
}

Outcome ReadMonthNameForm(DateScanner& text) {
  if (!TakeMonthName(text)) return Outcome::kUnparsed;
  text.SkipBlanks();
  if (text.parts[kDay] < 0) text.TakePart(kDay);
  if (!text.SkipAnyOf("-,") && text.parts[kDay] < 0) return text.Finish();
  text.SkipBlanks();
  if (!text.TakePart(kYear)) return text.Finish();
  text.SkipBlanks();
  text.TakePart(kHour);
  for (size_t part = kMinute; part < kDatePartCount && text.SkipAnyOf(":"); ++part) text.TakePart(part);
  return text.Finish();
}

// Takes a number with its unit, or else blanks or a word for the half of the day.
[[nodiscard]] bool TakeUnitItem(DateScanner& text) {
  int64_t value = 0;
  const int32_t length =
      Z_GetGeneralValue(text.rest.data(), ReachedLength(text.rest), text.charset, nullptr, &value, nullptr);
  if (length == 0) {
    if (text.SkipBlanks()) return true;
    const bool isAfternoon = text.SkipWide(U"下午");
    return (isAfternoon || text.SkipWide(U"上午")) && text.ApplyHalfOfDay(isAfternoon);
  }
  text.rest.remove_prefix(length);
  const size_t part = text.PeekUnit();
  if (value > INT32_MAX || part >= kDatePartCount || text.parts[part] >= 0) return false;
  text.parts[part] = static_cast<int32_t>(value);
  TakeChar(text.rest, text.charset);
  return true;
}

Outcome ReadUnitForm(DateScanner& text) {
  while (!text.rest.empty()) {
    if (!TakeUnitItem(text)) return Outcome::kUnparsed;
  }
  return Outcome::kParsed;
}

// "(-1)", "(+7)", "()" or nothing; one may not go back further than `now`.
[[nodiscard]] std::optional<int64_t> ReadOffset(DateScanner& text, int64_t now) {
  text.SkipBlanks();
  if (text.rest.empty() || text.rest == "()") return 0;
  if (!text.SkipAnyOf("(")) return std::nullopt;
  text.SkipBlanks();
  const bool goesBack = text.Peek() == '-';
  text.SkipAnyOf("+-");
  const std::optional<int64_t> distance = text.TakeNumber((goesBack ? now : int64_t{UINT32_MAX}) - 1);
  text.SkipBlanks();
  if (!distance || text.rest != ")") return std::nullopt;
  return goesBack ? -*distance : *distance;
}

Outcome ReadRelativeForm(DateScanner& text) {
  const bool hasTime = text.SkipWord("$TIME");
  if (!hasTime && !text.SkipWord("$DATE")) return Outcome::kRefused;
  const int64_t now = z_time(), unit = hasTime ? 1 : kSecondsPerDay;
  const std::optional<int64_t> offset = ReadOffset(text, now / unit);
  S_LocalTime local;
  if (!offset || !z_localtime(now + *offset * unit, &local)) return Outcome::kRefused;
  text.parts = std::bit_cast<DateParts>(local);
  if (!hasTime) std::fill(text.parts.begin() + kHour, text.parts.end(), kPartNotGiven);
  return Outcome::kFinal;
}

// What follows a leading number tells the form.
Outcome ReadFormAfterNumber(DateScanner& text) {
  DateScanner ahead = text;
  if (!ahead.TakePart(kDay)) return ReadSeparatedForm(text);
  if (ahead.PeekUnit() < kDatePartCount) return ReadUnitForm(text);
  if (ahead.rest == "-") {
    text.TakePart(kYear);
    return Outcome::kFinal;
  }
  if (!ahead.SkipAnyOf("-")) ahead.SkipBlanks();
  return IsAsciiLetter(ahead.Peek()) ? ReadMonthNameForm(text = ahead) : ReadSeparatedForm(text);
}

Outcome ReadAnyForm(DateScanner& text, int century) {
  if (text.rest.empty()) return Outcome::kFinal;
  if (text.Peek() == '$') return ReadRelativeForm(text);
  if (CharLength(text.rest, text.charset) > 1) return ReadUnitForm(text);
  if (IsAsciiLetter(text.Peek())) return ReadMonthNameForm(text);
  return std::ranges::all_of(text.rest, IsAsciiDigit) ? ReadDigitsForm(text, century) : ReadFormAfterNumber(text);
}

int64_t CompleteYear(int32_t year, int century) {
  if (century >= 0) return int64_t{century} * (century <= 100 ? 100 : 1) + year;
  S_LocalTime now = {};
  (void)z_localtime(0, &now);  // The clock's own time is always in range.
  return now.year - (now.year - year) % 100;
}

[[nodiscard]] bool CompleteAndValidate(DateParts& parts, int century, bool strict) {
  if (parts[kYear] >= 0 && parts[kYear] < 100) {
    parts[kYear] = static_cast<int32_t>(std::min<int64_t>(CompleteYear(parts[kYear], century), INT32_MAX));
  }
  for (size_t part = kYear; part < kDatePartCount; ++part) {
    if (parts[part] > kHighestParts[part] || (part <= kDay && parts[part] == 0)) return false;
  }
  if (!strict || std::min({parts[kYear], parts[kMonth], parts[kDay]}) < 0) return true;
  return (std::chrono::year(parts[kYear]) / parts[kMonth] / parts[kDay]).ok();
}

[[nodiscard]] bool ParseParts(std::string_view source, int century, uint32_t charset, bool strict, DateParts& parts) {
  DateScanner text = {source, charset};
  if (text.SkipWord("ABS@")) century = 0;
  while (text.SkipBlanks() || text.SkipWide(U"\u3000")) continue;
  const std::string_view trimmed = TrimAscii(text.rest);
  if (trimmed.size() < text.rest.size() && trimmed.size() > kMaxPaddedText) return false;
  text.rest = trimmed;

  const Outcome outcome = ReadAnyForm(text, century);
  if (outcome == Outcome::kUnparsed && charset != kCharsetNone) {
    const std::optional<std::string> folded = FoldToAscii(trimmed, charset, kMaxFoldedText);
    return folded && ParseParts(*folded, century, kCharsetNone, strict, parts);
  }
  parts = text.parts;
  // A relative date is taken as the clock gives it, but one past the year 9999 is refused on purpose: no date value
  // can hold it, and a cut year would be another date.
  if (outcome == Outcome::kFinal) return parts[kYear] <= kHighestParts[kYear];
  return outcome == Outcome::kParsed && CompleteAndValidate(parts, century, strict);
}

}  // namespace

[[nodiscard]] bool ParseDateText(const char* text, int century, uint32_t charset, bool strict, ZKS_Date& date) {
  DateParts parts = kNoParts;
  const bool parsed = ParseParts(TextOrEmpty(text), century, charset, strict, parts);
  date = DateOf(parsed ? parts : kNoParts);
  if (!parsed) Z_SetLastErrorEx(kErrBadDate, text, charset);
  return parsed;
}

}  // namespace qmv
