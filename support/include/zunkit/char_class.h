// Character classes and case. These decide index terms, so they come from Unicode's tables and never from the C locale.
// The class tests look at the first character only, ASCII included; it is whole, or the text ends in a NUL.
#pragma once

#include <zunkit/base.h>
#include <zunkit/charset.h>

Z_BEGIN_DECLS

// The script of a letter or digit. Latin includes the full-width forms and the common accents; every script not named
// here has a code of its own.
enum {
  kScriptLatin = 0,
  kScriptGreek = 0x370,
  kScriptCyrillic = 0x400,
  kScriptArabic = 0x600,
  kScriptTibetan = 0xF00,
  kScriptMongolian = 0x1800,
};

enum { kCharOther, kCharIdeograph, kCharAlphabet, kCharDigital, kCharPunct, kCharBlank };

// The one class that the character has. `*detail` (may be null) gets the script of a letter or digit, or the ASCII
// mark that punctuation stands for.
Z_NODISCARD Z_API int Z_ClassifyChar(const char* text, uint32_t charset, uint32_t* detail);

// All Han characters.
Z_NODISCARD Z_API int Z_IsIdeograph(const char* text, uint32_t charset);
// Letters and combining marks, never ideographs. `script` may be null.
Z_NODISCARD Z_API int Z_IsAlphabet(const char* text, uint32_t charset, uint32_t* script);
// Decimal digits, not Chinese numerals.
Z_NODISCARD Z_API int Z_IsDigital(const char* text, uint32_t charset, uint32_t* script);
// Punctuation and symbols. `*mark` (may be null) gets the ASCII mark it stands for, or 0. Among wide marks '.' is only
// 。, ',' is ，﹐, '!' is ！﹗, ';' is ；﹔ and '?' is ？﹖.
Z_NODISCARD Z_API int Z_IsPunct(const char* text, uint32_t charset, uint32_t* mark);
// White space, U+3000 included.
Z_NODISCARD Z_API int Z_IsBlank(const char* text, uint32_t charset);
// The wide separators of numbers: ，﹐ and ．﹒.
Z_NODISCARD Z_API int Z_IsDigitComma(const char* text, uint32_t charset);
Z_NODISCARD Z_API int Z_IsDigitDot(const char* text, uint32_t charset);

// The tests of whole texts are false for an empty one.

// Digits of any width with at most one point.
Z_NODISCARD Z_API int Z_IsNumberStr(const char* text, int32_t length, uint32_t charset);
// No blanks or controls, and no ASCII punctuation but "_-.:".
Z_NODISCARD Z_API int Z_IsNormalStr(const char* text, int32_t length, uint32_t charset);

// Change case in place, up to the NUL or `length` bytes, and return the new length. The text may get shorter (and then
// gets a NUL); a character that would get longer is left.
Z_API int32_t Z_ToLowerStr(char* text, int32_t length, uint32_t charset);
Z_API int32_t Z_ToUpperStr(char* text, int32_t length, uint32_t charset);
// The lower-case code point of the first character, -1 when it has none; `*length` gets the *source* bytes.
Z_NODISCARD Z_API int32_t Z_ToLowerUnicode(const char* text, uint32_t charset, uint32_t* length);
// Compares as ZSTRNCMP would the lower-cased texts, over at most `length` bytes of each.
Z_NODISCARD Z_API int Z_CompareCaseStr(const char* text, const char* other, int32_t length, uint32_t charset);

Z_END_DECLS
