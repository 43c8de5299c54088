// What the scanners below sign 4 share: a table for each character set, which sorts characters by their codes.
#pragma once

#include <string_view>

#include "lexparse/scan/token_cursor.h"

namespace qmv {

constexpr uint32_t kDoubleByte = 2;

struct DoubleByteSet {
  std::string_view space, comma, point;  // the full-width ones
  bool (*isSentencePunct)(const char*);
  bool (*isAlnum)(const char*);
  bool (*isSymbol)(const char*);
  void (*lowerCase)(char*);

  // The token that a character begins, by its first two bytes.
  TokenType TypeOf(const char* character) const {
    return isSentencePunct(character) ? kTokenWideSentencePunct
           : isAlnum(character)       ? kTokenWideWord
           : isSymbol(character)      ? kTokenWideSymbol
                                      : kTokenIdeographs;
  }
};

// Null for a single-byte character set.
[[nodiscard]] const DoubleByteSet* DoubleByteSetOf(uint32_t charset);

[[nodiscard]] constexpr bool IsDoubleByteLead(char byte) {
  return static_cast<uint8_t>(byte) >= 0x81 && byte != '\xFF';
}

struct DoubleByteCursor : TokenCursor {
  const DoubleByteSet* const set = DoubleByteSetOf(env.charset);

  // The bytes of the character `ahead` bytes on, which must be within the text. What is shaped like GB18030 counts as
  // one character in single-byte text too.
  uint32_t CharLength(size_t ahead = 0) const {
    return Z_CharLength(at + ahead, Left() - ahead, set ? env.charset : uint32_t{kCharsetGB18030});
  }
  [[nodiscard]] bool Sees(std::string_view character, size_t ahead = 0) const {
    return Peek(ahead) == character[0] && Peek(ahead + 1) == character[1];
  }
  [[nodiscard]] bool SeesWideSpace(size_t ahead = 0) const { return set && Sees(set->space, ahead); }
  [[nodiscard]] bool SeesWideAlnum(size_t ahead) const {
    return ahead + kDoubleByte <= Left() && set->isAlnum(at + ahead);
  }
  // A full-width comma and three full-width letters or digits.
  [[nodiscard]] bool SeesWideGroup(size_t ahead) const {
    return Sees(set->comma, ahead) && SeesWideAlnum(ahead + kDoubleByte) &&
           SeesWideAlnum(ahead + size_t{2} * kDoubleByte) && SeesWideAlnum(ahead + size_t{3} * kDoubleByte);
  }

  void TakeLowered() {
    const char byte = *at++;
    text[length++] = env.keepCase ? byte : LowerCaseTable[static_cast<uint8_t>(byte)];
  }
  void Untake() { --length, --at; }

  // Lower-cases a wide word, cuts every token but a run of ideographs to the length of a term, and completes it.
  uint32_t FinishAndCut(TokenType type);
};

[[nodiscard]] constexpr bool IsLineBreakByte(char byte) { return ClassOfByte(byte) == ByteClass::kLineBreak; }
[[nodiscard]] constexpr bool IsControlByte(char byte) { return ClassOfByte(byte) == ByteClass::kControl; }
// Any control but NUL, and the space.
[[nodiscard]] constexpr bool IsWhiteByte(char byte) { return byte != '\0' && static_cast<uint8_t>(byte) <= ' '; }

}  // namespace qmv
