// From text to the stored form of a number.

#include <zunkit/numeral.h>

#include <string>

#include "foundation/characters.h"
#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "foundation/keys.h"
#include "foundation/number_forms.h"
#include "kit/digits.h"
#include "kit/failure.h"

namespace qmv {
namespace {

constexpr size_t kMaxFoldedText = 383;
constexpr int32_t kNotANumber = -2;

// The mark of kErrAccessCheck for a parse without a place for the number.
enum class NumberCall : uint32_t { kInput = 2090 };

// The magnitude is a view into the caller's text, which must outlive it. The sign is kept apart
// because std::from_chars takes no plus sign and the integers check the bare magnitude against
// their offset.
struct SignedText {
  bool isNegative;
  std::string_view magnitude;
};

// At most one sign comes off: "+-5" leaves "-5" as the magnitude, which the parsers then refuse.
SignedText SplitSign(std::string_view text) {
  text = TrimAscii(text);
  return {text.starts_with('-'), text.substr(text.starts_with('-') || text.starts_with('+'))};
}

// The test for emptiness is needed because all_of holds for an empty text; a bare sign would
// otherwise pass.
[[nodiscard]] bool IsDigits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, IsAsciiDigit); }

// For a number that its kind cannot hold: whether that is because it is too close to zero.
[[nodiscard]] bool IsTiny(std::string_view magnitude) {
  // Compares where the exponent moves the point with the place of the first nonzero digit. In
  // "1e-400" the point goes from 1 to -399, before digit 0, so the number is tiny; in "1e400" it
  // goes to 401, so the number is too large.
  const std::string_view mantissa = magnitude.substr(0, magnitude.find_first_of("eE"));
  const SignedText exponent = SplitSign(magnitude.substr(std::min(mantissa.size() + 1, magnitude.size())));
  int32_t shift = exponent.magnitude.empty() ? 0 : INT32_MAX;  // An exponent that overflows leaves this.
  std::from_chars(exponent.magnitude.begin(), exponent.magnitude.end(), shift);
  const auto point = static_cast<int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const auto firstDigit = static_cast<int64_t>(mantissa.find_first_not_of("0."));
  return point + (exponent.isNegative ? -shift : shift) < firstDigit;
}

// Writes `number` only on success, as the other parsers here do, so that a second attempt can
// follow a failed one.
template <typename Real>
[[nodiscard]] bool ParseReal(SignedText text, int decimals, Real& number) {
  const std::string_view digits = text.magnitude;
  // Without this test std::from_chars would take "inf", "nan" and a second minus.
  if (digits.empty() || !(IsAsciiDigit(digits[0]) || digits[0] == '.')) return false;
  Real value = 0;
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value);
  // A number too close to zero is accepted: std::from_chars leaves `value` at 0 when it reports a
  // range error. One that is too large fails.
  if (end != digits.end() || (error != std::errc() && !IsTiny(digits))) return false;
  RealText buffer;
  // Printing and reading back gives the stored value exactly the column's decimals. With none, 2.9
  // becomes 2.
  const std::string_view rounded = PrintFixed(value, decimals, buffer);
  std::from_chars(rounded.begin(), rounded.end(), value);
  number = text.isNegative && value != 0 ? -value : value;  // Keys cannot order -0 against +0.
  return true;
}

// For 32 bits "-5" is stored as 2147483642 and "5" as 2147483652. A magnitude above the offset is
// refused, so the largest word is 0xFFFFFFFE, one below the dummy key, and -2147483648 does not
// fit.
template <typename Word>
[[nodiscard]] bool ParseInteger(SignedText text, Word offset, Word& number) {
  Word magnitude = 0;
  const std::string_view digits = text.magnitude;
  if (!IsDigits(digits) || std::from_chars(digits.begin(), digits.end(), magnitude).ec != std::errc() ||
      magnitude > offset)
    return false;
  number = text.isNegative ? offset - magnitude : offset + magnitude;
  return true;
}

// Leading zeros do not count towards the 32 digits. The digits are set flush right in `padded` and
// packed two to a byte, so "12" ends in 0x12.
[[nodiscard]] bool ParseBCD32(SignedText text, uint8_t (&bytes)[16]) {
  std::string_view digits = text.magnitude;
  if (!IsDigits(digits)) return false;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > kBCD32Digits) return false;
  uint8_t padded[kBCD32Digits] = {};
  std::ranges::transform(digits, std::end(padded) - digits.size(), [](char digit) { return digit - '0'; });
  for (size_t i = 1; i < sizeof bytes; ++i) bytes[i] = padded[2 * i] << 4 | padded[2 * i + 1];
  // The first byte holds its two digits as a binary number up to 99, which leaves the high bit for
  // the sign: a positive number that starts with 99 in full length gets 0xE3. Zero gets the sign
  // bit even when written "-0", so it has one form.
  bytes[0] = (padded[0] * 10 + padded[1]) | (text.isNegative && !digits.empty() ? 0 : kBCD32SignBit);
  return true;
}

