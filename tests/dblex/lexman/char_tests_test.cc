// The byte tables and the tests of two-byte characters, against the characters that they are meant for.

#include "lexman/char_tests.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/texts.h"

namespace qmv::test {
namespace {

constexpr std::string_view kDigits = "０１２３４５６７８９";
constexpr std::string_view kCapitals = "ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ";
constexpr std::string_view kSmall = "ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ";

// All two-byte characters that pass.
std::string Passing(bool (*test)(const char*), uint32_t charset) {
  std::string passing;
  // The codes run upward with the high byte first, so the result is in code order and an expected
  // string must list its characters in that order.
  for (int code = 0; code <= 0xFFFF; ++code) {
    const char character[] = {static_cast<char>(code >> 8), static_cast<char>(code)};
    // The length is given because the array has no terminating zero, and either byte may itself be
    // zero.
    if (test(character)) passing.append(character, 2);
  }
  return FromCharset(passing, charset);
}

TEST(CharTests, ByteClassesAndLowerCase) {
  std::map<ByteClass, std::string> members;
  for (int byte = 0; byte < 256; ++byte) members[CharClassTable[byte]] += static_cast<char>(byte);
  // The classes are counted before the lookups below, because operator[] on a map adds a key that
  // it does not find.
  EXPECT_EQ(members.size(), 15u);
  EXPECT_EQ(members[ByteClass::kSymbol], "\"#'*+-/:<=>@[\\]_`{}~");
  EXPECT_EQ(members[ByteClass::kSentencePunct], "!,.;?");
  EXPECT_EQ(members[ByteClass::kLineBreak], "\n\r");
  EXPECT_EQ(members[ByteClass::kControl].size(), 29u);
  EXPECT_EQ(members[ByteClass::kOther].size(), 130u);
  for (const int byte : {0x09, 0x0A, 0x7F, 0xC1}) EXPECT_EQ(LowerCaseTable[byte], 0);
  EXPECT_EQ(LowerCaseTable['Z'], 'z');
  // The bracket comes right after Z in ASCII, so this pins the upper end of the range of capitals.
  EXPECT_EQ(LowerCaseTable['['], '[');
}

TEST(CharTests, WideCharacters) {
  const std::string alnum = std::string(kDigits).append(kCapitals).append(kSmall);
  EXPECT_EQ(Passing(IsGBSentencePunct, kCharsetGB18030), "。！，；？");
  EXPECT_EQ(Passing(IsBIG5SentencePunct, kCharsetBIG5), "，。；？！﹐﹔﹖﹗");
  EXPECT_EQ(Passing(IsGBFullWidthAlnum, kCharsetGB18030), alnum);
  EXPECT_EQ(Passing(IsBIG5FullWidthAlnum, kCharsetBIG5), alnum);
  // The samples stand on both sides of a bound: A1A1 passes and A0A1 does not, A9EF passes and
  // A9F0 does not.
  for (const char* symbol : {"\xA1\xA1", "\xA9\xEF"}) EXPECT_TRUE(IsGBSymbol(symbol));
  for (const char* other : {"\xA0\xA1", "\xA9\xF0", "\xA8\x40", "\xB0\xA1"}) EXPECT_FALSE(IsGBSymbol(other));
  for (const char* symbol : {"\xA1\x40", "\xA3\xBF", "\xC6\xBE"}) EXPECT_TRUE(IsBIG5Symbol(symbol));
  for (const char* other : {"\xA2\x3F", "\xA3\xC0", "\xA4\x40", "\xC6\xA0"}) EXPECT_FALSE(IsBIG5Symbol(other));
}

TEST(CharTests, LoweringWideLetters) {
  std::string gb = InCharset("𠀀中" + std::string(kCapitals) + "xＡ", kCharsetGB18030);
  LowerGBFullWidth(gb.data());
  // The four-byte character has to be stepped over whole, or the pairs after it would be read out
  // of step. The last Ａ stays a capital, since lowering ends at the one-byte x.
  EXPECT_EQ(FromCharset(gb, kCharsetGB18030), "𠀀中" + std::string(kSmall) + "xＡ");
  std::string big5 = InCharset("中" + std::string(kCapitals) + "x", kCharsetBIG5);
  LowerBIG5FullWidth(big5.data());
  EXPECT_EQ(FromCharset(big5, kCharsetBIG5), "中" + std::string(kSmall) + "x");
}

TEST(CharTests, NumbersHaveOnePointAtMost) {
  // Empty text counts as a number. A one-byte 2 after a wide digit does not, even though it is a
  // digit.
  const struct {
    const char *ascii, *wide;
    bool isNumber;
  } cases[] = {{"", "", true},
               {"09.5", "０９．５", true},
               {"1.2.3", "１．２．３", false},
               {"1a", "１Ａ", false},
               {"1\xB1", "１2", false}};
  for (const auto& each : cases) {
    EXPECT_EQ(IsAsciiNumber(each.ascii), each.isNumber) << each.ascii;
    EXPECT_EQ(IsGBFullWidthNumber(InCharset(each.wide, kCharsetGB18030)), each.isNumber) << each.wide;
  }
  // The point is another character in BIG5: the small ﹒ is taken and the full-width ． is refused.
  EXPECT_TRUE(IsBIG5FullWidthNumber(InCharset("０﹒９", kCharsetBIG5)));
  EXPECT_FALSE(IsBIG5FullWidthNumber(InCharset("０．９", kCharsetBIG5)));
}

}  // namespace
}  // namespace qmv::test
