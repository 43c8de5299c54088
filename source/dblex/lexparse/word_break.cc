// Walking a text piece by piece, to wrap lines or to move a caret: ideographs by dictionary words, the rest by tokens.

#include <zunkit/char_class.h>

#include <span>

#include "kit/failure.h"
#include "lexparse/environment.h"
#include "lexparse/parse.h"
#include "lexparse/scan/scanner.h"
#include "lexparse/segment/word_search.h"

namespace qmv {
namespace {

constexpr size_t kMaxWordStarts = 640;
constexpr size_t kMaxBreakWord = 63;

struct Piece {
  uint32_t length = 0;
  bool isWord = false;
};

// The bytes of the ideograph that `text` begins with; 0 for anything else.
uint32_t IdeographLength(std::string_view text, uint32_t charset) {
  const uint32_t length = text.empty() ? 0 : Z_CharLength(text.data(), text.size(), charset);
  return length > 1 && Z_IsIdeograph(text.data(), charset) ? length : 0;
}

// Blanks do not end a run of ideographs, or even a word in it.
std::string_view SkipBlanks(std::string_view text, uint32_t charset) {
  while (!text.empty()) {
    const uint32_t length = Z_CharLength(text.data(), text.size(), charset);
    if (!(length > 1 ? Z_IsBlank(text.data(), charset) : IsAsciiSpace(text[0]))) break;
    text.remove_prefix(length);
  }
  return text;
}

// The bytes of `text` up to the end of the longest word of two or more characters that it begins with; 0 without one.
size_t LongestWordSpan(std::string_view text, const ZKS_LexDictionary& dictionary, uint32_t charset) {
  char word[kMaxBreakWord + 1];
  size_t wordLength = 0, span = 0;
  std::span<const RankedEntry> entries;
  for (std::string_view rest = text;; rest = SkipBlanks(rest, charset)) {
    const uint32_t length = IdeographLength(rest, charset);
    if (length == 0 || wordLength + length > kMaxBreakWord) return span;
    const bool isFirst = wordLength == 0;
    wordLength += rest.copy(word + wordLength, length);
    word[wordLength] = '\0';
    rest.remove_prefix(length);
    if (isFirst) entries = EntriesAt(&dictionary, &ZKS_LexDictionary::rankedEntries, word);
    if (!NarrowToPrefix(entries, {word, wordLength})) return span;
    if (!isFirst && FirstIsWhole(entries, wordLength)) span = text.size() - rest.size();
  }
}

// Up to the end of the first dictionary word, so the ideographs before it ride along.
uint32_t CutIdeographs(const ZKS_LEXENV& env) {
  const ZKS_LexDictionary* dictionary = env.segmentDict;
  std::string_view rest = UnreadText(env);
  if (!dictionary || dictionary->rankedEntries.empty()) return IdeographLength(rest, env.charset);
  for (size_t starts = 0; starts < kMaxWordStarts; ++starts) {
    const uint32_t length = IdeographLength(rest, env.charset);
    if (length == 0) break;
    if (const size_t span = LongestWordSpan(rest, *dictionary, env.charset)) {
      return static_cast<uint32_t>(env.remaining - rest.size() + span);  // Within the unread text, as `rest` is.
    }
    rest = SkipBlanks(rest.substr(length), env.charset);
  }
  return static_cast<uint32_t>(env.remaining - rest.size());
}

Piece CutToken(ZKS_LEXENV& env) {
  ZKS_TokenDesc token;
  char text[kTokenBufferSize];
  const uint32_t length = ScanToken(token, text, env);
  if (token.type == kTokenEnd) return {};
  const bool isWord = token.type == kTokenNone || token.type == kTokenWord || token.type == kTokenSymbol ||
                      token.type == kTokenIdeographs || token.type == kTokenWideWord;
  return {std::max(token.skipped + length, 1u), isWord};
}

Piece CutPiece(ZKS_LEXENV& env) {
  if (!env.segmentDict && env.sign == 0) {
    env.sign = kLexicalSignCurrent;
    if (env.charset) env.segmentDict = GetSegmentDictionary(0, kNeverRecheck, env.charset);
  }
  const uint32_t space = MoveCursor(env, LeadingSpace(UnreadText(env)));
  if (env.remaining == 0 || env.charset == kCharsetNone) return {};
  Piece piece = IdeographLength(UnreadText(env), env.charset) ? Piece{CutIdeographs(env), true} : CutToken(env);
  if (piece.length) piece.length = space + MoveCursor(env, piece.length);
  return piece;
}

}  // namespace
}  // namespace qmv

ZKF_NODISCARD uint32_t ZKF_LexicalWordBreak(ZKS_LEXENV* env, int* isWord) {
  if (isWord) *isWord = 0;
  if (!env) return qmv::RefuseCall(qmv::LexicalCall::kWordBreak, 0U);
  const qmv::Piece piece = qmv::Guarded(qmv::Piece{}, [&] { return qmv::CutPiece(*env); });
  if (isWord) *isWord = piece.isWord;
  return piece.length;
}
