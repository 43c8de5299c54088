/*
 * Writes and reads numbers as digits closed by a comma, for the digit and comma widths that the
 * call's state names. PutCode and GetCode work digit by digit for all widths. The standard widths
 * have table-driven routines beside them, built at compile time from the same NumberSystem, and
 * these must yield the same codes. Even then GetCode finishes what the fast run leaves, such as
 * the 64-digit code and the end of the data.
 */
#include "codec/ints/ns32.h"

#include <array>
#include <bit>

#include "codec/ints/batches.h"

namespace qmv {
namespace {

constexpr MethodWidths kStandardWidths = {3, 2};
constexpr uint32_t kMaxDigitWidth = 7;
constexpr size_t kMaxDigits = 64;

struct NumberSystem {
  DigitCode code;
  // Digits from here on would begin with the comma's bits. For widths 3 and 2 it is 3 << 1 = 6,
  // which rules out 110 and 111.
  uint32_t base;
  std::array<uint32_t, kMaxDigits + 1> smallest{};  // The smallest value of so many digits; saturates.

  constexpr explicit NumberSystem(MethodWidths widths)
      : code{widths.first, (1u << widths.second) - 1, widths.second},
        base(code.comma << (widths.first - widths.second)) {
    for (size_t count = 1; count <= kMaxDigits; ++count) {
      // For base 6 this gives 0, 1, 7, 43, 259 and so on. From 14 digits on it stays at
      // UINT32_MAX, so that value alone passes all the comparisons in PutCode and gets 64 digits.
      smallest[count] = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{smallest[count - 1]} * base + 1, UINT32_MAX));
    }
  }
};

void PutCode(ZKS_BitIO& sink, const NumberSystem& system, uint32_t value) {
  size_t count = 0;
  while (count < kMaxDigits && system.smallest[count + 1] <= value) ++count;
  uint8_t digits[kMaxDigits];
  uint32_t rest = value - system.smallest[count];
  // Lowest digit first: 50 has three digits, as 43 is the smallest such value, and the distance 7
  // gives 1, 1, 0.
  for (size_t i = 0; i < count; ++i, rest /= system.base) digits[i] = static_cast<uint8_t>(rest % system.base);
  PutIODigits(sink, {digits, count}, system.code);
}

IntCode GetCode(ZKS_BitIO& source, const NumberSystem& system, uint32_t& value) {
  // Room for one digit too many lets an overlong code be told from one of 64 digits.
  uint8_t digits[kMaxDigits + 1];
  const int count = GetIODigits(source, digits, system.code);
  // The zeros that fill the last byte hold no comma, so they end up here and add no value.
  if (count < 0) return IntCode::kEnd;
  if (count > int{kMaxDigits}) return IntCode::kInvalid;
  uint32_t rest = 0;
  for (int i = count; i-- > 0;) rest = rest * system.base + digits[i];
  value = system.smallest[count] + rest;
  return IntCode::kValue;
}

// The widths that every index uses have faster routines, which work on groups of four digits.

constexpr NumberSystem kStandard(kStandardWidths);
constexpr uint32_t kDigitWidth = kStandard.code.unitWidth;
constexpr uint32_t kCommaWidth = kStandard.code.commaWidth;
constexpr uint32_t kGroupDigits = 4;
constexpr uint32_t kGroupWidth = kGroupDigits * kDigitWidth;
constexpr uint32_t kGroupBase = kStandard.base * kStandard.base * kStandard.base * kStandard.base;

// The bits of each group value.
constexpr auto kGroupBits = [] {
  std::array<uint16_t, kGroupBase> groups{};
  for (uint32_t value = 0; value < kGroupBase; ++value) {
    for (uint32_t i = 0, rest = value; i < kGroupDigits; ++i, rest /= kStandard.base) {
      // The lowest digit ends in the highest bits, because it is written first. Group value 8 is
      // the digits 2, 1, 0, 0, or 010 001 000 000.
      groups[value] = static_cast<uint16_t>(groups[value] << kDigitWidth | rest % kStandard.base);
    }
  }
  return groups;
}();

constexpr auto kGroupValues = [] {
  std::array<uint16_t, 1 << kGroupWidth> values{};
  // Groups that contain a 6 or 7 keep 0. The decoder looks up none of them in a code it accepts,
  // as such a digit would have been its comma.
  for (uint16_t value = 0; value < kGroupBase; ++value) values[kGroupBits[value]] = value;
  return values;
}();

// The number of digits of the smallest value with so many significant bits; others may have one more.
constexpr auto kDigitsByBitWidth = [] {
  std::array<uint8_t, 33> digits{};
  for (uint32_t width = 1; width < digits.size(); ++width) {
    while (kStandard.smallest[digits[width] + 1] <= 1u << (width - 1)) ++digits[width];
  }
  return digits;
}();

