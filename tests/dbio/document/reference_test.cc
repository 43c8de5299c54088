#include "document/markup/char_reference.h"
#include "documents.h"

namespace qmv::test {
namespace {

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

TEST(CharReference, FallsBackToAsciiWhereTheSetAsksForIt) {
  EXPECT_EQ(CharReferenceText({0x2260}, kCharsetUTF8), "≠");
  EXPECT_EQ(CharReferenceText({0x2260}, kCharsetGB18030), "!=");
  EXPECT_EQ(CharReferenceText({0x2260}, kCharsetNone), "!=");
  EXPECT_EQ(CharReferenceText({0xAB}, kCharsetNone), "\xAB");
  EXPECT_EQ(CharReferenceText({0xA0}, kCharsetUTF8), " ");
  EXPECT_EQ(CharReferenceText({0x1D504}, kCharsetBIG5), "\x7F");
  EXPECT_EQ(CharReferenceText({'=', 0x20E5}, kCharsetUTF8), "=\u20E5");
  EXPECT_EQ(CharReferenceText({'=', 0x20E5}, kCharsetBIG5), "\x7F");
}

}  // namespace
}  // namespace qmv::test
