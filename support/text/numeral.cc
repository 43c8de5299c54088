// Numbers as text.

#include <zunkit/numeral.h>

#include <algorithm>
#include <charconv>

#include "kit/ascii.h"
#include "text/characters.h"

using namespace qmv;

namespace {

// The forms of one numeral: everyday, formal and traditional.
struct Numeral {
  int32_t value;
  std::u32string_view forms;
};

// Digit values lie below kTen and unit values from kTen up, and the reader tells the two apart by
// that alone.
constexpr int32_t kTen = 10, kMyriad = 10'000, kHundredMillion = 100'000'000;
constexpr int32_t kNoNumeral = -1;

constexpr Numeral kNumerals[] = {
    {0, U"〇○零"},   {1, U"一壹"},   {2, U"二贰貳两兩"}, {3, U"三叁參"},     {4, U"四肆"},
    {5, U"五伍"},    {6, U"六陆陸"}, {7, U"七柒"},       {8, U"八捌"},       {9, U"九玖"},
    {kTen, U"十拾"}, {100, U"百佰"}, {1000, U"千仟"},    {kMyriad, U"万萬"}, {kHundredMillion, U"亿億"},
};

// Any character with an ASCII or narrow form is settled by that form, so the table is searched
// only for the rest.
int32_t NumeralValue(int32_t codePoint) {
  const int32_t ascii = codePoint < kAsciiEnd ? codePoint : NarrowForm(codePoint);
  if (ascii != 0) return IsAsciiDigit(ascii) ? ascii - '0' : kNoNumeral;
  for (const Numeral& numeral : kNumerals) {
    if (numeral.forms.find(codePoint) != numeral.forms.npos) return numeral.value;
  }
  return kNoNumeral;
}

struct NumeralReader {
  std::string_view rest;
  uint32_t charset;

  int32_t Peek() const {
    // Works on a copy, because TakeCharacter shortens the view it is given.
    std::string_view ahead = rest;
    return ahead.empty() ? kNoCodePoint : CodePointOf(TakeCharacter(ahead, charset), charset);
  }
  void Skip() { TakeCharacter(rest, charset); }
  bool SkipOneOf(std::u32string_view forms) {
    if (forms.find(Peek()) == forms.npos) return false;
    Skip();
    return true;
  }
  // The next digit, which stays unread; kNoNumeral when there is none.
  int32_t PeekDigit() const {
    const int32_t value = NumeralValue(Peek());
    // Units become kNoNumeral here; a kNoNumeral from NumeralValue is itself below kTen and passes
    // through unchanged.
    return value < kTen ? value : kNoNumeral;
  }
};

// sum = sum * factor + addend; false on overflow.
[[nodiscard]] bool MultiplyAdd(int64_t& sum, int64_t factor, int64_t addend) {
  // On overflow the builtins still store the wrapped result, so after false `sum` must not be
  // used.
  return !__builtin_mul_overflow(sum, factor, &sum) && !__builtin_add_overflow(sum, addend, &sum);
}

// Reads a number whose units all lie below `bound`. Digits in a row are positional (二〇〇八); a unit multiplies what
// stands before it, back to the last larger unit (三万五千 is 3 * 10000 + 5 * 1000). False on overflow.
[[nodiscard]] bool ReadMagnitude(NumeralReader& reader, int64_t bound, int64_t& value) {
  value = 0;
  const char* start = reader.rest.data();
  for (int32_t digit; (digit = reader.PeekDigit()) != kNoNumeral; reader.Skip()) {
    if (!MultiplyAdd(value, kTen, digit)) return false;
  }
  // After the first unit, a larger one multiplies everything read so far: 三千万 is 3 * 1000, then
  // 3000 * 10000. A unit no larger than the last ends the number and stays unread, as the second 千
  // in 三千千.
  for (int64_t lastUnit = 1;;) {
    const int32_t unit = NumeralValue(reader.Peek());
    if (unit < kTen || unit >= bound || unit <= lastUnit) return true;
    if (unit == kTen && value == 0) {
      value = 1;  // 十五, 一千零十
    } else if (reader.rest.data() == start) {
      // Nothing stands before the unit, so it is left unread: 万 alone is no number, while 十 alone
      // is 10.
      return true;
    }
    reader.Skip();
    int64_t lower = 0;
    // The inner call stops before any unit that is not below this one. Its positional digits can
    // still be too large: in 一百二〇〇 they make 200, which is not below 100, so the whole reading
    // fails.
    if (!ReadMagnitude(reader, unit, lower) || lower >= unit || !MultiplyAdd(value, unit, lower)) return false;
    lastUnit = unit;
  }
}

// Reads a point and the digits behind it, or nothing.
double ReadFraction(NumeralReader& reader) {
  // After 18 digits the scale reaches this value. Digits beyond that are read past but not
  // counted, which keeps `digits` below 10^18 and so within int64_t.
  constexpr double kFinestScale = 1e18;
  // `reader` moves only once a digit has been seen behind the point, so in "3." the point stays
  // unread.
  NumeralReader ahead = reader;
  if (!ahead.SkipOneOf(U".．﹒点點") || ahead.PeekDigit() == kNoNumeral) return 0;
  int64_t digits = 0;
  double scale = 1;
  for (int32_t digit; (digit = ahead.PeekDigit()) != kNoNumeral; ahead.Skip()) {
    if (scale >= kFinestScale) continue;
    digits = digits * kTen + digit;
    scale *= kTen;
  }
  reader = ahead;
  return static_cast<double>(digits) / scale;
}

template <typename Integer>
int32_t PrintDecimal(Integer value, char* out) {
  // `out` must have room for kNumberTextSize characters. The last is kept back for the terminator,
  // which to_chars does not write and the returned length does not count.
  char* end = std::to_chars(out, out + kNumberTextSize - 1, value).ptr;
  *end = '\0';
  return static_cast<int32_t>(end - out);
}

}  // namespace

