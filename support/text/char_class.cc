// Character classes.

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <zunkit/char_class.h>

#include "kit/ascii.h"
#include "text/characters.h"

using namespace qmv;

namespace {

constexpr int32_t kFirstCommonHan = 0x4E00, kLastCommonHan = 0x9FFF;
// Adding this base keeps an ICU code, which is a small number, from being taken for one of the
// kScript values.
constexpr uint32_t kOtherScripts = 0x10000;  // plus ICU's code of the script
constexpr int32_t kWideComma = U'，', kSmallComma = U'﹐', kWidePoint = U'．', kSmallPoint = U'﹒';

struct Script {
  UScriptCode icuCode;
  uint32_t code;
};

// In the order in which they claim a letter that several scripts share.
constexpr Script kScripts[] = {
    {USCRIPT_LATIN, kScriptLatin},
    {USCRIPT_CYRILLIC, kScriptCyrillic},
    {USCRIPT_GREEK, kScriptGreek},
    {USCRIPT_ARABIC, kScriptArabic},
    {USCRIPT_TIBETAN, kScriptTibetan},
    {USCRIPT_MONGOLIAN, kScriptMongolian},
    {USCRIPT_KATAKANA, kOtherScripts + USCRIPT_KATAKANA},
};

UScriptCode OwnScript(int32_t codePoint) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(codePoint, &status);
}

// Vowel marks and length marks belong to no script of their own; they go with the one that uses them, and the common
// accents with Latin.
uint32_t ScriptOf(int32_t codePoint) {
  // kScriptGreek serves as a code point here: what lies below it is Latin without asking ICU.
  if (codePoint < kScriptGreek) return kScriptLatin;
  const UScriptCode own = OwnScript(codePoint);
  const bool isShared = own == USCRIPT_COMMON || own == USCRIPT_INHERITED;
  for (const Script& script : kScripts) {
    // A shared code point is matched by its script extensions, so the order of kScripts decides;
    // another must have exactly the script of the row. The long vowel mark U+30FC is common to
    // hiragana and katakana and comes out as kOtherScripts + USCRIPT_KATAKANA.
    if (isShared ? uscript_hasScript(codePoint, script.icuCode) : own == script.icuCode) return script.code;
  }
  return isShared ? uint32_t{kScriptLatin} : kOtherScripts + own;
}

uint32_t MarkOf(int32_t codePoint) {
  switch (codePoint) {
    case U'。': return '.';
    case kSmallComma: return ',';
    case U'﹗': return '!';
    case U'﹔': return ';';
    case U'﹖': return '?';
    // Without this case NarrowForm would turn U+FF0E into 0x2E, the ASCII point, and a decimal
    // point would look like the end of a sentence.
    case kWidePoint: return 0;  // It belongs to numbers and ends no sentence.
    // ASCII marks stand for themselves and full-width ones lose their shift: U+FF0C - 0xFEE0 =
    // 0x2C, a comma. A mark with no ASCII form gives 0.
    default: return codePoint < kAsciiEnd ? codePoint : NarrowForm(codePoint);
  }
}

// The tests run from the cheapest and most specific to the general ones, and the first that holds
// decides, so their order matters.
int ClassOf(int32_t codePoint) {
  if (codePoint >= kFirstCommonHan && codePoint <= kLastCommonHan) return kCharIdeograph;
  if (codePoint == kNoCodePoint) return kCharOther;
  // Catches ideographs outside the common block, such as U+3400. It must precede the category
  // test, which would make the repetition mark U+3005 a letter.
  if (codePoint >= kAsciiEnd && OwnScript(codePoint) == USCRIPT_HAN) return kCharIdeograph;
  const uint32_t category = U_GET_GC_MASK(codePoint);
  // Combining marks count as letters, so an accent or vowel sign does not split the word it stands
  // in.
  if (category & (U_GC_L_MASK | U_GC_M_MASK)) return kCharAlphabet;
  if (category & U_GC_ND_MASK) return kCharDigital;
  if (category & (U_GC_P_MASK | U_GC_S_MASK)) return kCharPunct;
  // Tab and newline are control characters by category and are recognised only here. Numbers that
  // are not decimal digits, such as U+00BD, end up as kCharOther.
  return u_isUWhiteSpace(codePoint) ? kCharBlank : kCharOther;
}

[[nodiscard]] int32_t FirstCodePoint(const char* text, uint32_t charset) {
  return CodePointOf(FirstCharacter(text, charset), charset);
}