// An unknown kind is read as a float, in agreement with KeyKindOfNumber.
[[nodiscard]] bool ParsePlain(std::string_view source, ZKU_Number& number, int decimals, uint8_t kind) {
  const SignedText text = SplitSign(source);
  switch (kind) {
    case kNumberDouble: return ParseReal(text, decimals, number.asDouble);
    case kNumberInt32: return ParseInteger(text, kInt32Offset, number.asInt32);
    case kNumberLarge: return ParseInteger(text, kLargeOffset, number.asLarge);
    case kNumberBCD32: return ParseBCD32(text, number.asBCD32);
    default: return ParseReal(text, decimals, number.asFloat);
  }
}

// A number in Chinese numerals with their units, in ASCII.
[[nodiscard]] std::optional<std::string> SpellNumerals(std::string_view text, uint32_t charset, bool allowsFraction) {
  // The largest fraction that PrintFixed can show in its 14 decimals without rounding up to 1,
  // which would lose the fraction below.
  constexpr double kLargestFraction = 0.99999999999999;
  int isNegative = 0;
  int64_t integer = 0;
  double fraction = 0;
  const int32_t taken = Z_GetGeneralValue(text.data(), ReachedLength(text), charset, &isNegative, &integer,
                                          allowsFraction ? &fraction : nullptr);
  if (!TakesWholeText(taken, text)) return std::nullopt;
  RealText buffer;
  // The sign goes in front by itself, since an integer part of 0 cannot carry it. The fraction is
  // printed as "0.5" and loses its leading 0; a zero fraction prints as "0" and adds nothing.
  return (isNegative ? "-" : "") +
         std::to_string(integer).append(PrintFixed(std::min(fraction, kLargestFraction), -1, buffer).substr(1));
}

// Text without a lead byte is left alone, as ParsePlain has already judged it. Other text is
// turned into ASCII and goes through ParsePlain again, so the same ranges and rounding apply.
// Numerals are tried only when folding gives no text.
[[nodiscard]] bool ParseExtended(std::string_view text, ZKU_Number& number, int decimals, uint8_t kind,
                                 uint32_t charset) {
  if (charset == kCharsetNone || std::ranges::none_of(text, [&](char byte) { return IsLeadByte(byte, charset); }))
    return false;
  const bool isInteger = kind == kNumberInt32 || kind == kNumberLarge || kind == kNumberBCD32;
  std::optional<std::string> ascii = FoldToAscii(text, charset, kMaxFoldedText);
  if (!ascii) ascii = SpellNumerals(TrimAscii(text), charset, !isInteger);
  return ascii && ParsePlain(*ascii, number, decimals, kind);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_InputNumber(const char* text, ZKU_Number* number, int decimals, uint8_t kind, uint32_t charset) {
  if (!number) return RefuseCall(NumberCall::kInput, 0);
  return Guarded(false, [&] {
    const std::string_view source = TextOrEmpty(text);
    if (ParsePlain(source, *number, decimals, kind) || ParseExtended(source, *number, decimals, kind, charset))
      return true;
    Z_SetLastErrorEx(kErrBadNumber, text, charset);
    return false;
  });
}

// Both bounds go through the same rounding as the value before they are compared: with two
// decimals, 10.004 is equal to a maximum of 10. An empty bound is skipped, and without bounds the
// result is 0.
ZKF_NODISCARD int32_t ZKF_ValidateNumber(const char* value, const char* minimum, const char* maximum,
                                         uint8_t numberCode, uint32_t charset) {
  const NumberType type = NumberTypeOf(numberCode);
  const auto compare = FuncsOfKeyKind(KeyKindOfNumber(type.kind)).compare;
  ZKU_Number number;
  if (!ZKF_InputNumber(value, &number, type.decimals, type.kind, charset)) return kNotANumber;
  // The value is out of bounds when it lies on the same side of all that are given, in whichever order they come.
  std::optional<int> side;
  for (const char* text : {minimum, maximum}) {
    if (TextOrEmpty(text).empty()) continue;
    ZKU_Number bound;
    if (!ZKF_InputNumber(text, &bound, type.decimals, type.kind, charset)) return kNotANumber;
    // With bounds 1 and 10, a value of 5 compares differently with each and gives 0, while 12 lies
    // above both and keeps its order. Equality with either bound also gives 0.
    const int order = compare(&number, &bound);
    side = side.value_or(order) == order ? order : 0;
  }
  return side.value_or(0);
}