int32_t Z_SignedStr(int64_t value, char* out) { return PrintDecimal(value, out); }

int32_t Z_UnsignedStr(uint64_t value, char* out) { return PrintDecimal(value, out); }

// Reads ASCII digits only, without a sign, and returns how many it took: "007x" gives 7 and
// returns 3. With no digits, on overflow or outside the range it returns 0 and leaves `*value` as
// it was.
Z_NODISCARD int32_t Z_GetDigitalValue(const char* text, int32_t length, int64_t minimum, int64_t maximum,
                                      int64_t* value) {
  int64_t sum = 0;
  int32_t taken = 0;
  // A negative length is never reached, so then the first byte that is no digit ends the number.
  for (; taken != length && IsAsciiDigit(text[taken]); ++taken) {
    if (!MultiplyAdd(sum, kTen, text[taken] - '0')) return 0;
  }
  if (taken == 0 || sum < minimum || sum > maximum) return 0;
  *value = sum;
  return taken;
}

// Returns the bytes taken, sign included, or 0 when there is no number. `*integer` holds the
// magnitude without the sign, and it may have changed even when 0 is returned. Without `negative`
// no sign is accepted.
Z_NODISCARD int32_t Z_GetGeneralValue(const char* text, int32_t length, uint32_t charset, int* negative,
                                      int64_t* integer, double* fraction) {
  NumeralReader reader = {BoundedText(text, length), charset};
  if (negative) {
    *negative = reader.SkipOneOf(U"-－负負");
    if (!*negative) reader.SkipOneOf(U"+＋正");
  }
  const char* afterSign = reader.rest.data();
  if (!ReadMagnitude(reader, INT64_MAX, *integer)) return 0;
  if (fraction) *fraction = ReadFraction(reader);
  // Measured from behind the sign, so that a sign alone does not count as a number. ".5" does
  // count when `fraction` is given, with an integer part of 0.
  return reader.rest.data() == afterSign ? 0 : static_cast<int32_t>(reader.rest.data() - text);
}

Z_NODISCARD int Z_ChineseToAscii(const char* text, uint32_t charset) {
  return NarrowForm(Z_LocalToUnicode(text, nullptr, charset));
}

// `out` must be large enough for every character in its wide form and must not overlap `text`,
// since the output can outgrow what has been read.
Z_NODISCARD int32_t Z_AsciiToChineseStr(const char* text, int32_t length, char* out, uint32_t charset) {
  size_t written = 0;
  for (std::string_view rest = BoundedText(text, length); !rest.empty();) {
    std::string_view character = TakeCharacter(rest, charset);
    char wide[kCharBufferSize];
    if (const char ascii = character[0]; ascii >= ' ' && ascii <= '~') {
      // The space has a wide form of its own outside the constant shift. When the set lacks the
      // wide form, the length is 0 and the character is copied unchanged.
      const size_t wideLength =
          Z_UnicodeToLocal(ascii == ' ' ? kIdeographicSpace : ascii + kFullWidthShift, wide, charset);
      if (wideLength > 0) character = {wide, wideLength};
    }
    written += character.copy(out + written, character.size());
  }
  out[written] = '\0';
  return static_cast<int32_t>(written);
}

Z_NODISCARD int Z_ChineseToDigit(const char* text, uint32_t charset) {
  const int32_t value = IsAsciiByte(*text) ? kNoNumeral : NumeralValue(Z_LocalToUnicode(text, nullptr, charset));
  // Every unit from ten up gives the character after '9': 五 yields '5', but 十 and 百 both yield
  // ':'.
  return value == kNoNumeral ? 0 : '0' + std::min(value, kTen);
}
