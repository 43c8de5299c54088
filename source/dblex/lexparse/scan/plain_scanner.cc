// The scanner of sign 0, for every character set but UTF-8. Its words are letters and digits only.
//
// Two oddities are in every index of that sign. The full-width space counts as two spaces only at the start of a scan
// and right after a character that was taken; anywhere else it is a symbol. And the carriage returns after a byte are
// counted before that byte is judged, so the byte that ends a word is used up with it when a carriage return follows:
// the comma of "word,\r\n", and the first line feed of "word\r\n\r\n".

#include "lexparse/scan/double_byte.h"

namespace qmv {
namespace {

struct PlainCursor : DoubleByteCursor {
  const char* wideSpaceEnd = nullptr;  // of the full-width space that now reads as two spaces

  [[nodiscard]] bool IsInWideSpace() const {
    return wideSpaceEnd && at < wideSpaceEnd && at >= wideSpaceEnd - kDoubleByte;
  }
  char Next() const { return IsInWideSpace() ? ' ' : Peek(); }

  void NoticeWideSpace() {
    if (!IsInWideSpace() && SeesWideSpace()) wideSpaceEnd = at + kDoubleByte;
  }
  void AfterTaking() {
    SkipReturns();
    NoticeWideSpace();
  }
  char TakeByte() {
    const char byte = Next();
    TakeLowered();
    AfterTaking();
    return byte;
  }
};

// --- Words ---

// After a byte that is no letter or digit: drops it if it parts thousands or hyphenates the word at a line's end.
[[nodiscard]] bool DropSeparator(PlainCursor& cursor, char separator) {
  const char before = cursor.text[cursor.length - 2];
  const bool partsThousands = separator == ',' && IsAsciiDigit(before) && IsAsciiDigit(cursor.Peek()) &&
                              IsAsciiDigit(cursor.Peek(1)) && IsAsciiDigit(cursor.Peek(2));
  const bool hyphenates =
      separator == '-' && IsAsciiLetter(before) && IsLineBreakByte(cursor.Peek()) && IsAsciiLetter(cursor.Peek(1));
  if (!partsThousands && !hyphenates) return false;
  --cursor.length;
  cursor.at += hyphenates;
  return true;
}

TokenType TakeRestOfWord(PlainCursor& cursor) {
  while (!cursor.AtEnd() && !cursor.IsFull()) {
    if (IsDoubleByteLead(cursor.Next())) {
      // A broken character is used up with a word of one byte.
      cursor.at += cursor.set && cursor.length == 1 && cursor.CharLength() == 1;
      break;
    }
    const char byte = cursor.TakeByte();
    if (!IsAsciiAlnum(byte) && !DropSeparator(cursor, byte)) {
      cursor.Untake();
      break;
    }
  }
  return kTokenWord;
}

// --- Multibyte characters ---

// Steps over a line break, unless a single byte follows it. Returns whether a lead byte is then next.
[[nodiscard]] bool ReachNextCharacter(PlainCursor& cursor) {
  if (IsLineBreakByte(cursor.Next()) && (cursor.Left() == 1 || IsDoubleByteLead(cursor.Peek(1)))) ++cursor.at;
  return IsDoubleByteLead(cursor.Next());
}

[[nodiscard]] bool IdeographsGoOn(PlainCursor& cursor) {
  while (cursor.Next() == ' ') ++cursor.at;
  if (!ReachNextCharacter(cursor)) return false;
  return cursor.Left() < kDoubleByte || cursor.set->TypeOf(cursor.at) == kTokenIdeographs;
}

[[nodiscard]] bool WideWordGoesOn(PlainCursor& cursor) {
  if (!ReachNextCharacter(cursor)) return false;
  if (cursor.SeesWideGroup(0)) cursor.at += kDoubleByte;
  return cursor.SeesWideAlnum(0);
}

TokenType TakeWideToken(PlainCursor& cursor) {
  const TokenType type = cursor.set->TypeOf(cursor.at);
  for (;;) {
    const uint32_t length = cursor.CharLength();
    if (length == 1) {
      ++cursor.at;
      return type;
    }
    cursor.Take(length);
    cursor.AfterTaking();
    const bool goesOn =
        type == kTokenIdeographs ? IdeographsGoOn(cursor) : type == kTokenWideWord && WideWordGoesOn(cursor);
    if (!goesOn || cursor.IsFull()) return type;
  }
}

// --- The token ---

// After a line feed: takes the white space of a paragraph break, if the next line is empty or indented.
[[nodiscard]] bool TakeBreak(PlainCursor& cursor) {
  while (IsControlByte(cursor.Next())) ++cursor.at;
  if (!IsWhiteByte(cursor.Next())) return false;
  while (IsWhiteByte(cursor.Next())) ++cursor.at;
  cursor.text[0] = '\n';
  return true;
}

// kTokenNone for white space.
TokenType TakeByteToken(PlainCursor& cursor) {
  const char byte = cursor.TakeByte();
  if (IsAsciiAlnum(byte)) return TakeRestOfWord(cursor);
  if (cursor.env.phraseMode && IsWildcardByte(byte) && IsAsciiAlnum(cursor.Peek())) {
    cursor.token.prefix = byte;
    return TakeRestOfWord(cursor);
  }
  if (byte == '\n' && TakeBreak(cursor)) return kTokenBreak;
  if (IsWhiteByte(byte)) {
    cursor.length = 0;
    return kTokenNone;
  }
  if (cursor.text[0] == '\0') cursor.Untake();
  return TypeOfSymbol(byte);
}

TokenType TakeToken(PlainCursor& cursor) {
  cursor.NoticeWideSpace();
  while (!cursor.AtEnd()) {
    cursor.MarkLead();
    const char byte = cursor.Next();
    const uint32_t length = IsDoubleByteLead(byte) ? cursor.CharLength() : 1;
    if (byte == '\0') return kTokenEnd;
    if (length > 1 && cursor.set) return TakeWideToken(cursor);
    if (length > 1) {
      cursor.Take(length);
      return kTokenWideChar;
    }
    if (byte == '\r' || (cursor.set && IsDoubleByteLead(byte))) {
      ++cursor.at;
    } else if (const TokenType type = TakeByteToken(cursor); type != kTokenNone) {
      return type;
    }
  }
  return kTokenNone;
}

}  // namespace

uint32_t ScanPlainToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env) {
  PlainCursor cursor = {{{token, env, text}}};
  const TokenType type = TakeToken(cursor);
  if (cursor.IsInWideSpace()) cursor.at = cursor.wideSpaceEnd;
  return cursor.FinishAndCut(type);
}

}  // namespace qmv
