// The passes over a run: n-grams into a chain of their own, words into the real one, then the merging of the two.

#include "lexparse/segment/run_segmentation.h"

#include <zunkit/error.h>

#include <tuple>

#include "foundation/errors.h"
#include "kit/failure.h"
#include "lexman/dictionary_cache.h"
#include "lexparse/segment/ambiguity.h"
#include "lexparse/segment/longest_match.h"
#include "lexparse/segment/matching.h"
#include "lexparse/segment/ngrams.h"
#include "lexparse/segment/word_terms.h"

namespace qmv {
namespace {

// --- The two passes ---

void SegmentIntoGrams(const IdeographRun& run) {
  if (run.env.sign < kSignMaxMatch) return SegmentLongestMatch(run, nullptr, nullptr);
  EmitCharacterGrams(run);
}

void SegmentCJKRun(const IdeographRun& run) {
  const ZKS_LEXENV& env = run.env;
  if (!HasWordDictionary(env)) return SegmentIntoGrams(run);
  if (env.sign < kSignMaxMatch) return SegmentLongestMatch(run, env.segmentDict, env.customDict);
  // Two bytes at a time would find no words in UTF-8.
  if (run.early && env.charset == kCharsetUTF8) return;
  ForwardMaxMatch(run);
  ResolveAmbiguities(run);
  CollectRunWords(run);
  if (run.query) {
    EmitQueryTerms(run);
  } else {
    EmitIndexTerms(run);
  }
}

[[nodiscard]] bool WantsNgramPass(const ZKS_LEXENV& env) {
  if (env.ngramMode == kNgramsOnly || env.ngramMode == kNgramsAndWords) return true;
  return env.ngramMode != kNgramsNone && env.phraseMode < kParseQuery;
}

// Without the file of character pairs the parse goes on without n-grams, and the next run asks again. Any other failure
// (an empty list stands in for missing single characters) sets `failed`: else the run would lose its n-grams
// unreported.
[[nodiscard]] bool FetchNgramDictionaries(ZKS_LEXENV& env) {
  if (env.ngramFetched) return true;
  if (env.pairDict && !env.ngramPairDict) {
    env.ngramPairDict = GetPairDictionary(env.charset, false);
    if (!env.ngramPairDict) {
      if (Z_GetLastError() != kErrNoPairDictionary) env.failed = 1;
      return false;
    }
  }
  env.ngramSingleDict = GetSingleDictionary(env.charset);
  env.ngramFetched = env.ngramSingleDict != nullptr;
  if (!env.ngramFetched) env.failed = 1;
  return env.ngramFetched;
}

// Leaves the counters to the word pass, if there is one.
TermChain SegmentRunNgrams(ZKS_LexPosition& at, std::string_view text, ZKS_SegWorkBuf& work) {
  ZKS_LEXENV& env = *at.env;
  TermChain grams;
  if (!FetchNgramDictionaries(env)) return grams;
  env.ngramUsed = 1;
  const bool alone = env.ngramMode == kNgramsOnly;
  ZKS_LexPosition copy = at;
  // A query for words and n-grams only asks which of its words are among the n-grams of an index.
  const bool query = env.phraseMode < kParseIndex || (env.phraseMode > kParseIndex && alone);
  SegmentIntoGrams({text, alone ? at : copy, grams, work, query, env, env.ngramPairDict, env.ngramSingleDict});
  return grams;
}

// --- Merging ---

[[nodiscard]] ZKS_LexTermNode* TermAfter(const TermChain& chain, const ZKS_LexTermNode* before) {
  return before ? before->next : chain.head;
}

std::strong_ordering CompareTerms(const ZKS_LEXTERM& a, const ZKS_LEXTERM& b) {
  const auto order = std::tie(a.paragraph, a.sentence, a.position) <=> std::tie(b.paragraph, b.sentence, b.position);
  return order != 0 ? order : std::strcmp(a.text, b.text) <=> 0;
}

// How the next word stands to the next gram, of which one may be missing: it then comes after the other.
std::strong_ordering CompareHeads(const ZKS_LexTermNode* word, const ZKS_LexTermNode* gram) {
  if (!gram) return std::strong_ordering::less;
  return word ? CompareTerms(*word, *gram) : std::strong_ordering::greater;
}

// The words up to `before`, and the grams taken out of `grams`, are merged.
struct NgramMerge {
  const ZKS_LEXENV& env;
  TermChain& chain;
  TermChain& grams;
  ZKS_LexTermNode* before;
  bool keepsWords;
  bool keepsGrams;
};

// A word that comes before every gram left: kept, or dropped where only n-grams are wanted.
void PassWordAlone(NgramMerge& merge, ZKS_LexTermNode* word) {
  if (merge.keepsWords) {
    merge.before = word;
    return;
  }
  UnlinkTerm(merge.chain, word);
  ReleaseTermNode(merge.env, word);
}

// A gram that comes before the next word, or (`isWord`) equals it, which is then marked as found by both. A gram that
// the n-gram pass dropped counts for nothing.
void PassGram(NgramMerge& merge, ZKS_LexTermNode* gram, ZKS_LexTermNode* word, bool isWord) {
  UnlinkTerm(merge.grams, gram);
  const bool counts = gram->origin != kOriginDropped;
  if (counts && !isWord && merge.keepsGrams) {
    gram->origin = kOriginNgrams;
    LinkTermAfter(merge.chain, merge.before, gram);
    merge.before = gram;
    return;
  }
  if (counts && isWord) {
    word->origin = kOriginBoth;
    merge.before = word;
  }
  ReleaseTermNode(merge.env, gram);
}

// Merges `grams` with the words after `before`. A term that both have is always kept, once.
void MergeNgramTerms(const ZKS_LEXENV& env, TermChain& chain, ZKS_LexTermNode* before, TermChain& grams) {
  const bool keepsWords = env.phraseMode >= kParseIndex;
  const bool keepsGrams = env.phraseMode < kParseQuery || env.ngramMode == kNgramsOnly;
  NgramMerge merge = {env, chain, grams, before, keepsWords, keepsGrams};
  for (;;) {
    ZKS_LexTermNode* word = TermAfter(chain, merge.before);
    ZKS_LexTermNode* gram = grams.head;
    if (!word && !gram) return;
    const std::strong_ordering order = CompareHeads(word, gram);
    if (word && order < 0) {
      PassWordAlone(merge, word);
    } else {
      PassGram(merge, gram, word, order == 0);
    }
  }
}

// --- Offsets ---

// Where the run's next character is in the source, past whatever the scanner left out of the run.
size_t FindInSource(std::string_view source, size_t offset, std::string_view character, uint32_t charset) {
  constexpr size_t kSurrogatePairBytes = 6;  // the run has it as one character of four bytes
  while (offset < source.size() && !source.substr(offset).starts_with(character)) {
    const size_t length = CharLength(source.substr(offset), charset);
    if (length == kSurrogatePairBytes) break;
    offset += length;
  }
  return offset;
}

// Gives each term the offset of the character whose word position it has, when the first character has `position`.
void SetRunTermOffsets(const ZKS_LEXENV& env, ZKS_LexTermNode* term, std::string_view run, uint32_t position,
                       uint32_t base, uint32_t lead) {
  const std::string_view source(env.cursor, env.remaining);
  for (size_t offset = lead; term && !run.empty(); ++position) {
    const std::string_view character = TakeChar(run, env.charset);
    offset = FindInSource(source, offset, character, env.charset);
    if (offset >= source.size()) return;
    for (; term && term->position <= position; term = term->next) term->offset = base + static_cast<uint32_t>(offset);
    if (character.size() == 1) return;  // what is left of a character that lost its odd byte
    offset += CharLength(source.substr(offset), env.charset);
  }
}

}  // namespace

[[nodiscard]] bool SegmentRun(ZKS_LexPosition& at, std::string_view run, TermChain& chain, ZKS_SegWorkBuf& work,
                              uint32_t base, uint32_t lead) {
  ZKS_LEXENV& env = *at.env;
  ZKS_LexTermNode* const before = chain.tail;
  const uint32_t position = at.position;
  const bool done = Guarded(false, [&] {
    TermChain grams = WantsNgramPass(env) ? SegmentRunNgrams(at, run, work) : TermChain{};
    if (env.failed) return false;
    if (env.ngramMode != kNgramsOnly) SegmentCJKRun({run, at, chain, work, env.phraseMode > kParseIndex});
    if (grams.head) MergeNgramTerms(env, chain, before, grams);
    return true;
  });
  if (!done) env.failed = 1;
  if (env.failed) return false;
  if (env.wantOffsets) SetRunTermOffsets(env, TermAfter(chain, before), run, position, base, lead);
  return true;
}

}  // namespace qmv
