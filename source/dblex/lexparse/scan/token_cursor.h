// What every scanner works with: the unread text, and the token text gathered so far.
//
// No scanner counts the bytes that it drops. They are the difference between what it has read and what it has kept.
#pragma once

#include <cstring>

#include "lexman/char_tests.h"
#include "lexparse/scan/token.h"

namespace qmv {

constexpr ByteClass ClassOfByte(char byte) { return CharClassTable[static_cast<uint8_t>(byte)]; }

struct TokenCursor {
  ZKS_TokenDesc& token;
  ZKS_LEXENV& env;
  char* const text;
  const char* const start = env.cursor;
  const char* const end = start + env.remaining;
  const char* at = start;
  uint32_t length = 0;  // of `text`

  size_t Left() const { return end - at; }
  [[nodiscard]] bool AtEnd() const { return at == end; }
  [[nodiscard]] bool IsFull() const { return length >= kMaxTokenText; }
  // Past the end there are only NULs.
  char Peek(size_t ahead = 0) const { return ahead < Left() ? at[ahead] : '\0'; }

  void Take() { text[length++] = *at++; }
  void Take(uint32_t count) {
    while (count--) Take();
  }
  void TakeDigits() {
    while (!IsFull() && IsAsciiDigit(Peek())) Take();
  }
  void SkipReturns() {
    while (Peek() == '\r') ++at;
  }
  void MarkLead() { token.lead = static_cast<uint32_t>(at - start); }

  // Completes the token, and returns the length of its text.
  uint32_t Finish(TokenType type) {
    text[length] = '\0';
    token.type = type;
    token.skipped = static_cast<uint32_t>(at - start) - length;
    return length;
  }
};

// The type of a token of one byte that is neither white space nor part of a word.
constexpr TokenType TypeOfSymbol(char byte) {
  switch (ClassOfByte(byte)) {
    case ByteClass::kLeftParen: return kTokenLeftParen;
    case ByteClass::kRightParen: return kTokenRightParen;
    case ByteClass::kAmpersand: return kTokenAmpersand;
    case ByteClass::kBar: return kTokenBar;
    case ByteClass::kCircumflex: return kTokenCircumflex;
    case ByteClass::kSentencePunct: return kTokenSentencePunct;
    default: return kTokenSymbol;
  }
}

[[nodiscard]] constexpr bool IsWildcardByte(char byte) { return byte == '%' || byte == '?'; }

// The scanners, which ScanToken chooses from. Each is given a cleared `token`.
uint32_t ScanUnicodeToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env);
uint32_t ScanJoiningToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env);
uint32_t ScanPlainToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env);

}  // namespace qmv
