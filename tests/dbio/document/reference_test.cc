/*
 * Checks the two halves of character references: DecodeCharReference reads what follows the '&'
 * into one or two code points and the length it consumed, and CharReferenceText writes code points
 * in an output set or code page. Both tests run tables of cases and need no files.
 */
#include "document/markup/char_reference.h"
#include "documents.h"

namespace qmv::test {
namespace {

// A consumed length of 0 means that nothing was recognised. Without a semicolon a known name may
// be the start of a longer word, so "ampere" gives amp and consumes 3; "ampere;" is closed and has
// to match as a whole.
TEST(CharReference, DecodesNumbersAndNames) {
  const struct {
    const char* text;
    bool extended;
    uint32_t codePoint, consumed, second = 0;
  } cases[] = {
      {"#65;", false, 65, 4},
      {"#65x", false, 65, 3},
      {"#x10FFFF;", false, 0x10FFFF, 9},
      {"#x110000", false, 0, 0},
      {"#99999999999", false, 0, 0},
      {"#x;", false, 0, 0},
      {"#0;", false, 0, 0},
      {"amp;;", false, '&', 4},
      {"ampere", false, '&', 3},
      {"ampere;", false, 0, 0},
      {"notin", false, 0x2209, 5},
      {";", true, 0, 0},
      {"", true, 0, 0},
      {"AMP;", true, 0, 0},
      {"Agrave;", false, 192, 7},
      {"rceil;", true, 0x2309, 6},
      {"phi;", true, 981, 4},
      {"phiv;", false, 0, 0},
      {"phiv;", true, 966, 5},
      {"bne;", true, '=', 4, 0x20E5},
      {"nvlt;", true, '<', 5, 0x20D2},
      {"zscr;", true, 0x1D4CF, 5},
      {"tdot;", true, 0x20DB, 5},
  };
  for (const auto& expected : cases) {
    const CharReference found = DecodeCharReference(expected.text, expected.extended);
    EXPECT_EQ(std::tuple(found.codePoint, found.consumed, found.second),
              std::tuple(expected.codePoint, expected.consumed, expected.second))
        << expected.text;
  }
}

// A single-byte code page has the characters of its own bytes, and a reference to a control of 0x80 to 0x9F is the
// page's own byte. No set has a character for half of a surrogate pair.
TEST(CharReference, FallsBackToAsciiWhereTheSetAsksForIt) {
  // Only the returned code pages are used further on. windows-874 has U+0E44 as byte E4 but no é,
  // which becomes 7F, while ≠ can be spelled "!=".
  uint32_t charset;
  const uint32_t thai = Z_RecogniseCharsub("windows-874", &charset);
  const uint32_t latin2 = Z_RecogniseCharsub("iso-8859-2", &charset);
  const struct {
    CharReference reference;
    uint32_t charset, codePage;
    std::string text;
  } cases[] = {
      {{0x2260}, kCharsetUTF8, 0, "≠"},
      {{0x2260}, kCharsetGB18030, 0, "!="},
      {{0x2260}, kCharsetNone, 0, "!="},
      {{0xAB}, kCharsetNone, 0, "\xAB"},
      {{0xA0}, kCharsetUTF8, 0, " "},
      {{0x1D504}, kCharsetBIG5, 0, "\x7F"},
      {{'=', 0x20E5}, kCharsetUTF8, 0, "=\u20E5"},
      {{'=', 0x20E5}, kCharsetBIG5, 0, "\x7F"},
      {{0x0E44}, kCharsetNone, thai, "\xE4"},
      {{0xE9}, kCharsetNone, thai, "\x7F"},
      {{0x2260}, kCharsetNone, thai, "!="},
      {{0x0141}, kCharsetNone, latin2, "\xA3"},
      {{0x96}, kCharsetNone, thai, "\x96"},
      {{0xD800}, kCharsetUTF8, 0, "\x7F"},  // a surrogate is no character of its own
      {{0xDFFF}, kCharsetUTF8, 0, "\x7F"},
  };
  for (const auto& [reference, set, codePage, text] : cases) {
    EXPECT_EQ(CharReferenceText(reference, set, codePage), text) << reference.codePoint << ' ' << codePage;
  }
  // A character that the page lacks is an ordinary outcome and must not leave an error behind.
  Z_ClearError();
  (void)CharReferenceText({0xE9}, kCharsetNone, thai);
  EXPECT_EQ(Z_GetLastError(), 0);
}

}  // namespace
}  // namespace qmv::test
