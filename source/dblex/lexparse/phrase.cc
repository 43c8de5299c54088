// Parsing the phrase of a query.
//
// The scanners below sign 4 know no escapes. So the backslashes are taken out before the parse, and a term that began
// with an escaped character gets its backslash back afterwards.

#include <zunkit/charset.h>

#include <span>
#include <string>
#include <vector>

#include "kit/ascii.h"
#include "kit/failure.h"
#include "lexparse/column_text.h"
#include "lexparse/parse.h"

namespace qmv {
namespace {

constexpr char kEscape = '\\';

[[nodiscard]] constexpr bool IsEscapable(char byte) { return byte == '%' || byte == '?' || byte == kEscape; }

// One of the escapable characters, at its offset in the phrase without escapes.
struct Occurrence {
  uint32_t offset;
  char character;
  bool escaped;
};

struct UnescapedPhrase {
  std::string text;
  std::vector<Occurrence> occurrences;
};

UnescapedPhrase RemoveEscapes(const char* phrase, uint32_t charset) {
  UnescapedPhrase plain;
  for (uint32_t length; *phrase; phrase += length) {
    const bool escaped = *phrase == kEscape && IsEscapable(phrase[1]);
    if (escaped) ++phrase;
    if (IsEscapable(*phrase)) plain.occurrences.push_back({static_cast<uint32_t>(plain.text.size()), *phrase, escaped});
    length = Z_CharLength(phrase, SIZE_MAX, charset);
    plain.text.append(phrase, length);
  }
  return plain;
}

// Pairs the escapable characters of `text` with the first occurrences of theirs in `ahead` that lie at `node`'s word
// or behind it, and takes those from `ahead`. Whether the text begins with an escaped character.
[[nodiscard]] bool PairOccurrences(const char* text, const ZKS_LexTermNode* node, std::span<const Occurrence>& ahead,
                                   uint32_t charset) {
  bool beginsEscaped = false;
  for (const char* at = text; *at; at += Z_CharLength(at, SIZE_MAX, charset)) {
    if (!IsEscapable(*at)) continue;
    const auto own = std::ranges::find_if(
        ahead, [&](const Occurrence& each) { return each.character == *at && (!node || each.offset >= node->offset); });
    if (own == ahead.end()) continue;
    beginsEscaped |= at == text && own->escaped;
    ahead = {own + 1, ahead.end()};
  }
  return beginsEscaped;
}

// Pairs the escapable characters of the records with their occurrences, in order. `node` is the first record's, or
// null: its offset steps over the occurrences in words that the parse has dropped or cut.
void RestoreEscapes(ZKS_LEXRESULT& result, const ZKS_LexTermNode* node, std::span<const Occurrence> ahead,
                    uint32_t charset) {
  for (ZKS_LEXTERM& term : std::span(result.terms, size_t(result.count))) {
    if (node && std::strcmp(node->text, term.text) != 0) node = nullptr;  // The plug-in has rewritten the records.
    const bool beginsEscaped = PairOccurrences(term.text, node, ahead, charset);
    if (beginsEscaped) SetFieldText(term.text, std::string{kEscape, term.text[0]});
    if (node) node = node->next;
  }
}

[[nodiscard]] bool ParsePhraseText(ZKS_LEXENV& env, std::string_view text, const ZKS_ColumnDict* column,
                                   bool wantOffsets, TermChain& terms, ZKS_LEXRESULT& result) {
  const ColumnText aimed(env, text, column);
  env.positionMode = kPositionWord;
  env.wantOffsets = wantOffsets;
  return ParseIntoRecords(env, terms, result, nullptr);
}

[[nodiscard]] bool ParsePhrase(ZKS_LEXENV& env, const char* phrase, const ZKS_ColumnDict* column,
                               ZKS_LEXRESULT& result) {
  TermChain terms;
  if (env.sign >= kSignUnicodeScanner || !env.wildcardEscape) {
    return ParsePhraseText(env, phrase, column, false, terms, result);
  }
  const UnescapedPhrase plain = RemoveEscapes(phrase, env.charset);
  if (!ParsePhraseText(env, plain.text, column, true, terms, result)) return false;
  RestoreEscapes(result, terms.head, plain.occurrences, env.charset);
  if (env.phraseMode == kParseIndex) {
    for (int32_t index = 0; index < result.count; ++index) result.terms[index].offset = 0;
  }
  return true;
}

}  // namespace
}  // namespace qmv

ZKF_NODISCARD int ZKF_LexicalPhrase(ZKS_LEXENV* env, const char* text, const ZKS_ColumnDict* column,
                                    ZKS_LEXRESULT* result) {
  using namespace qmv;
  if (result) *result = {};
  if (!env || !text) return RefuseCall(LexicalCall::kPhrase, 0);
  // Without a result the call only tells whether the phrase can be parsed.
  ZKS_LEXRESULT unwanted = {};
  ZKS_LEXRESULT& terms = result ? *result : unwanted;
  const bool parsed = Guarded(false, [&] { return ParsePhrase(*env, text, column, terms); });
  ZKF_LexicalResultFree(&unwanted, nullptr);
  if (parsed) return 1;
  ReportParseFailure(text);
  return 0;
}
