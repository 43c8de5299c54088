#include <gtest/gtest.h>
#include <iconv.h>
#include <zunkit/char_class.h>
#include <zunkit/numeral.h>
#include <zunkit/text.h>

#include <random>

#include "fixtures/texts.h"

namespace qmv::test {
namespace {

constexpr uint32_t kCharsets[] = {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8};

// Empty when the C library cannot convert it.
std::string ByIconv(iconv_t converter, std::string text) {
  std::string out(4 * text.size(), '\0');
  char *from = text.data(), *to = out.data();
  size_t left = text.size(), room = out.size();
  return iconv(converter, &from, &left, &to, &room) == 0 ? out.substr(0, out.size() - room) : "";
}

TEST(Conversion, AgreesWithIconv) {
  const struct {
    const char* name;
    uint32_t charset, first, last;
  } kBlocks[] = {
      {"GB18030", kCharsetGB18030, 0xA0, 0x52F},
      {"GB18030", kCharsetGB18030, 0x3000, 0x9FA5},
      {"GB18030", kCharsetGB18030, 0x2A000, 0x2A6D6},
      {"BIG5", kCharsetBIG5, 0x4E00, 0x9FA5},
  };
  for (const auto& block : kBlocks) {
    const iconv_t converter = iconv_open(block.name, "UTF-8");
    int compared = 0;
    for (uint32_t codePoint = block.first; codePoint <= block.last; ++codePoint) {
      char utf8[kCharBufferSize];
      Z_UnicodeToUTF8(codePoint, utf8);
      const std::string expected = ByIconv(converter, utf8);
      if (expected.empty()) continue;
      ASSERT_EQ(InCharset(utf8, block.charset), expected) << codePoint;
      ASSERT_EQ(FromCharset(expected, block.charset), utf8) << codePoint;
      ++compared;
    }
    iconv_close(converter);
    EXPECT_GT(compared, 1000) << block.name;
  }
}

TEST(Conversion, FailsOrSubstitutesAsAsked) {
  char out[8];
  EXPECT_EQ(Z_TranslateText("a\xE4\xB8", kCharsetUTF8, out, kCharsetGB18030, sizeof out, 0), -1);
  EXPECT_EQ(Z_GetLastError(), kErrUntranslatable);
  EXPECT_EQ(Z_TranslateText("a\xE4한", kCharsetUTF8, out, kCharsetBIG5, sizeof out, kConvertSubstitute), 3);
  EXPECT_STREQ(out, "a??");
  EXPECT_EQ(Z_TranslateText("中文", kCharsetUTF8, out, kCharsetGB18030, 4, 0), -1);
  EXPECT_EQ(Z_GetLastError(), kErrNoRoomForText);

  char surrogates[] = "\xED\xA1\x80\xED\xB0\x80!";
  EXPECT_EQ(Z_TranslateCode(surrogates, kCharsetUTF8, out, kCharsetGB18030, 0), 6u);
  EXPECT_STREQ(out, "\x95\x32\x82\x36");
  EXPECT_EQ(Z_DesurrogateUTF8(surrogates, -1), 5);
  EXPECT_STREQ(surrogates, "𠀀!");
}

TEST(Conversion, ReadsNothingPastMalformedInput) {
  constexpr std::string_view kTelling = "0\\\x80\x81\xA0\xBF\xC2\xE0\xED\xF0\xF4\xFE\xFF";
  std::mt19937 random(4);
  for (int round = 0; round < 20'000; ++round) {
    std::vector<char> bytes(1 + random() % 7);  // exact, for the address sanitizer
    for (char& byte : bytes) byte = kTelling[random() % kTelling.size()];
    char out[32];
    ASSERT_GT(Z_ConvertStream(bytes.data(), bytes.size(), kCharsets[round % 3], out, kCharsets[(round + 1) % 3],
                              sizeof out, kConvertSubstitute),
              0);
  }
}

TEST(Conversion, KnowsCodePagesByName) {
  uint32_t charset = kCharsetBIG5;
  EXPECT_EQ(Z_RecogniseCharsub("klingon", &charset), 0u);
  EXPECT_EQ(charset, kCharsetBIG5);
  EXPECT_EQ(Z_RecogniseCharsub("GB2312", &charset), 0u);
  EXPECT_EQ(charset, kCharsetGB18030);
  const uint32_t cyrillic = Z_RecogniseCharsub("Windows-1251", &charset);
  EXPECT_EQ(charset, kCharsetNone);
  char text[8] = "\xE4\xE0!";
  EXPECT_EQ(Z_ChangeCharsub(text, cyrillic, kCharsetUTF8, sizeof text, 0), 5);
  EXPECT_STREQ(text, "да!");
  EXPECT_EQ(Z_RevertCharsub(text, kCharsetUTF8, cyrillic, sizeof text, 0), 3);
  EXPECT_STREQ(text, "\xE4\xE0!");
}

TEST(CharClass, SortsCharactersAndScripts) {
  const struct {
    const char* text;
    int charClass;
    uint32_t detail;
  } kCases[] = {
      {"中", kCharIdeograph},
      {"𠀀", kCharIdeograph},
      {"〇", kCharIdeograph},
      {"a", kCharAlphabet},
      {"é", kCharAlphabet},
      {"\u0301", kCharAlphabet},
      {"ệ", kCharAlphabet},
      {"Ａ", kCharAlphabet},
      {"α", kCharAlphabet, kScriptGreek},
      {"я", kCharAlphabet, kScriptCyrillic},
      {"\u064E", kCharAlphabet, kScriptArabic},
      {"ཀ", kCharAlphabet, kScriptTibetan},
      {"ᠠ", kCharAlphabet, kScriptMongolian},
      {"７", kCharDigital},
      {"٣", kCharDigital, kScriptArabic},
      {"。", kCharPunct, '.'},
      {"．", kCharPunct},
      {"、", kCharPunct},
      {"﹐", kCharPunct, ','},
      {"？", kCharPunct, '?'},
      {"+", kCharPunct, '+'},
      {"\u3000", kCharBlank},
      {"\t", kCharBlank},
      {"\x01", kCharOther},
  };
  for (const auto& c : kCases) {
    for (const uint32_t charset : {kCharsetGB18030, kCharsetUTF8}) {
      uint32_t detail = 1;
      EXPECT_EQ(Z_ClassifyChar(InCharset(c.text, charset).c_str(), charset, &detail), c.charClass) << c.text;
      EXPECT_EQ(detail, c.detail) << c.text;
    }
  }
  uint32_t katakana = 0, lengthMark = 1;
  ASSERT_TRUE(Z_IsAlphabet("カ", kCharsetUTF8, &katakana) && Z_IsAlphabet("ー", kCharsetUTF8, &lengthMark));
  EXPECT_EQ(katakana, lengthMark);

  for (const char* text : {"1", "1.5", "１２．５"}) EXPECT_TRUE(Z_IsNumberStr(text, -1, kCharsetUTF8)) << text;
  for (const char* text : {"", ".", "1.2.3", "1a", "一"}) EXPECT_FALSE(Z_IsNumberStr(text, -1, kCharsetUTF8)) << text;
  EXPECT_TRUE(Z_IsNormalStr("名_a-1.b:c", -1, kCharsetUTF8));
  for (const char* text : {"", "a b", "a/b", "a\u3000"}) EXPECT_FALSE(Z_IsNormalStr(text, -1, kCharsetUTF8)) << text;
}

TEST(CharClass, ChangesCaseInPlace) {
  char utf8[] = "AÉЯＡİȺ";  // İ shrinks; Ⱥ would grow
  EXPECT_EQ(Z_ToLowerStr(utf8, -1, kCharsetUTF8), 11);
  EXPECT_STREQ(utf8, "aéяａiȺ");
  char gb[] = "\x95\x41Z\xA3\xC1";  // a trail byte 'A', then Z and Ａ
  Z_ToLowerStr(gb, 288, kCharsetGB18030);
  EXPECT_STREQ(gb, "\x95\x41z\xA3\xE1");
  EXPECT_EQ(Z_CompareCaseStr("Яb", "яBc", 3, kCharsetUTF8), 0);
  EXPECT_LT(Z_CompareCaseStr("Яb", "яBc", -1, kCharsetUTF8), 0);
  EXPECT_NE(Z_CompareCaseStr("\x95\x41", "\x95\x61", -1, kCharsetGB18030), 0);
}

TEST(Text, WildcardsEndASearchOnlyPastThePrefix) {
  const struct {
    const char *word, *pattern;
    int result;
  } kCases[] = {
      {"abc", "a%", 0}, {"a中c", "a?c", 0}, {"a%", "a\\%", 0}, {"abab", "%ab", 0}, {"", "%%", 0},   {"az", "a?c", -1},
      {"a", "ab%", -1}, {"abc", "ab", -1},  {"ac", "ab%", 1},  {"ab", "a\\%", 1},  {"中", "z%", 1},
  };
  for (const auto& c : kCases) EXPECT_EQ(Z_CompareWildcardStr(c.word, c.pattern, kCharsetUTF8), c.result) << c.pattern;
  EXPECT_EQ(Z_CompareWildcardStr("\x95\\x", "\x95\\%", kCharsetGB18030), 0);
}

TEST(Text, SearchesAndSplitsByWholeCharacters) {
  char text[] = "|\x95||a||B|";  // 95 7C is one character
  EXPECT_EQ(Z_GetFirstAnyCharOffset(text + 1, -1, "|", kCharsetGB18030), 2);
  EXPECT_TRUE(Z_FindFromMultiStr("b", text, "|", kCharsetGB18030));
  EXPECT_FALSE(Z_FindFromMultiStr("\x95", text, "|", kCharsetGB18030));
  EXPECT_EQ(Z_TruncateStr(text, -1, 2, kCharsetGB18030), 1);
  ASSERT_EQ(Z_SegmentMultiStr(text, "|", kCharsetGB18030), 3);
  EXPECT_EQ(Z_UnSegmentMultiStr(text, 3, ','), 6);
  EXPECT_STREQ(text, "\x95|,a,B");

  const char* run = "aaa";
  EXPECT_EQ(Z_GetNextSubStr(Z_GetFirstSubStr(run, "aa", kCharsetUTF8), "aa", kCharsetUTF8), run + 1);
  EXPECT_EQ(Z_NumerateStr("中ab1文-c", -1, kCountWords, kCharsetUTF8), 5);
}

TEST(Text, TrimsAndReadsSettings) {
  int32_t length = 0;
  EXPECT_EQ(Z_GetValidStrOffset(" \n  a b\r\n", -1, &length), 4);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Z_GetValidLineOffset(" \n  a b\r\n", -1, &length), 2);
  EXPECT_EQ(length, 5);
  EXPECT_LT(Z_GetValidLineOffset(" \n ", -1, &length), 0);
  EXPECT_EQ(Z_GetValueStrOffset(" name = \"a=b\" #", "NAME", &length), 8);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(Z_GetValueStrOffset("name=", "NAME", &length), 5);
  EXPECT_EQ(Z_GetValueStrOffset("names=1", "NAME", &length), -1);
  EXPECT_EQ(Z_GetValueStrOffset(" \t", "NAME", &length), -2);
}

TEST(Numeral, ReadsDigitsOfEveryKind) {
  const struct {
    const char *number, *rest;
    double value;
  } kCases[] = {
      {"12", "a", 12},
      {"-0.5", "", -0.5},
      {"１２．２５", "", 12.25},
      {"二○○八", "年", 2008},
      {"二十五", "日", 25},
      {"十", "月", 10},
      {"一千零五", "", 1005},
      {"一千零十", "", 1010},
      {"十二萬三千四百", "", 123'400},
      {"三億五千萬", "", 3.5e8},
      {"負三點五", "", -3.5},
      {"3", ".", 3},
      {"", "萬", 0},
      {"", "-", 0},
      {"", "99999999999999999999", 0},
  };
  for (const auto& c : kCases) {
    for (const uint32_t charset : kCharsets) {
      const std::string number = InCharset(c.number, charset), text = number + InCharset(c.rest, charset);
      int negative = 0;
      int64_t integer = 0;
      double fraction = 0;
      EXPECT_EQ(Z_GetGeneralValue(text.c_str(), -1, charset, &negative, &integer, &fraction), std::ssize(number))
          << c.number << c.rest;
      if (number.empty()) continue;
      EXPECT_EQ((integer + fraction) * (negative ? -1 : 1), c.value) << c.number;
    }
  }
  int64_t value = 0;
  EXPECT_EQ(Z_GetDigitalValue("1234", 3, 0, 123, &value), 3);
  EXPECT_EQ(Z_GetDigitalValue("1234", -1, 0, 123, &value), 0);
  EXPECT_EQ(Z_ChineseToDigit("七", kCharsetUTF8), '7');
  EXPECT_GT(Z_ChineseToDigit("百", kCharsetUTF8), '9');
}

TEST(Numeral, FullWidthFormsRoundTrip) {
  for (const uint32_t charset : kCharsets) {
    for (const char* ascii : {" ", "0", "-", ".", ":", "Z"}) {
      char wide[kCharBufferSize];
      EXPECT_GT(Z_AsciiToChineseStr(ascii, -1, wide, charset), 1);
      EXPECT_EQ(Z_ChineseToAscii(wide, charset), *ascii);
      EXPECT_EQ(Z_ChineseToAscii(ascii, charset), 0);
    }
  }
}

}  // namespace
}  // namespace qmv::test
