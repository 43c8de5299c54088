// Equal terms are gathered through a hash table. The term tree orders the terms once, when it is drained, so a text's
// own need no order. A short text's tables lie on the stack.
#include "terms/post_terms.h"

#include <algorithm>
#include <bit>
#include <memory_resource>
#include <tuple>

#include "terms/term_hash.h"

namespace qmv {
namespace {

constexpr size_t kStackBytes = 16384;
constexpr size_t kMaxPositionWords = 4;
constexpr uint8_t kNgramsWhenIndexingPlain = 3;  // What is both a word and an n-gram is posted only as a word.

// The occurrences of one term, linked by `next` in the order of the parse.
struct TermRun {
  ZKS_LexTermNode* first;
  ZKS_LexTermNode* last;
  uint64_t hash;
  uint32_t length;  // Of the term.
  uint32_t count;

  std::string_view term() const { return {first->text, length}; }
};

// One of the keys under which a term is posted.
struct TermPass {
  uint8_t origins;  // A bit for each origin that it takes.
  char suffix;      // The byte that it appends to the term, or 0.
};

constexpr uint8_t kTakesWords = 1 << kOriginWords, kTakesNgrams = 1 << kOriginNgrams, kTakesBoth = 1 << kOriginBoth;

std::span<const TermPass> PassesOfMode(uint8_t ngramMode) {
  static constexpr TermPass kOneList[] = {{kTakesWords | kTakesNgrams | kTakesBoth, 0}};
  static constexpr TermPass kBothInEach[] = {{kTakesWords | kTakesBoth, 0}, {kTakesNgrams | kTakesBoth, 1}};
  static constexpr TermPass kBothAsWords[] = {{kTakesWords | kTakesBoth, 0}, {kTakesNgrams, 1}};
  static constexpr TermPass kApart[] = {{kTakesWords, 0}, {kTakesNgrams, 1}, {kTakesBoth, 2}};
  switch (ngramMode) {
    case kNgramsNone: return kOneList;
    case kNgramsWhenIndexing: return kBothInEach;
    case kNgramsWhenIndexingPlain: return kBothAsWords;
    case kNgramsAndWords: return kApart;
    default: return std::span(kApart).first(2);
  }
}

// --- Gathering ---

std::pmr::vector<TermRun> GatherRuns(TermChain terms, std::pmr::memory_resource* memory) {
  const size_t termCount = terms.count;
  std::pmr::vector<TermRun> runs(memory);
  runs.reserve(termCount);
  std::pmr::vector<uint32_t> slots(std::bit_ceil(2 * termCount), memory);  // A run's number, from 1.
  const size_t mask = slots.size() - 1;

  for (ZKS_LexTermNode* next = terms.head; next;) {
    ZKS_LexTermNode* const node = next;
    next = std::exchange(node->next, nullptr);
    const auto [term, hash] = HashTermText(node->text);
    size_t slot = hash & mask;
    const auto holdsTerm = [&](uint32_t number) {
      return runs[number - 1].hash == hash && runs[number - 1].term() == term;
    };
    while (slots[slot] != 0 && !holdsTerm(slots[slot])) slot = (slot + 1) & mask;
    if (slots[slot] == 0) {
      runs.push_back({node, node, hash, static_cast<uint32_t>(term.size()), 1});
      slots[slot] = static_cast<uint32_t>(runs.size());  // One run a term, of at most the parse's maxTerms.
    } else {
      TermRun& run = runs[slots[slot] - 1];
      run.last->next = node;
      run.last = node;
      ++run.count;
    }
  }
  return runs;
}

// --- Posting ---

using Occurrences = std::span<const ZKS_LEXTERM*>;

// The parse gives them in order, except where n-grams or the pieces of a word lie beside it.
Occurrences OrderOccurrences(const TermRun& run, PositionShape shape, const ZKS_LEXTERM** room) {
  const Occurrences occurrences(room, run.count);
  for (const ZKS_LexTermNode* node = run.first; node; node = node->next) *room++ = node;
  const auto place = [shape](const ZKS_LEXTERM* term) {
    return std::tuple(shape.paragraph ? term->paragraph : 0, shape.sentence ? term->sentence : 0,
                      uint32_t{term->position}, uint32_t{term->offset});
  };
  if (!std::ranges::is_sorted(occurrences, {}, place)) std::ranges::sort(occurrences, {}, place);
  return occurrences;
}

std::span<const uint32_t> WritePositions(Occurrences occurrences, TermPass pass, PositionShape shape, uint32_t* room) {
  uint32_t* out = room;
  for (const ZKS_LEXTERM* term : occurrences) {
    if (!(pass.origins >> term->origin & 1)) continue;
    if (shape.paragraph) *out++ = term->paragraph;
    if (shape.sentence) *out++ = term->sentence;
    *out++ = term->position;
    if (shape.attribute) *out++ = term->offset;
  }
  return {room, out};
}

void PrefetchFirstRuns(const ZKS_TermTree& tree, std::span<const TermRun> ahead) {
  uint64_t hashes[kMostPrefetchedTerms];
  const size_t count = std::min(ahead.size(), kMostPrefetchedTerms);
  for (size_t i = 0; i < count; ++i) hashes[i] = ahead[i].hash;
  PrefetchTerms(tree, {hashes, count});
}

[[nodiscard]] bool PostTermPass(const ZKS_TermSource& source, const TermRun& run, TermPass pass,
                                std::span<const uint32_t> words) {
  ZKS_TermPosting posting = {run.term(), static_cast<int32_t>(run.count), {}, run.hash};
  if (!source.countOnly) posting.positions = words;
  char key[kTermTextSize];
  if (pass.suffix != 0) {
    key[run.term().copy(key, run.length)] = pass.suffix;
    posting = {{key, run.length + 1}, posting.value, posting.positions};
  }
  return source.post(*source.tree, posting);
}

}  // namespace

[[nodiscard]] bool PostTerms(const ZKS_TermSource& source, TermChain terms, PositionShape shape, uint8_t ngramMode) {
  if (!terms.head) return true;
  std::byte stack[kStackBytes];
  std::pmr::monotonic_buffer_resource memory(stack, sizeof stack);
  const std::pmr::vector<TermRun> runs = GatherRuns(terms, &memory);
  const size_t longestRun = std::ranges::max(runs, {}, &TermRun::count).count;
  std::pmr::vector<const ZKS_LEXTERM*> occurrenceRoom(longestRun, &memory);
  std::pmr::vector<uint32_t> wordRoom(longestRun * kMaxPositionWords, &memory);
  const std::span<const TermPass> passes = PassesOfMode(ngramMode);

  for (size_t index = 0; index < runs.size(); ++index) {
    if (index % kMostPrefetchedTerms == 0) PrefetchFirstRuns(*source.tree, std::span(runs).subspan(index));
    const TermRun& run = runs[index];
    const Occurrences occurrences = OrderOccurrences(run, shape, occurrenceRoom.data());
    for (const TermPass pass : passes) {
      const std::span<const uint32_t> words = WritePositions(occurrences, pass, shape, wordRoom.data());
      if (!words.empty() && !PostTermPass(source, run, pass, words)) return false;
    }
  }
  return true;
}

}  // namespace qmv
