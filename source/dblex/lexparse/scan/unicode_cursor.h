// What the two halves of the Unicode-class scanner share: unicode_scanner.cc finds a token, unicode_word.cc follows a
// word to its end.
#pragma once

#include "lexparse/scan/scan_signs.h"
#include "lexparse/scan/text_char.h"
#include "lexparse/scan/token_cursor.h"

namespace qmv {

// The character `ahead` bytes on. The early signs know the letters and digits of five scripts only.
inline TextChar PeekChar(const TokenCursor& cursor, size_t ahead = 0) {
  if (ahead >= cursor.Left()) return {};
  TextChar character = ReadTextChar(cursor.at + ahead, cursor.end, cursor.env.charset);
  if (cursor.env.sign < kSignAllScripts && character.IsAlnum()) {
    const uint32_t script = character.detail;
    const bool isKnown = script == kScriptLatin || script == kScriptCyrillic || script == kScriptArabic ||
                         script == kScriptTibetan || script == kScriptMongolian;
    if (!isKnown) character.kind = kCharOther;
  }
  return character;
}

// Appends the next character. A surrogate pair of six bytes becomes the four bytes of its character.
inline void TakeChar(TokenCursor& cursor, TextChar character) {
  constexpr uint32_t kSurrogatePairLength = 6;
  if (character.length != kSurrogatePairLength || cursor.env.rawUtf8) return cursor.Take(character.length);
  cursor.length += Z_UnicodeToUTF8(Z_UTF8ToUnicode(cursor.at, nullptr), cursor.text + cursor.length);
  cursor.at += kSurrogatePairLength;
}

// The bytes of the character reference that begins with the next byte, an '&'; 0 when there is none.
uint32_t CharRefLength(const TokenCursor& cursor);

// Takes the word that begins at the cursor, with `first` or with the wildcards before it.
void TakeUnicodeWord(TokenCursor& cursor, TextChar first);

}  // namespace qmv
