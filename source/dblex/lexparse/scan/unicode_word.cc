// Where a word of the Unicode-class scanner ends: letters and digits of one script, and the marks that join them, as
// in 1,234.5  e-mail  12:30  50%  c++  c#  and a word hyphenated at the end of a line.
//
// Each Take… function looks at what stands at the cursor, takes what belongs to the word, and returns whether the word
// may go on.

#include "lexparse/scan/unicode_cursor.h"

namespace qmv {
namespace {

constexpr uint32_t kDigitsInGroup = 3;
// The parse marks this token and the next as parts of a split word.
constexpr uint32_t kSplitHalves = 2;

// How far a word of digits has come.
enum class Number : uint8_t {
  kDigits,   // 1234
  kGrouped,  // 1,234
  kDecimal,  // 1,234.5
  kDotted,   // 1.2.3
};

struct Word {
  uint32_t width = 1;  // bytes of its first character
  uint32_t script = kScriptLatin;
  uint32_t digits = 0;
  bool hasLetters = false;
  bool hasWideChars = false;
  bool hasMixedWidths = false;
  bool hasWidePoint = false;
  Number number = Number::kDigits;

  [[nodiscard]] bool IsNumber() const { return digits && !hasLetters && !hasMixedWidths; }
  bool IsAsciiNumber() const { return IsNumber() && !hasWideChars; }
  [[nodiscard]] bool IsAsciiLetters() const { return hasLetters && !digits && !hasWideChars; }
  // Such a number takes no letter and no connector.
  [[nodiscard]] bool HasGroups() const { return number == Number::kGrouped || number == Number::kDecimal; }
};

// Greek letters mix with Latin ones, as in the names of units and compounds.
uint32_t ScriptOf(TextChar alnum) { return alnum.detail == kScriptGreek ? uint32_t{kScriptLatin} : alnum.detail; }

[[nodiscard]] bool HasInnerWildcards(const ZKS_LEXENV& env) {
  return env.phraseMode && env.sign >= kSignInnerWildcards;
}

// Whether the character is a letter or digit that a word of this kind can hold.
[[nodiscard]] bool Suits(const ZKS_LEXENV& env, const Word& word, TextChar character) {
  if (!character.IsAlnum() || (env.sign >= kSignOneScriptWords && ScriptOf(character) != word.script)) return false;
  return !word.HasGroups() || (character.kind == kCharDigital && character.length == word.width);
}

// Whether the environment parts letters from digits, and this letter or digit is of the other sort.
[[nodiscard]] bool IsSplitBefore(const ZKS_LEXENV& env, const Word& word, TextChar alnum) {
  return env.dotSplit && (alnum.kind == kCharDigital ? word.hasLetters : word.digits != 0);
}

void AppendAlnum(TokenCursor& cursor, Word& word, TextChar alnum) {
  if (alnum.kind == kCharDigital) {
    word.hasMixedWidths |= word.IsNumber() && alnum.length != word.width;
    ++word.digits;
  } else {
    word.hasLetters = true;
  }
  if (alnum.IsWide()) {
    word.hasWideChars = true;
    cursor.token.wideWordFlag = 1;
  }
  TakeChar(cursor, alnum);
}

// The token's connector decides whether it is split at all, so from sign 6 one that `connectorMode` may keep whole is
// not displaced by a later point or colon.
void AppendConnector(TokenCursor& cursor) {
  const char recorded = static_cast<char>(cursor.token.prefix);
  const bool isFirm = recorded == '#' || recorded == '&' || recorded == '/' || recorded == '_' || recorded == '-';
  if (!isFirm || cursor.env.sign < kSignFirmConnectors) cursor.token.prefix = cursor.Peek();
  cursor.Take();
}

bool TakeAlnum(TokenCursor& cursor, Word& word, TextChar alnum) {
  ZKS_LEXENV& env = cursor.env;
  if (!Suits(env, word, alnum)) return false;
  if (IsSplitBefore(env, word, alnum)) {
    if (env.sign >= kSignMarkedDigitSplits) env.splitCountdown = kSplitHalves;
    return false;
  }
  AppendAlnum(cursor, word, alnum);
  if (!alnum.IsWide() && alnum.kind == kCharAlphabet) {
    while (!cursor.IsFull() && IsAsciiLetter(cursor.Peek())) cursor.Take();
  }
  return true;
}

// After a connector or point: takes the letter or digit that it leads to.
[[nodiscard]] bool TakeJoined(TokenCursor& cursor, Word& word, TextChar alnum) {
  if (IsSplitBefore(cursor.env, word, alnum)) return false;
  AppendAlnum(cursor, word, alnum);
  return true;
}

// At a comma: drops it, if it parts thousands.
[[nodiscard]] bool TakeDigitGroup(TokenCursor& cursor, Word& word, uint32_t commaLength) {
  const bool isFirstGroup = word.number == Number::kDigits && word.digits <= kDigitsInGroup;
  if (!word.IsNumber() || !(isFirstGroup || word.number == Number::kGrouped)) return false;
  TextChar group[kDigitsInGroup];
  size_t ahead = commaLength;
  for (TextChar& digit : group) {
    digit = PeekChar(cursor, ahead);
    if (digit.kind != kCharDigital || digit.length != word.width) return false;
    ahead += digit.length;
  }
  if (PeekChar(cursor, ahead).kind == kCharDigital) return false;

  cursor.at += commaLength;
  for (const TextChar digit : group) AppendAlnum(cursor, word, digit);
  word.number = Number::kGrouped;
  cursor.token.wideWordFlag = 1;
  return true;
}

// In a number the first point after digit groups is its decimal point, and a wide point comes once. False when the
// point ends the number.
[[nodiscard]] bool CountNumberPoint(Word& word, TextChar point) {
  if (!word.IsNumber()) return true;
  if (word.number == Number::kDecimal || (point.IsWide() && word.hasWidePoint)) return false;
  word.number = word.number == Number::kGrouped ? Number::kDecimal : Number::kDotted;
  word.hasWidePoint |= point.IsWide();
  return true;
}

[[nodiscard]] bool TakePoint(TokenCursor& cursor, Word& word, TextChar point) {
  const TextChar next = PeekChar(cursor, point.length);
  const bool leadsWildcard = HasInnerWildcards(cursor.env) && IsWildcardByte(cursor.Peek(point.length));
  if (!leadsWildcard && !Suits(cursor.env, word, next)) return false;
  if (!CountNumberPoint(word, point)) return false;
  cursor.token.wideWordFlag = 1;
  if (point.IsWide()) {
    // No connector, so it is no part of its own, and must not trail a word that is split here.
    if (!leadsWildcard && IsSplitBefore(cursor.env, word, next)) return false;
    TakeChar(cursor, point);
  } else {
    AppendConnector(cursor);
  }
  return leadsWildcard || TakeJoined(cursor, word, next);
}

[[nodiscard]] bool TakeWideMark(TokenCursor& cursor, Word& word, TextChar mark) {
  if (mark.kind != kCharPunct) return false;
  const uint32_t charset = cursor.env.charset;
  if (word.IsNumber() && Z_IsDigitComma(cursor.at, charset)) return TakeDigitGroup(cursor, word, mark.length);
  return mark.length == word.width && Z_IsDigitDot(cursor.at, charset) && TakePoint(cursor, word, mark);
}

[[nodiscard]] bool TakeWildcard(TokenCursor& cursor, const Word& word) {
  if (HasInnerWildcards(cursor.env)) {
    cursor.token.mark = cursor.Peek();
    cursor.Take();
    return true;
  }
  const bool isPercentage = cursor.Peek() == '%' && word.IsAsciiNumber();
  if (!word.HasGroups() && (isPercentage || cursor.env.phraseMode)) AppendConnector(cursor);
  return false;
}

[[nodiscard]] bool TakeTimeForm(TokenCursor& cursor, const Word& word) {
  if (!word.IsAsciiNumber() || word.HasGroups()) return false;
  while (!cursor.IsFull() && cursor.Peek() == ':' && IsAsciiDigit(cursor.Peek(1))) {
    AppendConnector(cursor);
    cursor.TakeDigits();
  }
  return false;
}

[[nodiscard]] bool TakeDoublePlus(TokenCursor& cursor, const Word& word) {
  if (word.IsAsciiLetters() && cursor.Peek(1) == '+') {
    AppendConnector(cursor);
    cursor.Take();
  }
  return false;
}

[[nodiscard]] bool TakeTrailingHash(TokenCursor& cursor) {
  const bool endsQuery = cursor.env.phraseMode && cursor.Left() == 1;
  if (endsQuery || cursor.env.sign >= kSignTrailingHash) AppendConnector(cursor);
  return false;
}

// At a hyphen: drops it and the line break after it, if the next line begins with a letter.
[[nodiscard]] bool TakeHyphenation(TokenCursor& cursor) {
  size_t ahead = 1;
  while (cursor.Peek(ahead) == '\r') ++ahead;
  if (cursor.Peek(ahead++) != '\n') return false;
  while (cursor.Peek(ahead) == '\r') ++ahead;
  if (!IsAsciiLetter(cursor.Peek(ahead))) return false;
  cursor.at += ahead;
  return true;
}

[[nodiscard]] bool TakeConnector(TokenCursor& cursor, Word& word) {
  const char connector = cursor.Peek();
  if (word.HasGroups() || (connector == '&' && CharRefLength(cursor))) return false;
  const TextChar next = PeekChar(cursor, 1);
  if (Suits(cursor.env, word, next)) {
    AppendConnector(cursor);
    return TakeJoined(cursor, word, next);
  }
  if (!word.IsAsciiLetters()) return false;
  return connector == '#' ? TakeTrailingHash(cursor) : connector == '-' && TakeHyphenation(cursor);
}

[[nodiscard]] bool TakeNext(TokenCursor& cursor, Word& word) {
  const TextChar next = PeekChar(cursor);
  if (next.IsAlnum()) return TakeAlnum(cursor, word, next);
  if (next.IsWide()) return TakeWideMark(cursor, word, next);
  switch (cursor.Peek()) {
    case ',': return TakeDigitGroup(cursor, word, next.length);
    case '.': return TakePoint(cursor, word, next);
    case ':': return TakeTimeForm(cursor, word);
    case '+': return TakeDoublePlus(cursor, word);
    case '%':
    case '?': return TakeWildcard(cursor, word);
    case '#':
    case '&':
    case '-':
    case '/':
    case '_': return TakeConnector(cursor, word);
    default: return false;
  }
}

}  // namespace

void TakeUnicodeWord(TokenCursor& cursor, TextChar first) {
  Word word = {.script = ScriptOf(first)};
  if (!IsWildcardByte(cursor.Peek())) {
    word.width = first.length;
    TakeAlnum(cursor, word, first);
  } else if (!HasInnerWildcards(cursor.env)) {
    AppendConnector(cursor);
  }
  while (!cursor.IsFull() && TakeNext(cursor, word)) {
  }
}

}  // namespace qmv
