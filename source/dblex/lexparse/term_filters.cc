// The number filter, the stop pass and the custom-only filter.

#include "lexparse/term_filters.h"

#include <span>
#include <utility>

#include "kit/ascii.h"
#include "lexparse/position_rules.h"
#include "lexparse/scan/connector_split.h"
#include "lexparse/scan/split_parts.h"

namespace qmv {
namespace {

// --- Word lists ---

using Words = std::span<const char* const>;

template <bool kIgnoreCase>
int CompareWords(const char* word, const char* other) {
  const auto fold = [](char byte) { return static_cast<uint8_t>(kIgnoreCase ? AsciiLower(byte) : byte); };
  for (; *word && fold(*word) == fold(*other); ++word) ++other;
  return fold(*word) - fold(*other);
}

// Lists are sorted with regard to case, so a search that ignores it can miss. Which words it finds is part of the
// index format, and depends on these very midpoints.
template <bool kIgnoreCase>
[[nodiscard]] bool BisectWords(Words words, const char* word) {
  for (ptrdiff_t low = 0, high = std::ssize(words) - 1; low <= high;) {
    const ptrdiff_t middle = (low + high) / 2;
    const int order = CompareWords<kIgnoreCase>(word, words[middle]);
    if (order == 0) return true;
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return false;
}

[[nodiscard]] bool IsListedWord(const ZKS_LEXENV& env, const char* word, Words words, int32_t lastUpper) {
  if (env.keepCase || !IsAsciiLetter(*word)) return BisectWords<false>(words, word);
  if (env.sign >= kSignCaseBlindStopWords ? BisectWords<true>(words, word) : BisectWords<false>(words, word))
    return true;
  return IsAsciiLower(*word) && BisectWords<true>(words.first(lastUpper + 1), word);
}

// --- The stop pass ---

[[nodiscard]] bool IsLonePunct(const char* text) { return IsAsciiPunct(text[0]) && !text[1]; }

// Asked of every term, so without branches: words and marks alternate in no pattern that a processor could learn.
[[nodiscard]] bool IsLoneLetter(const ZKS_LexTermNode& node) {
  return ((node.kind ^ kTermWord) | node.connector | node.text[1]) == 0;
}

[[nodiscard]] bool InSameSentence(const ZKS_LEXTERM& term, const ZKS_LEXTERM& other) {
  return term.paragraph == other.paragraph && term.sentence == other.sentence;
}

class StopPass {
 public:
  StopPass(ZKS_LEXENV& env, TermChain& chain)
      : env_(env),
        chain_(chain),
        dropsStrandedChars_(env.phraseMode && !env.lexicalFlag && (env.ngramUsed || !HasWordDictionary(env))),
        keepsPlainTerms_(StopPassKeepsPlainTerms(env)) {}

  [[nodiscard]] bool Run() {
    for (ZKS_LexTermNode* node = chain_.head; node && !env_.failed;) {
      ZKS_LexTermNode* const next = node->next;
      if (IsKeptAsItIs(*node)) {
        afterRemoval_ = false;
        node = next;
        continue;
      }
      const bool spared = std::exchange(sparesNext_, false);
      if (!ApplyShift(*node)) {
        UnlinkTerm(chain_, node);
      } else {
        afterRemoval_ = !spared && !Admit(*node);
        if (afterRemoval_) UnlinkTerm(chain_, node);
      }
      node = next;
    }
    return !env_.failed;
  }

 private:
  // Moves the node past the pieces that splits have put into its sentence. False when that takes it over the limit.
  [[nodiscard]] bool ApplyShift(ZKS_LexTermNode& node) {
    if (shift_ == 0) return true;
    if (!InSameSentence(node, *lastSplit_)) {
      shift_ = 0;
      return true;
    }
    const uint64_t position = uint64_t{node.position} + shift_;
    node.position = static_cast<uint32_t>(position);
    return position <= env_.positionLimit;
  }

  // Most terms meet no rule: without stop lists, marks to blank or a query's rules, a whole term that is not one
  // letter, in a sentence that no split has shifted, stays as it is. Admit would keep it too, only slower.
  [[nodiscard]] bool IsKeptAsItIs(const ZKS_LexTermNode& node) const {
    const bool isWhole = node.split || (!node.connector && !IsLoneLetter(node));
    return keepsPlainTerms_ && shift_ == 0 && !sparesNext_ && node.origin != kOriginDropped && node.text[0] && isWhole;
  }

  // Whether the node stays.
  [[nodiscard]] bool Admit(ZKS_LexTermNode& node) {
    const char first = node.text[0];
    if (env_.phraseMode && !node.connector && (first == '%' || first == '?')) return true;
    if (node.origin == kOriginDropped || !first || (env_.blankPunct && IsLonePunct(node.text))) return false;
    if (node.split) return true;
    if (IsLoneLetter(node) && TouchesWideTerm(node)) return true;

    const std::string_view pieces = SplitWord(node);
    if (IsStopped(node.text)) {
      if (!afterRemoval_ && node.prev && IsStrandedChar(*node.prev)) UnlinkTerm(chain_, node.prev);
      return false;
    }
    if (pieces.empty()) return !(afterRemoval_ && IsStrandedChar(node));
    ReplaceByPieces(node, pieces);
    return true;
  }

  [[nodiscard]] bool IsStopped(const char* word) const {
    return IsStopWord(env_, word, env_.stopDict) || IsStopWord(env_, word, env_.stopDict2);
  }

  // One letter that is written against a wide term, as in "A股", is no stop word; a term after it is spared with it.
  [[nodiscard]] bool TouchesWideTerm(const ZKS_LexTermNode& letter) {
    const auto isWideNeighbour = [&](const ZKS_LexTermNode* node) {
      return node && IsMultibyteLead(node->text[0], env_.charset) && InSameSentence(*node, letter);
    };
    const ZKS_LexTermNode *before = letter.prev, *after = letter.next;
    if (isWideNeighbour(before) && before->position + WideTextWidth(env_, before->text) == letter.position) return true;
    sparesNext_ = isWideNeighbour(after) && after->position + shift_ == letter.position + 1 && !IsStopped(after->text);
    return sparesNext_;
  }

  // An index of n-grams need not hold a term for one character, so a query drops those that a removal has left alone.
  [[nodiscard]] bool IsStrandedChar(const ZKS_LexTermNode& node) const {
    if (!dropsStrandedChars_ || node.kind != kTermSegmented) return false;
    const uint32_t length = Z_CharLength(node.text, SIZE_MAX, env_.charset);
    return length > 1 && !node.text[length];
  }

  // The pieces with NULs between them, empty when the word stays whole. They take their positions even if it goes.
  std::string_view SplitWord(const ZKS_LexTermNode& node) {
    if (!node.connector || (node.kind != kTermWord && env_.sign < kSignUnicodeScanner)) return {};
    std::strcpy(pieces_, node.text);
    const std::string_view pieces(pieces_, SplitAtConnectors(pieces_, env_, node.connector));
    shift_ += std::ranges::count(pieces, '\0');
    lastSplit_ = &node;
    return pieces;
  }

  // The text from the byte at `offset`, as `consumed` counts, to the end. The token loop moved both on together, so
  // the bytes of a word that is split here lie behind the cursor.
  [[nodiscard]] std::string_view ParsedFrom(uint32_t offset) const {
    const uint32_t length = env_.consumed - offset;
    return {env_.cursor - length, length + env_.remaining};
  }

  // The pieces were cut from the word's lower case and stems, so where they begin is read from the text, if offsets
  // are wanted: the places hold a token's buffer, which a parse without them does without.
  void ReplaceByPieces(ZKS_LexTermNode& word, std::string_view pieces) {
    if (!env_.wantOffsets) return PlacePieces(word, pieces, nullptr);
    SplitWordPlaces places(env_, ParsedFrom(word.offset), word.connector);
    (void)places.Next();  // the word's own
    PlacePieces(word, pieces, &places);
  }

  void PlacePieces(ZKS_LexTermNode& word, std::string_view pieces, SplitWordPlaces* places) {
    word.connector = 0;
    SetTermText(word, pieces.data());
    ZKS_LexTermNode* last = &word;
    for (size_t gap = pieces.find('\0'); gap != pieces.npos; gap = pieces.find('\0', gap + 1)) {
      const char* text = &pieces[gap + 1];
      const uint32_t inSource = places ? places->Next() : 0;
      if (env_.blankPunct && IsLonePunct(text)) continue;
      if (last->position >= env_.positionLimit) return;
      ZKS_LexTermNode* piece =
          NewTermNode({word.paragraph, word.sentence, last->position + 1, 0, &env_}, text, word.kind);
      if (!piece) return;
      piece->termClass = word.termClass;
      piece->origin = word.origin;
      piece->offset = word.offset + inSource;
      piece->sequence = word.sequence;
      LinkTermAfter(chain_, last, piece);
      last = piece;
    }
  }

  ZKS_LEXENV& env_;
  TermChain& chain_;
  const bool dropsStrandedChars_;
  const bool keepsPlainTerms_;
  bool afterRemoval_ = false;
  bool sparesNext_ = false;
  // The positions that splits have added to the sentence of `lastSplit_`. Removed nodes stay readable in the pool.
  uint32_t shift_ = 0;
  const ZKS_LexTermNode* lastSplit_ = nullptr;
  char pieces_[2 * kTermTextSize];
};

}  // namespace

[[nodiscard]] bool IsStopWord(const ZKS_LEXENV& env, const char* word, const ZKS_LexWordList* list) {
  return list && IsListedWord(env, word, list->words, list->lastUpper);
}

void RemoveNumberTerms(TermChain& chain) {
  constexpr uint8_t kTagUnit = 37, kTagNumberPrefix = 46, kTagNumeral = 48;
  for (ZKS_LexTermNode* node = chain.head; node;) {
    if (node->kind != kTermNumber && node->kind != kTermWideNumber && node->kind != kTagNumeral) {
      node = node->next;
      continue;
    }
    if (node->prev && node->prev->kind == kTagNumberPrefix) UnlinkTerm(chain, node->prev);
    if (node->next && node->next->kind == kTagUnit) UnlinkTerm(chain, node->next);
    node = UnlinkTerm(chain, node);
  }
}

[[nodiscard]] bool StopFilterTerms(ZKS_LEXENV& env, TermChain& chain) { return StopPass(env, chain).Run(); }

void KeepCustomTerms(const ZKS_LEXENV& env, TermChain& chain) {
  const bool hasOwnWords = env.keepWords && env.keepWordCount;
  if (!hasOwnWords && !env.customDict) return;
  const Words words = hasOwnWords ? Words(+env.keepWords, size_t{env.keepWordCount}) : Words(env.customDict->words);
  const int32_t lastUpper = hasOwnWords ? 0 : env.customDict->lastUpper;
  for (ZKS_LexTermNode* node = chain.head; node;) {
    node = IsListedWord(env, node->text, words, lastUpper) ? node->next : UnlinkTerm(chain, node);
  }
}

}  // namespace qmv
