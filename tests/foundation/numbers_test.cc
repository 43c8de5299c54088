/*
 * Checks how numbers go from text to their stored form and back, how stored keys sort, and how a
 * value is tested against bounds. Tables of texts and expected results run through three helpers:
 * Input parses, Print formats, and Stored chains the two with the kind and decimals that a number
 * code gives. A refusal in Stored must also leave the right error behind.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/texts.h"
#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "foundation/keys.h"

namespace qmv::test {
namespace {

ZKU_Number Input(const std::string& text, uint8_t kind, int decimals = 0) {
  ZKU_Number number = {.asBCD32 = {}};
  EXPECT_TRUE(ZKF_InputNumber(text.c_str(), &number, decimals, kind, kCharsetUTF8)) << text;
  return number;
}

// The low byte of format is the width and the bits above it the mode, so 4 << 8 | 8 asks for mode
// 4 in a width of 8.
std::string Print(ZKU_Number number, uint8_t kind, int decimals, uint16_t format = 0, uint32_t charset = kCharsetUTF8) {
  char text[kPrintedNumberSize];
  ZKF_PrintNumber(text, &number, decimals, kind, charset, format);
  return text;
}

// What a column with this number code gives back for the text, or "refused".
std::string Stored(const std::string& text, uint8_t numberCode, uint32_t charset = kCharsetUTF8) {
  const NumberType type = NumberTypeOf(numberCode);
  ZKU_Number number;
  if (ZKF_InputNumber(text.c_str(), &number, type.decimals, type.kind, charset)) {
    return Print(number, type.kind, type.decimals);
  }
  EXPECT_EQ(Z_GetLastError(), kErrBadNumber);
  EXPECT_EQ(LastErrorPrompt(), text);
  return "refused";
}

int Sign(int order) { return (order > 0) - (order < 0); }

TEST(Numbers, EveryKindParsesPrintsAndSortsInNumericOrderWithTheDummyLast) {
  // Magnitudes ascend, since a key's place later serves as its expected rank, and are spelled just
  // as their code prints them, since each must survive the round trip unchanged.
  const std::pair<uint8_t, std::vector<std::string>> kinds[] = {
      {2, {"0.01", "0.50", "1.00", "2.25", "65536.50", "3.000000e+38"}},
      {104, {"0.0001", "0.9999", "1.0000", "256.0000", "123456789012.5000", "1.000000e+308"}},
      {kInt32Code, {"1", "255", "256", "65536", "2147483647"}},
      {kLargeCode, {"1", "256", "2147483648", "4294967296", "9223372036854775807"}},
      {kBCD32Code, {"1", "9", "10", "100", std::string(30, '9'), "1" + std::string(30, '0'), std::string(32, '9')}},
  };
  for (const auto& [code, magnitudes] : kinds) {
    const NumberType type = NumberTypeOf(code);
    const KeyKindFuncs& funcs = FuncsOfKeyKind(KeyKindOfNumber(type.kind));
    std::vector<ZKU_Number> keys = {Input("0", type.kind, type.decimals)};
    for (const std::string& text : magnitudes) {
      EXPECT_EQ(Stored(text, code), text);
      EXPECT_EQ(Stored('-' + text, code), '-' + text);
      keys.push_back(Input(text, type.kind, type.decimals));
      // Each larger magnitude goes to the front with a minus, which keeps the list ascending: 1
      // and then 255 give -255, -1, 0, 1, 255.
      keys.insert(keys.begin(), Input('-' + text, type.kind, type.decimals));
    }
    std::memcpy(&keys.emplace_back(), funcs.dummy(nullptr), type.width);
    const int dummy = static_cast<int>(keys.size()) - 1;
    for (int i = 0; i <= dummy; ++i) {
      for (int j = 0; j <= dummy; ++j) {
        SCOPED_TRACE(testing::Message() << "code " << int{code} << ": " << i << " against " << j);
        EXPECT_EQ(Sign(funcs.compare(&keys[i], &keys[j])), Sign(i - j));
        // Descending order reverses the numbers but not the dummy. With the dummy at 13, keys 0
        // and 1 expect the sign of 1 - 0, while 0 and 13 keep that of 0 - 13.
        EXPECT_EQ(Sign(funcs.compareDescent(&keys[i], &keys[j])), Sign(std::max(i, j) == dummy ? i - j : j - i));
      }
    }
  }
}

TEST(Numbers, StoredForms) {
  // Integers are stored shifted up by 2147483647, so unsigned order is numeric order: -2147483647
  // becomes 0 and 2147483647 becomes 4294967294.
  EXPECT_EQ(Input("-2147483647", kNumberInt32).asInt32, 0u);
  EXPECT_EQ(Input("2147483647", kNumberInt32).asInt32, 0xFFFFFFFEu);
  // The shift here is 2^63 - 1, which takes 1 to exactly 2^63.
  EXPECT_EQ(Input("1", kNumberLarge).asLarge, 0x8000000000000000u);
  EXPECT_EQ(Input("1e30", kNumberDouble).asDouble, 1e30);
  EXPECT_EQ(Input("1e30", kNumberFloat).asFloat, 1e30f);
  const auto decimal = [](const std::string& text) { return std::to_array(Input(text, kNumberBCD32).asBCD32); };
  using Bytes = std::array<uint8_t, 16>;
  // Digits are packed two to a byte against the right end, here 01 23 45, and 0x80 in the first
  // byte marks a number that is not negative.
  EXPECT_EQ(decimal("12345"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45}));
  // All 32 digits are in use. The first byte holds its two in binary, 98 and not 0x98, which
  // leaves the 0x80 bit free for the sign.
  EXPECT_EQ(decimal("-9876" + std::string(28, '0')), (Bytes{98, 0x76}));
  EXPECT_EQ(decimal("-0  "), Bytes{0x80});
}

TEST(Numbers, WhatRoundsToZeroIsThePositiveZero) {
  for (const auto& [text, decimals] : {std::pair("-0.001", 2), {"-0", 2}, {"-0.9", 0}, {"-1e-999", 6}}) {
    // The bits are read through the integer member because -0.0 == 0.0 holds for doubles; a
    // negative zero would show here as 0x8000000000000000.
    EXPECT_EQ(Input(text, kNumberDouble, decimals).asLarge, 0u) << text;
    EXPECT_EQ(Input(text, kNumberFloat, decimals).asInt32, 0u) << text;
  }
}

TEST(Numbers, SyntaxRangeAndRounding) {
  // Without decimals the fraction is cut, so -1.7 gives -1; with them it is rounded, so 1.75 gives
  // 1.8, but 1.005 gives 1.00 because the nearest double lies just below it. Numbers too large are
  // refused, those too small become zero. 18446744073709551617 is 2^64 + 1, which would pass for 1
  // if 64 bits were let wrap.
  const struct {
    std::string text;
    uint8_t code;
    const char* stored;
  } cases[] = {
      {"  +1.7 ", 100, "1"},
      {"-1.7", 0, "-1"},
      {"1.75", 101, "1.8"},
      {"1.005", 102, "1.00"},
      {".5E+1", 1, "5.0"},
      {"1e999", 100, "refused"},
      {"1e39", 0, "refused"},
      {"1e99999999999", 100, "refused"},
      {"1e-99999999999", 101, "0.0"},
      {"1" + std::string(50, '0') + "e-1", 0, "refused"},
      {"0." + std::string(60, '0') + "1e1", 1, "0.0"},
      {"inf", 100, "refused"},
      {"nan", 0, "refused"},
      {"0x10", 100, "refused"},
      {"1.2.3", 100, "refused"},
      {"1e", 100, "refused"},
      {"--1", 100, "refused"},
      {"", 100, "refused"},
      {" 007 ", kInt32Code, "7"},
      {"1.0", kInt32Code, "refused"},
      {"1 2", kInt32Code, "refused"},
      {"-", kInt32Code, "refused"},
      {"-2147483648", kInt32Code, "refused"},
      {"-9223372036854775808", kLargeCode, "refused"},
      {"18446744073709551617", kLargeCode, "refused"},
      {std::string(40, '0') + "5", kBCD32Code, "5"},
      {std::string(33, '1'), kBCD32Code, "refused"},
  };
  for (const auto& [text, code, stored] : cases) EXPECT_EQ(Stored(text, code), stored) << text;
}

// A locale with a decimal comma, for the test's life: an installed one, or else one made from the system's sources.
class CommaLocale {
 public:
  // May leave the locale as it was without reporting it, so IsSet has to be asked before a test
  // relies on the comma.
  CommaLocale() {
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_ALL, candidate)) return;
    }
    const std::string made = "localedef -i de_DE -f UTF-8 " + folder_.PathOf("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) return;
    // setlocale looks in LOCPATH for a folder of the locale's name, so the variable comes first
    // and the compiled folder must be called de_DE.UTF-8.
    setenv("LOCPATH", folder_.path().c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }

  bool IsSet() const { return *std::localeconv()->decimal_point == ','; }

 private:
  TempDir folder_;
};

// A host may run under a locale with a decimal comma; numbers are read and written as ever.
TEST(Numbers, AHostLocaleChangesNothing) {
  const CommaLocale locale;
  if (!locale.IsSet()) GTEST_SKIP() << "no locale with a decimal comma is at hand";
  EXPECT_EQ(Stored("1.5", 102), "1.50");
  EXPECT_EQ(Stored(" -2.5e3 ", 101), "-2500.0");
  EXPECT_EQ(Stored("1,5", 102), "refused");
  EXPECT_EQ(Print(Input("1e30", kNumberFloat), kNumberFloat, -1), "1.000000e+30");
  EXPECT_EQ(Print(Input("3.500", kNumberDouble, 3), kNumberDouble, 3, 4 << 8 | 8), "   3.5");
  EXPECT_EQ(ZKF_ValidateNumber("1.5", "1.25", "1.75", 102, kCharsetUTF8), 0);
}

TEST(Numbers, FullWidthDigitsAndChineseNumerals) {
  const struct {
    const char* text;
    uint8_t code;
    const char* stored;
  } cases[] = {
      {"　－１２．５", 102, "-12.50"},   {"二００八", kInt32Code, "2008"}, {"二十五", kBCD32Code, "25"},
      {"-三百零七", kLargeCode, "-307"}, {"二十五．五", 101, "25.5"},      {"二十五．五", kInt32Code, "refused"},
      {"二十元", kInt32Code, "refused"},
  };
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    for (const auto& [text, code, stored] : cases) {
      EXPECT_EQ(Stored(InCharset(text, charset), code, charset), stored) << text << " in " << charset;
    }
  }
  // 负 and 点 are simplified characters that Big5 has no code for, so this text cannot join the loop
  // above.
  EXPECT_EQ(Stored("负零点五", 101), "-0.5");
  EXPECT_EQ(Stored("１２", kInt32Code, kCharsetNone), "refused");
}

TEST(Numbers, PrintsUnderEachMode) {
  const struct {
    double value;
    // Width counts bytes, not characters: ３．５０ takes 12 in UTF-8, so mode 7 puts 2 spaces before
    // it in a width of 14. Mode 9 reckons the same padding and then drops the trailing zero.
    int decimals, mode, width;
    const char* text;
  } cases[] = {
      {3, -1, 0, 0, "3"},
      {30, -1, 0, 0, "30"},
      {3.5, -1, 0, 0, "3.5"},
      {-0.5, 0, 0, 0, "0"},
      {0x1p63, 0, 0, 0, "9223372036854775808"},
      {3.5, 3, 0, 8, "3.500"},
      {3, 3, 1, 8, "3.0"},
      {1e30, 3, 1, 0, "1.000000e+30"},
      {3.5, 3, 2, 8, "   3.500"},
      {3.5, 3, 2, 4, "3.500"},
      {3.5, 3, 3, 8, "     3.5"},
      {3.5, 3, 4, 8, "   3.5"},
      {3.5, 3, 4, 5, "3.5"},
      {30, 0, 4, 7, "  30"},
      {3.5, 2, 5, 20, "３．５０"},
      {3.5, 2, 6, 20, "３．５"},
      {3.5, 2, 7, 14, "  ３．５０"},
      {3.5, 2, 8, 14, "     ３．５"},
      {3.5, 2, 9, 14, "  ３．５"},
      {3.5, 2, 10, 14, "3.50"},
  };
  for (const auto& [value, decimals, mode, width, text] : cases) {
    EXPECT_EQ(Print({.asDouble = value}, kNumberDouble, decimals, mode << 8 | width), text) << "mode " << mode;
  }
  EXPECT_EQ(Print({.asDouble = 3.5}, kNumberDouble, 2, 9 << 8 | 9, kCharsetBIG5), InCharset(" ３．５", kCharsetBIG5));
  EXPECT_EQ(Print({.asFloat = 0.25}, kNumberFloat, 9), "0.250000");
}

TEST(Numbers, ValidatesAgainstBounds) {
  const struct {
    const char *value, *minimum, *maximum;
    uint8_t code;
    // 0 is within the bounds, ends included, -1 below, 1 above, and -2 means that a text is no
    // number. A lone bound serves as both ends, so 5 against only 10 is below; 10 and 1 work in
    // either order.
    int32_t result;
  } cases[] = {
      {"5", nullptr, "", kInt32Code, 0},
      {"5", nullptr, "10", kInt32Code, -1},
      {"5", "1", nullptr, kInt32Code, 1},
      {"5", "10", "1", kLargeCode, 0},
      {"5", "5", "9", 102, 0},
      {"9.01", "5", "9", 102, 1},
      {"-5", "-10", "-1", kBCD32Code, 0},
      {"-11", "-10", "-1", kBCD32Code, -1},
      {"5.9", "1", "5", 7, 0},
      {"x", "1", "5", kInt32Code, -2},
      {"3", "1", "x", kInt32Code, -2},
  };
  for (const auto& [value, minimum, maximum, code, result] : cases) {
    EXPECT_EQ(ZKF_ValidateNumber(value, minimum, maximum, code, kCharsetUTF8), result) << value;
  }
}

}  // namespace
}  // namespace qmv::test