void PutStandardCode(ZKS_BitIO& sink, uint32_t value) {
  // The table and its one correction reach 13 digits at most, but this value takes 64.
  if (value == UINT32_MAX) [[unlikely]]
    return PutCode(sink, kStandard, value);
  uint32_t count = kDigitsByBitWidth[std::bit_width(value)];
  // Values of one bit width span less than a factor of 6, so one step is enough: 4 and 7 both have
  // 3 bits, but 7 is the first with two digits.
  count += kStandard.smallest[count + 1] <= value;
  uint32_t rest = value - kStandard.smallest[count];
  // Stops with up to four digits left, so that the last group and the comma go out in one piece.
  for (; count > kGroupDigits; count -= kGroupDigits, rest /= kGroupBase) {
    PutIOBits(sink, kGroupBits[rest % kGroupBase], kGroupWidth);
  }
  const uint32_t width = count * kDigitWidth;
  // The shift drops the group's unused high digits. Value 8 has two digits and distance 1, so 001
  // 000 and the comma make 00100011.
  PutIOBits(sink, kGroupBits[rest] >> (kGroupWidth - width) << kCommaWidth | kStandard.code.comma, width + kCommaWidth);
}

PeekedCode PeekStandardCode(uint64_t bits) {
  // The first bit of each of the 17 leading digits, and a stop that stands for "no comma there".
  constexpr uint64_t kDigitStarts = 0x9249249249248000;
  // Placed so that the width found, plus the comma, is exactly kRareCodeWidth, which sends the
  // code to GetCode.
  constexpr uint64_t kNoComma = uint64_t{1} << (63 - (kRareCodeWidth - kCommaWidth));
  // Two ones count only where a digit starts. The digit 3 is 011, and 5 before 4 is 101 100;
  // neither holds a comma.
  const uint32_t width = std::countl_zero((bits & bits << 1 & kDigitStarts) | kNoComma);
  // Clears the comma and the codes after it, so the digits missing from a group read as 0 and the
  // loop below can stop at 0.
  uint64_t digits = bits & ~(UINT64_MAX >> width);
  uint32_t value = kStandard.smallest[width / kDigitWidth] + kGroupValues[digits >> (64 - kGroupWidth)];
  for (uint32_t scale = kGroupBase; (digits <<= kGroupWidth) != 0; scale *= kGroupBase) {
    value += scale * kGroupValues[digits >> (64 - kGroupWidth)];
  }
  return {value, width + kCommaWidth};
}

// Calls `standard()`, or `general(system)` when the state names other widths.
template <typename Standard, typename General>
[[nodiscard]] bool ByWidths(MethodState* state, Standard standard, General general) {
  const MethodWidths widths = CallState(kMethodNS32, state).WidthsOr(kStandardWidths);
  // The temporary system lives until `general` returns, so the lambdas may refer to it.
  return widths == kStandardWidths ? standard() : general(NumberSystem(widths));
}

}  // namespace

[[nodiscard]] bool InitNS32Method(uint32_t digitWidth, uint32_t commaWidth) {
  // Widths out of range are turned down before the thread's state is touched. The upper limit also
  // keeps each digit within a byte.
  return commaWidth >= 1 && commaWidth < digitWidth && digitWidth <= kMaxDigitWidth &&
         InitThreadState(kMethodNS32, {digitWidth, commaWidth});
}

[[nodiscard]] bool NS32Encode(ZKS_WordIO& source, ZKS_BitIO& sink, MethodState* state) {
  return ByWidths(
      state, [&] { return EncodeInBatches(source, sink, [&](uint32_t value) { PutStandardCode(sink, value); }); },
      [&](const NumberSystem& system) {
        return EncodeInBatches(source, sink, [&](uint32_t value) { PutCode(sink, system, value); });
      });
}

[[nodiscard]] bool NS32Decode(ZKS_BitIO& source, ZKS_WordIO& sink, MethodState* state) {
  const auto decode = [&](const NumberSystem& system, auto getRun) {
    return DecodeInBatches(source, sink, getRun, [&](uint32_t& value) { return GetCode(source, system, value); });
  };
  const auto standardRun = [&](uint32_t* next, uint32_t* end) {
    return GetBitCodeRun<PeekStandardCode>(source, next, end);
  };
  // Decodes nothing, so each value comes from GetCode; a full batch still ends the loop because
  // `next` then equals `end`.
  const auto noRun = [](uint32_t* next, uint32_t* /*end*/) { return next; };
  return ByWidths(
      state, [&] { return decode(kStandard, standardRun); },
      [&](const NumberSystem& system) { return decode(system, noRun); });
}

[[nodiscard]] bool NS32DecodeFirst(ZKS_BitIO& source, uint32_t& value, MethodState* state) {
  const auto decode = [&](const NumberSystem& system) {
    // The end of the data counts as success, so a read error has to be asked for separately.
    return GetCode(source, system, value) != IntCode::kInvalid && !source.bytes.error;
  };
  return ByWidths(
      state, [&] { return decode(kStandard); }, decode);
}

}  // namespace qmv
