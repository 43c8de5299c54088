// One pass over a run of ideographs: its text, how it is stepped through, and where its terms go.
//
// Signs 1 to 4 and the signs from 5 on share their segmenter. Indexes on disk hold what each generation made, so every
// place where they differ asks `early`, and says why.
#pragma once

#include <string_view>

#include "foundation/characters.h"
#include "lexparse/segment/word_search.h"
#include "lexparse/segment/work_buffer.h"
#include "lexparse/term_chain.h"

namespace qmv {

// No term is longer than this, whatever the sign.
constexpr uint32_t kMaxWordBytes = kTermTextSize - 1;

struct IdeographRun {
  static constexpr uint32_t kEarlyCharBytes = 2;

  std::string_view text;  // a NUL follows
  ZKS_LexPosition& at;
  TermChain& chain;
  ZKS_SegWorkBuf& work;
  bool query;
  ZKS_LEXENV& env = *at.env;
  const ZKS_LexWordList* pairs = env.pairDict;
  const ZKS_LexWordList* singles = env.singleDict;
  bool early = env.sign < kSignLattice;

  uint32_t size() const { return static_cast<uint32_t>(text.size()); }
  std::string_view Text(RunSpan span) const { return {text.data() + span.begin, span.length()}; }

  // Where the character at `offset` ends; `limit` at most. The early signs take any two bytes for a character.
  uint32_t CharEnd(uint32_t offset, uint32_t limit) const {
    if (offset >= limit) return limit;
    if (early) return std::min(offset + kEarlyCharBytes, limit);
    return offset + Z_CharLength(text.data() + offset, limit - offset, env.charset);
  }
  uint32_t CharEnd(uint32_t offset) const { return CharEnd(offset, size()); }

  uint32_t CountChars(RunSpan span) const {
    if (early) return span.length() / kEarlyCharBytes;
    uint32_t count = 0;
    for (uint32_t offset = span.begin; offset < span.end; offset = CharEnd(offset, span.end)) ++count;
    return count;
  }

  // A query's word that begins with a wildcard is never a stop word.
  [[nodiscard]] bool IsRunStopWord(std::string_view word) const {
    if (query && (word.starts_with('%') || word.starts_with('?'))) return false;
    return FindSortedWord(env.stopDict, word);
  }

  // Appends a term `shift` characters from the word position. Null when a limit forbids it or memory has failed.
  ZKS_LexTermNode* Emit(RunSpan span, int32_t shift = 0, uint8_t kind = kTermSegmented) const {
    const uint32_t position = at.position + shift;
    if (!at.WithinLimits() || position > env.positionLimit || env.failed) return nullptr;
    ZKS_LexTermNode* node = NewTermNode(at, Text(span), kind);
    if (!node) return nullptr;
    node->position = position;
    return AppendTermNode(at, node, chain) ? node : nullptr;
  }
};

}  // namespace qmv
