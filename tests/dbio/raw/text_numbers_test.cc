#include <gtest/gtest.h>
#include <zunkit/charset.h>

#include <functional>
#include <optional>

#include "fixtures/huge_text.h"
#include "kit/digits.h"
#include "raw/record_head.h"

namespace qmv::test {
namespace {

using Reading = std::function<std::optional<int64_t>(std::string_view)>;

std::optional<int64_t> Leading(std::string_view text) {
  int64_t value = 0;
  return LeadingNumber(text, 0, INT32_MAX, value) ? std::optional(value) : std::nullopt;
}

std::optional<int64_t> Whole(std::string_view text) {
  int64_t value = 0;
  return IsWholeNumber(text, 1, INT16_MAX, value) ? std::optional(value) : std::nullopt;
}

// Numerals of any form, as a date's units and a number's value take them.
std::optional<int64_t> General(std::string_view text, bool whole) {
  int64_t value = 0;
  const int32_t taken = Z_GetGeneralValue(text.data(), ReachedLength(text), kCharsetUTF8, nullptr, &value, nullptr);
  return (whole ? TakesWholeText(taken, text) : taken != 0) ? std::optional(value) : std::nullopt;
}

std::optional<int64_t> HeadNumber(std::string_view text) {
  const std::optional<uint32_t> number = WholeNumber(text);
  return number ? std::optional<int64_t>(*number) : std::nullopt;
}

// Below 2 GiB a text is read by its whole length: the leading digits, and a whole number only where they are all of
// it, within the bounds and with no sign, blank or overflow.
TEST(NumbersInTexts, AShortTextIsReadByItsLength) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::optional<int64_t> leading, whole, numerals, wholeNumerals;
  } kCases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" 12", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"0", 0, std::nullopt, 0, 0},  // Below a whole number's minimum of 1.
      {"0007", 7, 7, 7, 7},
      {"12a", 12, std::nullopt, 12, std::nullopt},
      {"12\0"sv, 12, std::nullopt, 12, std::nullopt},
      {"32767", 32767, 32767, 32767, 32767},
      {"40000", 40000, std::nullopt, 40000, 40000},  // Above a whole number's maximum.
      {"99999999999999999999", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& [text, leading, whole, numerals, wholeNumerals] : kCases) {
    EXPECT_EQ(Leading(text), leading) << text;
    EXPECT_EQ(Whole(text), whole) << text;
    EXPECT_EQ(General(text, false), numerals) << text;
    EXPECT_EQ(General(text, true), wholeNumerals) << text;
  }
}

// A text of 4 GiB and more is read by its own length, not by that length cut to 32 bits, which would leave its first
// 3 bytes: those would read as the whole number 123, and its leading digits as 123 too.
TEST(NumbersInTexts, ATextOfAnyLengthIsReadByItsOwnLength) {
  const HugeText huge("12345;");
  const struct {
    const char* reading;
    Reading read;
    std::optional<int64_t> number;
  } kCases[] = {
      {"leading digits (a date's parts, a feature's code)", Leading, 12345},
      {"a whole number (a frame's rank)", Whole, std::nullopt},
      {"a record head's number", HeadNumber, std::nullopt},
      {"leading numerals (a date's units)", [](std::string_view text) { return General(text, false); }, 12345},
      {"whole numerals (a number's value)", [](std::string_view text) { return General(text, true); }, std::nullopt},
  };
  for (const auto& [reading, read, number] : kCases) EXPECT_EQ(read(huge.text()), number) << reading;
}

}  // namespace
}  // namespace qmv::test
