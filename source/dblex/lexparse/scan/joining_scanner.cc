// The scanner of signs 1 to 3, for every character set but UTF-8. Its words take connectors, as in
// e-mail  12/31/99  12:30  3.14  50%  c++.

#include "lexparse/scan/double_byte.h"
#include "lexparse/scan/scan_signs.h"

namespace qmv {
namespace {

// --- Words ---

void AppendConnector(DoubleByteCursor& cursor) {
  cursor.token.prefix = cursor.Peek();
  cursor.Take();
}

// The rest of a date from its first separator: "/31/99", "/1/99" or "/31".
void TakeDate(DoubleByteCursor& cursor) {
  const char separator = cursor.Peek();
  AppendConnector(cursor);
  const uint32_t middle = IsAsciiDigit(cursor.Peek(1)) ? 2 : 1;
  if (cursor.Peek(middle) == separator && IsAsciiDigit(cursor.Peek(middle + 1))) cursor.Take(middle + 1);
  cursor.TakeDigits();
}

// These two look at the mark at the cursor, take what belongs to the word, and return whether the word goes on.

[[nodiscard]] bool TakeMarkAfterLetter(DoubleByteCursor& cursor) {
  const char mark = cursor.Peek(), next = cursor.Peek(1);
  if (mark == '-' && IsLineBreakByte(next) && IsAsciiLetter(cursor.Peek(2))) {
    cursor.at += 2;
    return true;
  }
  const bool joinsLetters = mark == '/' || mark == '&' || (mark == '#' && cursor.env.sign >= kSignHashConnector);
  const bool joins = joinsLetters ? IsAsciiLetter(next) : (mark == '-' || mark == '_') && IsAsciiAlnum(next);
  if (joins || (mark == '+' && next == '+')) {
    AppendConnector(cursor);
    cursor.TakeLowered();
  }
  return joins;
}

[[nodiscard]] bool TakeMarkAfterDigit(DoubleByteCursor& cursor) {
  const char mark = cursor.Peek();
  const auto isDigitAt = [&](size_t ahead) { return IsAsciiDigit(cursor.Peek(ahead)); };
  if (mark == ',' && isDigitAt(1) && isDigitAt(2) && isDigitAt(3) && !isDigitAt(4)) {
    ++cursor.at;
    return true;
  }
  const bool followsTwoDigits = cursor.length >= 2 && IsAsciiDigit(cursor.text[cursor.length - 2]);
  if ((mark == '/' || mark == '-') && followsTwoDigits && isDigitAt(1)) {
    TakeDate(cursor);
    return false;
  }
  const bool joins = isDigitAt(1) && (mark == '.' || (mark == ':' && isDigitAt(2)));
  if (joins || mark == '%') AppendConnector(cursor);
  return joins;
}

[[nodiscard]] bool TakeMark(DoubleByteCursor& cursor) {
  if (cursor.env.phraseMode && IsWildcardByte(cursor.Peek())) {
    AppendConnector(cursor);
    return false;
  }
  return IsAsciiDigit(cursor.text[cursor.length - 1]) ? TakeMarkAfterDigit(cursor) : TakeMarkAfterLetter(cursor);
}

TokenType TakeWord(DoubleByteCursor& cursor) {
  while (!cursor.IsFull()) {
    cursor.SkipReturns();
    if (IsAsciiAlnum(cursor.Peek())) {
      cursor.TakeLowered();
    } else if (!TakeMark(cursor)) {
      break;
    }
  }
  return kTokenWord;
}

// --- Double-byte characters ---

// The offset of the first byte that is no space, of either width, and no tab.
size_t PassBlanks(const DoubleByteCursor& cursor) {
  for (size_t ahead = 0;;) {
    if (cursor.SeesWideSpace(ahead)) {
      ahead += kDoubleByte;
    } else if (cursor.Peek(ahead) == ' ' || cursor.Peek(ahead) == '\t') {
      ++ahead;
    } else {
      return ahead;
    }
  }
}

// A run goes on over blanks and one byte of a line break.
void TakeIdeographs(DoubleByteCursor& cursor) {
  while (!cursor.IsFull()) {
    size_t ahead = PassBlanks(cursor);
    ahead += IsLineBreakByte(cursor.Peek(ahead));
    if (ahead == cursor.Left() || cursor.CharLength(ahead) != kDoubleByte) return;
    if (cursor.set->TypeOf(cursor.at + ahead) != kTokenIdeographs) return;
    cursor.at += ahead;
    cursor.Take(kDoubleByte);
  }
}

void TakeWideWord(DoubleByteCursor& cursor) {
  while (!cursor.IsFull()) {
    cursor.SkipReturns();
    size_t ahead = cursor.Peek() == '\n';
    if (cursor.SeesWideGroup(ahead)) ahead += kDoubleByte;
    const bool isFraction = cursor.Sees(cursor.set->point, ahead) && cursor.SeesWideAlnum(ahead + kDoubleByte);
    if (!isFraction && !cursor.SeesWideAlnum(ahead)) return;
    cursor.at += ahead;
    cursor.Take(kDoubleByte);
    if (isFraction) {
      while (!cursor.IsFull() && cursor.SeesWideAlnum(0)) cursor.Take(kDoubleByte);
      return;
    }
  }
}

TokenType TakeWideToken(DoubleByteCursor& cursor, uint32_t length) {
  const TokenType type = cursor.set && length == kDoubleByte ? cursor.set->TypeOf(cursor.at) : kTokenWideChar;
  cursor.Take(length);
  if (type == kTokenIdeographs) TakeIdeographs(cursor);
  if (type == kTokenWideWord) TakeWideWord(cursor);
  return type;
}

// --- The token ---

// Steps over a line feed, and takes the white space of a paragraph break if the next line is empty or indented.
[[nodiscard]] bool TakeBreak(DoubleByteCursor& cursor) {
  ++cursor.at;
  while (IsControlByte(cursor.Peek())) ++cursor.at;
  if (!IsWhiteByte(cursor.Peek()) && !cursor.SeesWideSpace()) return false;
  while (IsWhiteByte(cursor.Peek())) ++cursor.at;
  cursor.text[cursor.length++] = '\n';
  return true;
}

TokenType TakeByteToken(DoubleByteCursor& cursor) {
  const char byte = cursor.Peek();
  if (IsAsciiAlnum(byte)) return TakeWord(cursor);
  if (cursor.env.phraseMode && IsWildcardByte(byte) && IsAsciiAlnum(cursor.Peek(1))) {
    AppendConnector(cursor);
    return TakeWord(cursor);
  }
  cursor.TakeLowered();
  if (cursor.text[0] == '\0') cursor.Untake();
  return TypeOfSymbol(byte);
}

TokenType TakeToken(DoubleByteCursor& cursor) {
  while (!cursor.AtEnd()) {
    cursor.MarkLead();
    const char byte = cursor.Peek();
    if (byte == '\0') return kTokenEnd;
    if (cursor.SeesWideSpace()) {
      cursor.at += kDoubleByte;
    } else if (const uint32_t length = cursor.CharLength(); length > 1) {
      return TakeWideToken(cursor, length);
    } else if (byte == '\n') {
      if (TakeBreak(cursor)) return kTokenBreak;
    } else if (IsWhiteByte(byte) || (cursor.set && IsDoubleByteLead(byte))) {
      ++cursor.at;
    } else {
      return TakeByteToken(cursor);
    }
  }
  return kTokenNone;
}

}  // namespace

uint32_t ScanJoiningToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env) {
  DoubleByteCursor cursor = {{token, env, text}};
  const TokenType type = TakeToken(cursor);
  if (env.sign == kSignJoiningScanners && cursor.SeesWideSpace()) cursor.at += kDoubleByte;
  return cursor.FinishAndCut(type);
}

}  // namespace qmv
