// The tables of GB18030 and BIG5.

#include "lexparse/scan/double_byte.h"

#include "lexparse/lexical_sign.h"

namespace qmv {
namespace {

// Sees compares just the first two bytes of space, comma and point, so each must be one two-byte
// character.
constexpr DoubleByteSet kGB = {.space = "\xA1\xA1",
                               .comma = "\xA3\xAC",
                               .point = "\xA3\xAE",
                               .isSentencePunct = IsGBSentencePunct,
                               .isAlnum = IsGBFullWidthAlnum,
                               .isSymbol = IsGBSymbol,
                               .lowerCase = LowerGBFullWidth};

// Second bytes here can be ASCII: 0x4D in the comma is also 'M', so stepping one byte into it
// would start a word.
constexpr DoubleByteSet kBIG5 = {.space = "\xA1\x40",
                                 .comma = "\xA1\x4D",
                                 .point = "\xA1\x4F",
                                 .isSentencePunct = IsBIG5SentencePunct,
                                 .isAlnum = IsBIG5FullWidthAlnum,
                                 .isSymbol = IsBIG5Symbol,
                                 .lowerCase = LowerBIG5FullWidth};

}  // namespace

[[nodiscard]] const DoubleByteSet* DoubleByteSetOf(uint32_t charset) {
  return charset == kCharsetGB18030 ? &kGB : charset == kCharsetBIG5 ? &kBIG5 : nullptr;
}

uint32_t DoubleByteCursor::FinishAndCut(TokenType type) {
  // lowerCase is given no length, so the text must end in a NUL first.
  text[length] = '\0';
  // The scanners get kTokenWideWord only from set->TypeOf, so set is not null here.
  if (type == kTokenWideWord && !env.keepCase) set->lowerCase(text);
  // Only length shrinks; at stays past the whole token, so the bytes cut off do not start another.
  if (type != kTokenIdeographs) length = std::min(length, MaxTermLength(env.sign) - 1);
  return Finish(type);
}

}  // namespace qmv
