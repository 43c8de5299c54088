// The Unicode-class scanner: for UTF-8 under every sign, and for every character set from sign 4. It asks the support
// library what a multibyte character is, so a text gives the same tokens in any set.

#include "lexparse/scan/unicode_cursor.h"

namespace qmv {
namespace {

[[nodiscard]] bool HasParagraphBreaks(const ZKS_LEXENV& env) { return env.positionMode > kPositionWord; }

// The offset of the first character, from `ahead` on, that is no blank and no part of a line break.
size_t PassWhiteSpace(const TokenCursor& cursor, size_t ahead) {
  for (;;) {
    const TextChar character = PeekChar(cursor, ahead);
    if (character.kind != kCharBlank && ClassOfByte(cursor.Peek(ahead)) != ByteClass::kLineBreak) return ahead;
    ahead += character.length;
  }
}

// --- Ideographs ---

[[nodiscard]] bool StandsAlone(const ZKS_LEXENV& env, TextChar ideograph) {
  return ideograph.length == 4 && env.charset == kCharsetGB18030 && env.sign < kSignFourByteRuns;
}

// Steps over the line feed at the cursor when ideographs go on after it. A blank or empty line is stepped over only
// where it begins no paragraph.
[[nodiscard]] bool JoinsNextLine(TokenCursor& cursor) {
  size_t ahead = 1;
  while (cursor.Peek(ahead) == '\r') ++ahead;
  if (!HasParagraphBreaks(cursor.env)) ahead = PassWhiteSpace(cursor, ahead);
  if (PeekChar(cursor, ahead).kind != kCharIdeograph) return false;
  cursor.at += ahead;
  return true;
}

TokenType TakeIdeographs(TokenCursor& cursor, TextChar first) {
  TakeChar(cursor, first);
  if (StandsAlone(cursor.env, first)) return kTokenWideChar;
  while (!cursor.IsFull()) {
    const TextChar next = PeekChar(cursor);
    if (next.kind == kCharIdeograph && !StandsAlone(cursor.env, next)) {
      TakeChar(cursor, next);
    } else if (next.kind == kCharBlank || cursor.Peek() == '\r') {
      cursor.at += next.length;
    } else if (cursor.Peek() != '\n' || !JoinsNextLine(cursor)) {
      break;
    }
  }
  return kTokenIdeographs;
}

// --- Symbols ---

TokenType TakeWideSymbol(TokenCursor& cursor, TextChar symbol) {
  TakeChar(cursor, symbol);
  if (symbol.kind != kCharPunct) return kTokenWideSymbol;
  const auto mark = static_cast<char>(symbol.detail);
  cursor.token.punctFlag = 1;
  cursor.token.commaFlag = mark == ',';
  return ClassOfByte(mark) == ByteClass::kSentencePunct ? kTokenWideSentencePunct : kTokenWideSymbol;
}

// Whether the wildcards at the cursor lead a word, which is then taken.
[[nodiscard]] bool TakeWildcardWord(TokenCursor& cursor) {
  size_t ahead = 1;
  while (ahead < kMaxTokenText && IsWildcardByte(cursor.Peek(ahead))) ++ahead;
  const TextChar first = PeekChar(cursor, ahead);
  if (first.IsAlnum()) TakeUnicodeWord(cursor, first);
  return first.IsAlnum();
}

TokenType TakeByteSymbol(TokenCursor& cursor) {
  const char symbol = cursor.Peek(), next = cursor.Peek(1);
  const bool isQuery = cursor.env.phraseMode != 0;
  if (isQuery && IsWildcardByte(symbol)) {
    if (TakeWildcardWord(cursor)) return kTokenWord;
    // Even alone, a query's '?' is a wildcard: it is not blanked like punctuation, and ends no sentence.
    cursor.Take();
    return kTokenSymbol;
  }
  if (const uint32_t reference = symbol == '&' ? CharRefLength(cursor) : 0) {
    cursor.Take(reference);
    return kTokenWord;
  }

  cursor.Take();
  cursor.token.punctFlag = symbol != '%' && ClassOfByte(symbol) != ByteClass::kOther;
  cursor.token.commaFlag = symbol == ',';
  if (isQuery && symbol == '\\' && (next == '\\' || IsWildcardByte(next))) cursor.Take();
  if (cursor.env.marked && symbol == '!' && next == '\b') {
    cursor.token.markedBreakFlag = 1;
    ++cursor.at;
  }
  return TypeOfSymbol(symbol);
}

// --- The token ---

// Steps over a line feed, and tells whether the next line is empty or indented, which begins a paragraph.
[[nodiscard]] bool PassLineFeed(TokenCursor& cursor) {
  ++cursor.at;
  cursor.SkipReturns();
  return HasParagraphBreaks(cursor.env) && (cursor.Peek() == '\n' || PeekChar(cursor).kind == kCharBlank);
}

TokenType TakeBreak(TokenCursor& cursor) {
  cursor.MarkLead();
  cursor.at += PassWhiteSpace(cursor, 0);
  cursor.text[cursor.length++] = '\n';
  return kTokenBreak;
}

// Blanks and control bytes stand between tokens; the text's end and line feeds have meanings of their own.
[[nodiscard]] bool IsSpaceBetweenTokens(char byte, TextChar character) {
  return byte != '\0' && byte != '\n' && (character.kind == kCharBlank || static_cast<uint8_t>(byte) < ' ');
}

// The token that `first` begins, a character that stands in no space between tokens.
TokenType TakeTokenAt(TokenCursor& cursor, TextChar first) {
  if (first.IsAlnum()) {
    TakeUnicodeWord(cursor, first);
    return first.IsWide() ? kTokenWideWord : kTokenWord;
  }
  if (first.kind == kCharIdeograph) return TakeIdeographs(cursor, first);
  if (*cursor.at == '\0') return kTokenEnd;
  return first.IsWide() ? TakeWideSymbol(cursor, first) : TakeByteSymbol(cursor);
}

TokenType TakeToken(TokenCursor& cursor) {
  for (;;) {
    cursor.MarkLead();
    if (cursor.AtEnd()) return kTokenNone;
    const TextChar first = PeekChar(cursor);
    if (*cursor.at == '\n') {
      if (PassLineFeed(cursor)) return TakeBreak(cursor);
    } else if (IsSpaceBetweenTokens(*cursor.at, first)) {
      cursor.at += first.length;
    } else {
      return TakeTokenAt(cursor, first);
    }
  }
}

}  // namespace

uint32_t CharRefLength(const TokenCursor& cursor) {
  const bool isNumeric = cursor.Peek(1) == '#';
  const bool isHex = isNumeric && AsciiLower(cursor.Peek(2)) == 'x';
  // The first byte of a name may be any at all.
  if (!isNumeric && (cursor.env.sign < kSignNamedReferences || cursor.Peek(1) == '\0')) return 0;
  const auto belongs = [=](char c) {
    return isHex ? HexDigitValue(c) >= 0 : isNumeric ? IsAsciiDigit(c) : IsAsciiAlnum(c);
  };
  const uint32_t first = isHex ? 3 : 2;
  uint32_t last = first;
  while (last < kMaxTokenText - 1 && belongs(cursor.Peek(last))) ++last;
  return last > first && cursor.Peek(last) == ';' ? last + 1 : 0;
}

uint32_t ScanUnicodeToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env) {
  TokenCursor cursor = {token, env, text};
  const TokenType type = TakeToken(cursor);
  if ((type == kTokenWord || type == kTokenWideWord) && !env.keepCase) {
    if (token.wideWordFlag || text[0] == '&') {
      cursor.length = Z_ToLowerStr(text, static_cast<int32_t>(cursor.length), env.charset);
    } else {
      std::transform(text, text + cursor.length, text, AsciiLower);
    }
  }
  return cursor.Finish(type);
}

}  // namespace qmv
