// From the stored form of a number to text.

#include <zunkit/numeral.h>

#include <cstring>

#include "foundation/number_forms.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

// The modes of a format. The same five follow once more, in full-width characters.
enum Mode { kAsPrinted, kShortened, kRightAligned, kShortenedRightAligned, kPointAligned, kNarrowModes };

template <typename Real>
std::string_view PrintReal(Real value, int decimals, RealText& buffer) {
  constexpr double kLargestFixed = 0x1p63;
  constexpr int kScientificDigits = 6;
  if (std::abs(value) <= kLargestFixed) return PrintFixed(value, decimals, buffer);
  return {
      buffer.data(),
      std::to_chars(buffer.begin(), buffer.end(), double{value}, std::chars_format::scientific, kScientificDigits).ptr};
}

std::string_view PrintInteger(int64_t value, RealText& buffer) {
  return {buffer.data(), static_cast<size_t>(Z_SignedStr(value, buffer.data()))};
}

std::string_view PrintBCD32(const uint8_t (&bytes)[16], RealText& buffer) {
  char* digits = buffer.data() + 1;  // Room for the sign.
  const int leading = bytes[0] & ~kBCD32SignBit;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    digits[2 * i] = static_cast<char>('0' + (i == 0 ? leading / 10 : bytes[i] >> 4));
    digits[2 * i + 1] = static_cast<char>('0' + (i == 0 ? leading % 10 : bytes[i] & 0xF));
  }
  char* end = digits + kBCD32Digits;
  char* start = std::find_if(digits, end, [](char digit) { return digit != '0'; });
  if (start == end) return "0";
  if (!(bytes[0] & kBCD32SignBit)) *--start = '-';
  return {start, end};
}

std::string_view PrintPlain(const ZKU_Number& number, int decimals, uint8_t kind, RealText& buffer) {
  switch (kind) {
    case kNumberDouble: return PrintReal(number.asDouble, decimals, buffer);
    case kNumberInt32: return PrintInteger(static_cast<int32_t>(number.asInt32 - kInt32Offset), buffer);
    case kNumberLarge: return PrintInteger(static_cast<int64_t>(number.asLarge - kLargeOffset), buffer);
    case kNumberBCD32: return PrintBCD32(number.asBCD32, buffer);
    default: return PrintReal(number.asFloat, decimals, buffer);
  }
}

// One digit of the fraction always stays; the zeros of an exponent all do.
std::string_view WithoutFractionZeros(std::string_view text) {
  const size_t point = text.find('.');
  if (point == text.npos || text.find('e') != text.npos) return text;
  return text.substr(0, std::max(text.find_last_not_of('0'), point + 1) + 1);
}

// The blanks that go before a text of `length` bytes.
size_t Indent(Mode mode, size_t width, size_t length, bool hasPoint) {
  if (mode < kRightAligned || width <= length) return 0;
  return mode == kPointAligned && !hasPoint ? (width - length) / 2 : width - length;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

void ZKF_PrintNumber(char* out, const ZKU_Number* number, int decimals, uint8_t kind, uint32_t charset,
                     uint16_t format) {
  if (!out || !number) return;  // It has no failure to report.
  RealText buffer;
  const std::string_view plain = PrintPlain(*number, decimals, kind, buffer);
  const int code = format >> 8;
  const bool isFullWidth = code >= kNarrowModes && code < 2 * kNarrowModes;
  Mode mode = code < 2 * kNarrowModes ? static_cast<Mode>(code % kNarrowModes) : kAsPrinted;
  if (isFullWidth && mode == kPointAligned && (charset < kCharsetGB18030 || charset > kCharsetUTF8)) mode = kAsPrinted;

  const bool shortens =
      mode == kPointAligned || ((mode == kShortened || mode == kShortenedRightAligned) && decimals > 0);
  const std::string_view text = shortens ? WithoutFractionZeros(plain) : plain;
  // The plain print of a number: at most a RealText.
  const size_t length = isFullWidth ? Z_AsciiToChineseStr(text.data(), static_cast<int32_t>(text.size()), out, charset)
                                    : text.copy(out, text.size());
  // The point stays where the unshortened text would have put it.
  const size_t alignedLength = mode == kPointAligned ? plain.size() * (length / text.size()) : length;
  const size_t indent = Indent(mode, format & UINT8_MAX, alignedLength, text.find('.') != text.npos);
  std::memmove(out + indent, out, length);
  std::memset(out, ' ', indent);
  out[indent + length] = '\0';
}
