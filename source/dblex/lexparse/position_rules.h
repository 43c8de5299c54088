// How tokens move the paragraph, sentence and word counters. The parse and the trace must count alike.
#pragma once

#include <zunkit/char_class.h>
#include <zunkit/text.h>

#include <string_view>

#include "foundation/characters.h"
#include "lexparse/term_chain.h"

namespace qmv {

// ESC '!' BS at the very start: only the marks written as '!' BS end this text's sentences.
constexpr std::string_view kTextMarker = "\x1B!\b";

[[nodiscard]] constexpr bool BeginsWithTextMarker(std::string_view text, uint16_t sign) {
  return sign >= kSignTextMarker && text.starts_with(kTextMarker);
}

[[nodiscard]] constexpr bool IsMultibyteLead(char byte, uint32_t charset) {
  return IsLeadByte(static_cast<uint8_t>(byte), charset);
}

// From sign 4 such a text takes one position, however long it is.
[[nodiscard]] inline bool IsWholeWideWord(const ZKS_LEXENV& env, const char* text) {
  return env.sign >= kSignUnicodeScanner &&
         (Z_IsAlphabet(text, env.charset, nullptr) || Z_IsDigital(text, env.charset, nullptr));
}

// The word positions of a text that begins with a multibyte character.
inline uint32_t WideTextWidth(const ZKS_LEXENV& env, const char* text) {
  return IsWholeWideWord(env, text) ? 1 : Z_NumerateStr(text, -1, kCountWords, env.charset);
}

// The same for a wide word or symbol, whose characters the early signs take for two bytes each.
inline uint32_t WideTokenWidth(const ZKS_LEXENV& env, const char* text) {
  // A token is cut from the unread text, so its length fits 32 bits.
  return env.sign < kSignUnicodeScanner ? static_cast<uint32_t>(std::strlen(text) / 2) : WideTextWidth(env, text);
}

[[nodiscard]] inline bool EndsSentence(const ZKS_LEXENV& env, const ZKS_TokenDesc& mark) {
  return (!env.marked || mark.markedBreakFlag) && !(env.commaKeepsSentence && mark.commaFlag);
}

inline void StartSentence(ZKS_LexPosition& at) {
  ++at.sentence;
  at.position = 0;
}

inline void StartParagraph(ZKS_LexPosition& at) {
  ++at.paragraph;
  at.position = 0;
  if (at.env->positionMode == kPositionParagraphSentence) at.sentence = 0;
}

// A counter that grows large spills into the paragraph, at a sentence's end so that no phrase is torn.
inline void PassSentenceMark(ZKS_LexPosition& at, const ZKS_TokenDesc& mark) {
  constexpr uint32_t kLongParagraph = 40960;
  const ZKS_LEXENV& env = *at.env;
  switch (EndsSentence(env, mark) ? env.positionMode : uint32_t{kPositionWord}) {
    case kPositionWord: ++at.position; break;
    case kPositionSentence: StartSentence(at); break;
    case kPositionParagraph:
      if (++at.position > kLongParagraph && env.sign >= kSignParagraphOverflow) StartParagraph(at);
      break;
    case kPositionParagraphSentence:
      StartSentence(at);
      if (at.sentence > env.sentenceLimit) StartParagraph(at);
      break;
  }
}

inline void PassParagraphBreak(ZKS_LexPosition& at) {
  const uint32_t mode = at.env->positionMode;
  if (mode == kPositionSentence) StartSentence(at);
  if (mode == kPositionParagraph || mode == kPositionParagraphSentence) StartParagraph(at);
}

}  // namespace qmv