// The meaning of the detail depends on the class: a script for letters and digits, an ASCII mark
// for punctuation, 0 for the rest.
uint32_t DetailOf(int32_t codePoint, int charClass) {
  if (charClass == kCharAlphabet || charClass == kCharDigital) return ScriptOf(codePoint);
  return charClass == kCharPunct ? MarkOf(codePoint) : 0;
}

// Leaves `*detail` alone unless the class is the wanted one.
[[nodiscard]] bool HasClass(const char* text, uint32_t charset, int wanted, uint32_t* detail) {
  const int32_t codePoint = FirstCodePoint(text, charset);
  if (ClassOf(codePoint) != wanted) return false;
  if (detail) *detail = DetailOf(codePoint, wanted);
  return true;
}

[[nodiscard]] bool IsWidePoint(int32_t codePoint) { return codePoint == kWidePoint || codePoint == kSmallPoint; }

}  // namespace

Z_NODISCARD int Z_ClassifyChar(const char* text, uint32_t charset, uint32_t* detail) {
  const int32_t codePoint = FirstCodePoint(text, charset);
  const int charClass = ClassOf(codePoint);
  if (detail) *detail = DetailOf(codePoint, charClass);
  return charClass;
}

Z_NODISCARD int Z_IsIdeograph(const char* text, uint32_t charset) {
  return HasClass(text, charset, kCharIdeograph, nullptr);
}

Z_NODISCARD int Z_IsAlphabet(const char* text, uint32_t charset, uint32_t* script) {
  return HasClass(text, charset, kCharAlphabet, script);
}

Z_NODISCARD int Z_IsDigital(const char* text, uint32_t charset, uint32_t* script) {
  return HasClass(text, charset, kCharDigital, script);
}

Z_NODISCARD int Z_IsPunct(const char* text, uint32_t charset, uint32_t* mark) {
  return HasClass(text, charset, kCharPunct, mark);
}

Z_NODISCARD int Z_IsBlank(const char* text, uint32_t charset) { return HasClass(text, charset, kCharBlank, nullptr); }

Z_NODISCARD int Z_IsDigitComma(const char* text, uint32_t charset) {
  const int32_t codePoint = FirstCodePoint(text, charset);
  // Only the wide and small forms count; the ASCII comma gives 0.
  return codePoint == kWideComma || codePoint == kSmallComma;
}

Z_NODISCARD int Z_IsDigitDot(const char* text, uint32_t charset) { return IsWidePoint(FirstCodePoint(text, charset)); }

Z_NODISCARD int Z_IsNumberStr(const char* text, int32_t length, uint32_t charset) {
  // The length is tested before the first byte is read, since an empty text need not have one. A
  // negative length goes on and means "up to the NUL".
  if (length == 0 || IsAsciiLetter(*text)) return 0;  // Asked of every word of a text, and most are like this.
  bool hasDigit = false, hasPoint = false;
  for (std::string_view rest = BoundedText(text, length); !rest.empty();) {
    const int32_t codePoint = CodePointOf(TakeCharacter(rest, charset), charset);
    if (codePoint == '.' || IsWidePoint(codePoint)) {
      // One point is allowed at any place, so "3.5", ".5" and "3." pass and "1.2.3" does not.
      if (hasPoint) return 0;
      hasPoint = true;
    } else {
      // Signs, commas and exponents are refused, so "-1" and "1,000" are not numbers. The ASCII
      // test comes first to spare common digits the ICU lookup.
      if (!IsAsciiDigit(codePoint) && ClassOf(codePoint) != kCharDigital) return 0;
      hasDigit = true;
    }
  }
  // A lone point gets this far and is refused for want of a digit.
  return hasDigit;
}

Z_NODISCARD int Z_IsNormalStr(const char* text, int32_t length, uint32_t charset) {
  std::string_view rest = BoundedText(text, length);
  if (rest.empty()) return 0;
  while (!rest.empty()) {
    const int32_t codePoint = CodePointOf(TakeCharacter(rest, charset), charset);
    // A malformed or unassigned character does not disqualify the text. It has to be skipped
    // before the tests below, which expect a real code point.
    if (codePoint == kNoCodePoint) continue;
    if (u_isUWhiteSpace(codePoint) || u_charType(codePoint) == U_CONTROL_CHAR) return 0;
    // Of the ASCII punctuation only these four marks are accepted, so "report_v1.2" is normal;
    // punctuation outside ASCII is not tested.
    if (IsAsciiPunct(codePoint) && !std::strchr("_-.:", codePoint)) return 0;
  }
  return 1;
}
