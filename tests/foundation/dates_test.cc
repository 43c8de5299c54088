/*
 * Tests how dates are packed into seven bytes, printed in the numbered formats and parsed from
 * free text. The parser tests go through Parse, which turns the result into text in the fall-back
 * form or the word "refused", so that each case is a pair of strings. Print and Encode prepare the
 * same text in different character sets, and the table of printed formats serves both the printing
 * test and the one that reads every format back. Tests that depend on today's date use a fixture
 * that fixes the clock.
 */
#include <gtest/gtest.h>
#include <zunkit/clock.h>
#include <zunkit/fault.h>

#include "fixtures/texts.h"
#include "foundation/date_parser.h"
#include "foundation/date_parts.h"
#include "foundation/errors.h"
#include "foundation/file_version.h"

namespace qmv::test {
namespace {

constexpr uint32_t kCharsets[] = {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8};
constexpr int32_t kNone = kPartNotGiven;

std::string Print(ZKS_Date date, uint16_t format, uint32_t charset = kCharsetUTF8) {
  char text[kDateTextSize];
  ZKF_PrintDate(text, &date, charset, format);
  return text;
}

// The date in the fall-back form, or "refused".
std::string Parse(const std::string& text, int century = 20, uint32_t charset = kCharsetUTF8, bool strict = true) {
  ZKS_Date date;
  // Cleared first, so the code checked after a refusal belongs to this call.
  Z_ClearError();
  if (ParseDateText(text.c_str(), century, charset, strict, date)) return Print(date, 0);
  EXPECT_EQ(Z_GetLastError(), kErrBadDate) << text;
  return "refused";
}

// BIG5 has its own character for the hour.
std::string Encode(std::string text, uint32_t charset) {
  const std::string_view hour = "时";
  // Replaces the first occurrence, which is enough as no text here holds more than one.
  if (const size_t at = text.find(hour); at != text.npos && charset == kCharsetBIG5)
    text.replace(at, hour.size(), "時");
  return InCharset(text, charset);
}

TEST(DatePacking, DropsPartsOutOfRangeInTheCallersDateToo) {
  // A part out of range is stored as 0xFF bytes: year 10000 becomes FF FF, while 2008 is 07 D8,
  // high byte first. Month 0 and day 0 are kept, but hour 24 and minute or second 60 are not.
  const struct {
    DateParts given;
    PackedDate packed;
    DateParts kept;
  } cases[] = {
      {{2008, 5, 4, 23, 59, 59}, {0x07, 0xD8, 5, 4, 23, 59, 59}, {2008, 5, 4, 23, 59, 59}},
      {{9999, 0, 0, 24, 60, 60}, {0x27, 0x0F, 0, 0, 0xFF, 0xFF, 0xFF}, {9999, 0, 0, kNone, kNone, kNone}},
      {{10000, 13, 32, -2, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, {kNone, kNone, kNone, kNone, 0, 0}},
  };
  for (const auto& [given, expected, kept] : cases) {
    ZKS_Date date = DateOf(given), unpacked;
    PackedDate packed;
    ZKF_ComposeDate(&date, packed.data());
    ZKF_DecomposeDate(packed.data(), &unpacked);
    EXPECT_EQ(packed, expected);
    // Packing also writes to its input: parts it could not store are now marked as not given
    // there.
    EXPECT_EQ(PartsOf(date), kept);
    EXPECT_EQ(PartsOf(unpacked), kept);
  }
}

TEST(DatePacking, UnpacksSixtyButNothingElseOutOfRange) {
  ZKS_Date date;
  // 27 10 is 10000, one past the largest year. Minute 60 is kept here, although packing turns a 60
  // into 0xFF.
  ZKF_DecomposeDate(PackedDate{0x27, 0x10, 13, 32, 24, 60, 61}.data(), &date);
  EXPECT_EQ(PartsOf(date), (DateParts{kNone, kNone, kNone, kNone, 60, kNone}));
}

// 4 January 2008, and what 9:02:03 adds; by format code, from 1.
constexpr std::pair<const char*, const char*> kPrinted[] = {
    {"2008.1.4", " 9:2:3"},
    {"2008.01.04", ""},
    {"2008.1.4", ""},
    {"2008/01/04", " 09:02:03"},
    {"2008/1/4", " 9:2:3"},
    {"2008/01/04", ""},
    {"2008/1/4", ""},
    {"2008-01-04", " 09:02:03"},
    {"2008-1-4", " 9:2:3"},
    {"2008-01-04", ""},
    {"2008-1-4", ""},
    {"January 04,2008", " 09:02:03"},
    {"Jan.4,2008", " 9:2:3"},
    {"January 04,2008", ""},
    {"Jan.4,2008", ""},
    {"04-January-2008", " 09:02:03"},
    {"4-Jan.2008", " 9:2:3"},
    {"04-January-2008", ""},
    {"4-Jan.2008", ""},
    {"04 January 2008", " 09:02:03"},
    {"4 Jan.2008", " 9:2:3"},
    {"04 January 2008", ""},
    {"4 Jan.2008", ""},
    {"2008年01月04日", "09时02分03秒"},
    {"2008年1月4日", "9时2分3秒"},
    {"2008年01月04日", ""},
    {"2008年1月4日", ""},
    {"２００８年０１月０４日", "０９时０２分０３秒"},
    {"２００８年１月４日", "９时２分３秒"},
    {"２００８年０１月０４日", ""},
    {"２００８年１月４日", ""},
    {"二００八年一月四日", "九时二分三秒"},
    {"二００八年一月四日", ""},
    {"20080104", "090203"},
    {"20080104", ""},
};

TEST(DatePrinting, EveryFormatInEveryCharset) {
  for (const uint32_t charset : kCharsets) {
    // Format codes start at 1, hence the index format - 1.
    for (uint16_t format = 1; format <= std::size(kPrinted); ++format) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", charset " << charset);
      const std::string date = kPrinted[format - 1].first, time = kPrinted[format - 1].second;
      EXPECT_EQ(Print({2008, 1, 4, kNone, kNone, kNone}, format, charset), Encode(date, charset));
      // For the date-only formats `time` is empty, so a given time must leave no trace in the
      // text.
      EXPECT_EQ(Print({2008, 1, 4, 9, 2, 3}, format, charset), Encode(date + time, charset));
      // An hour without minutes does not suit the formats with a time, which then use the
      // fall-back form; date-only formats are unaffected.
      EXPECT_EQ(Print({2008, 1, 4, 9, kNone, kNone}, format, charset),
                time.empty() ? Encode(date, charset) : "2008.01.04 09");
    }
  }
}

TEST(DatePrinting, NumeralsMayAndTheFallBackForm) {
  // May takes no period in the short form because it is not cut. Format 36 is one past the table
  // and month 13 has no name, so both use the fall-back form. There the dots hold the place of
  // missing parts, as in "2008.. :07", while missing parts at the end are left off.
  const struct {
    ZKS_Date date;
    uint16_t format;
    const char* text;
  } cases[] = {
      {{2008, 12, 25, kNone, kNone, kNone}, 32, "二００八年十二月二十五日"},
      {{2019, 10, 30, 0, 11, 20}, 32, "二０一九年十月三十日０时十一分二十秒"},
      {{2999, 12, 31, 23, 59, 59}, 32, "二九九九年十二月三十一日二十三时五十九分五十九秒"},
      {{2008, 5, 4, kNone, kNone, kNone}, 13, "May 4,2008"},
      {{2008, 5, 4, 10, 2, 3}, 36, "2008.05.04 10:02:03"},
      {{2008, 13, 4, kNone, kNone, kNone}, 12, "2008.13.04"},
      {{2008, kNone, kNone, kNone, 7, kNone}, 8, "2008.. :07"},
      {{kNone, 5, kNone, kNone, kNone, kNone}, 8, ".05"},
      {{kNone, kNone, kNone, kNone, kNone, kNone}, 8, ""},
  };
  for (const auto& [date, format, text] : cases) EXPECT_EQ(Print(date, format), text);
}

TEST(DateParsing, ReadsBackEveryPrintedFormat) {
  for (const uint32_t charset : kCharsets) {
    for (uint16_t format = 1; format <= std::size(kPrinted); ++format) {
      for (int32_t i = 0; i < 60; ++i) {
        // Each date exists and has a four-digit year: i = 59 gives 9853, month 12, day 4,
        // 11:59:00. Days stop at 28 so that the strict parse accepts them in every month.
        ZKS_Date date = {1000 + 150 * i + i % 7, 1 + i % 12, 1 + i % 28, i % 24, i, 59 - i};
        const std::string text = Print(date, format, charset);
        // A date-only format has lost the time, so it is removed from the expected date too, but
        // only after printing.
        if (!*kPrinted[format - 1].second) date.hour = date.minute = date.second = kNone;
        ASSERT_EQ(Parse(text, 20, charset), Print(date, 0)) << FromCharset(text, charset) << " in " << charset;
      }
    }
  }
}

TEST(DateParsing, TextsAsPeopleWriteThem) {
  // A % leaves its part open, so "2008-%-4" has no month. Fractions of a second are dropped, and P
  // turns hour 1 into 13. Unseparated digits must end on a whole part: ten reach the hour, seven
  // are refused. A period may follow a shortened month name but not the full one, and 下午 counts
  // after the hour, not before it.
  const std::pair<const char*, const char*> cases[] = {
      {" \t", ""},
      {"%", ""},
      {"　 2008-5-4 10:20 ", "2008.05.04 10:20"},
      {"2008-%-4", "2008..04"},
      {"?%/5/4", ".05.04"},
      {"2008-5- 10:20", "2008.05. 10:20"},
      {"2008.5.4 1:2:3.456 P", "2008.05.04 13:02:03"},
      {"2008-5-4 12:30 am", "2008.05.04 12:30"},
      {"2008-5-4 13:30 am", "refused"},
      {"2008-5-4 pm", "refused"},
      {"2008-5-4 1:2:3:4", "refused"},
      {"2008 5 4 10 20 30", "2008.05.04 10:20:30"},
      {"2008 5 4 10 20 30 40", "refused"},
      {"2008-5%", "refused"},
      {"2008-5-4 24:00", "refused"},
      {"2008-13-01", "refused"},
      {"2008-0-1", "refused"},
      {"2008-5-4x", "refused"},
      {"2008-99999999999", "refused"},
      {"2008050410", "2008.05.04 10"},
      {"2008050", "refused"},
      {"2008050410203040", "refused"},
      {"4 May 2008", "2008.05.04"},
      {"4may2008", "2008.05.04"},
      {"May 4, 2008", "2008.05.04"},
      {"Sept. 4,2008 10:00:00 pm", "2008.09.04 22:00:00"},
      {"DECEMBER", ".12"},
      {"Janu 4,2008", "refused"},
      {"January. 4,2008", "refused"},
      {"5月4日", ".05.04"},
      {"2008年5月4日 3时下午", "2008.05.04 15"},
      {"2008年5月4日下午3时", "refused"},
      {"13时上午", "refused"},
      {"5月6月", "refused"},
      {"2008年5", "refused"},
      {"２００８－５－４　１０：２０", "2008.05.04 10:20"},
      {"2008－五－四", "2008.05.04"},
      {"2008－十－四", "refused"},
  };
  // The same texts run in each character set, so full-width digits, separators and spaces are met
  // in three encodings.
  for (const uint32_t charset : kCharsets) {
    for (const auto& [text, date] : cases) EXPECT_EQ(Parse(Encode(text, charset), 20, charset), date) << text;
  }
}

TEST(DateParsing, AStrayHighByteIsRefusedAndNamed) {
  for (const uint32_t charset : {kCharsetNone, kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    EXPECT_EQ(Parse("2008-5-4\xE5", 20, charset), "refused");
    // Reads what the refusal just above left behind: the prompt holds the whole text, the stray
    // byte included.
    EXPECT_EQ(LastErrorPrompt(), "2008-5-4\xE5");
  }
}

TEST(DateParsing, OnlyAStrictParseKnowsTheLengthsOfMonths) {
  for (const char* text : {"2008.02.30", "1900.02.29", "2007.02.29", "2008.04.31"}) {
    EXPECT_EQ(Parse(text), "refused");
    // The texts are already in the fall-back form, so an accepted date prints back as the same
    // string.
    EXPECT_EQ(Parse(text, 20, kCharsetUTF8, false), text);
  }
  // 2000 is a leap year and 1900 above is not. Without a year even .02.30 passes the strict parse.
  for (const char* text : {"2008.02.29", "2000.02.29", ".02.30"}) EXPECT_EQ(Parse(text), text);
}

struct DateParsingIn2008 : testing::Test {
  DateParsingIn2008() {
    // Year and month are given in full, March as 3, unlike the fields of struct tm.
    const S_LocalTime now = {2008, 3, 1, 12, 0, 30};
    Z_SetClock(z_mktime(&now));
  }
  // googletest builds a new fixture for each test, so this runs after each one, failed or not.
  ~DateParsingIn2008() override { Z_SetClock(0); }
};

TEST_F(DateParsingIn2008, CompletesShortYearsButNeverBeyond9999) {
  // Century -1 picks the latest year not after the clock's, so 08 is 2008 but 09 is 1909. 19 and
  // 1900 mean the same, and abs@ in either case switches completion off. The digits 080504 are
  // read as year, month and day with century 20, but as year 0805 and month 04 with century 0.
  // Century 100 would give 10098 and is refused.
  const struct {
    const char* text;
    int century;
    const char* date;
  } cases[] = {
      {"98", -1, "1998"},
      {"08", -1, "2008"},
      {"09", -1, "1909"},
      {"98", 19, "1998"},
      {"98", 1900, "1998"},
      {"abs@98", 19, "98"},
      {"ABS@９８－５", 19, "98.05"},
      {"080504", 20, "2008.05.04"},
      {"080504", 0, "805.04"},
      {"0", 0, "refused"},
      {"98-", 19, "98"},
      {"99999-", 19, "refused"},
      {"98", 100, "refused"},
      {"98", INT32_MAX, "refused"},
  };
  for (const auto& [text, century, date] : cases) EXPECT_EQ(Parse(text, century), date) << text << ' ' << century;
}

TEST_F(DateParsingIn2008, CountsFromTheClock) {
  // Offsets are days for $DATE and seconds for $TIME. One day before 1 March 2008 is the leap day;
  // 36524 days are a hundred years with 24 leap days, as 2100 has none. 20000 days back would fall
  // before 1970, and 4294967295 must be refused, not wrapped to -1.
  const std::pair<const char*, const char*> cases[] = {
      {"$DATE", "2008.03.01"},           {"$date ()", "2008.03.01"},
      {"$DATE(-1)", "2008.02.29"},       {"$DATE( +36524)", "2108.03.01"},
      {"$TIME", "2008.03.01 12:00:30"},  {"$TIME(-31)", "2008.03.01 11:59:59"},
      {"$DATE(+4000000000)", "refused"}, {"$DATE(-20000)", "refused"},
      {"$TIME(4294967295)", "refused"},  {"$DATE(1", "refused"},
      {"$DATE(1)x", "refused"},          {"$NOW", "refused"},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(Parse(text), date) << text;
}

}  // namespace
}  // namespace qmv::test
