// Fragments of three to five characters are settled by fixed comparisons of frequency sums, longer ones by the lattice.
// Below, the characters of a fragment are A, B, C, ..., and a reading is given by the characters in each of its words.

#include "lexparse/segment/frequencies.h"

#include <array>
#include <initializer_list>

#include "lexparse/segment/lattice.h"
#include "lexparse/segment/matching.h"

namespace qmv {
namespace {

constexpr uint16_t kCustomFrequency = 1000;
constexpr int64_t kCustomOpeningFrequency = 10;  // of AB in a fragment of three
constexpr uint16_t kLatticeCharFrequency = 2;
constexpr int64_t kOverturningRatio = 10;

constexpr uint32_t kMaxShortChars = 5;
enum Character : uint32_t { A, B, C, D, E };
using Reading = std::initializer_list<uint32_t>;

struct ShortFragment {
  const IdeographRun& run;
  std::array<uint32_t, kMaxShortChars + 1> bounds;

  // Of the word from one character to another.
  int64_t Word(Character first, Character last) const {
    return GetWordFrequency(run, {bounds[first], bounds[last + 1]}).frequency;
  }

  // Of the first entry in the character's slot, which is the character itself only if the dictionary has it.
  int64_t Char(Character character) const {
    const std::span<const RankedEntry> entries = SegmentEntriesAt(run, bounds[character]);
    return entries.empty() ? 0 : entries.front().frequency;
  }
  int64_t CharOrOne(Character character) const { return std::max<int64_t>(Char(character), 1); }

  void AppendWords(Reading reading, std::vector<RunWord>& words) const {
    uint32_t first = 0;
    for (const uint32_t chars : reading) {
      const RunSpan span = {bounds[first], bounds[first + chars]};
      words.push_back({span, chars == 1 ? kUnlistedWord : GetWordFrequency(run, span).code});
      first += chars;
    }
  }

  void Choose(Reading reading) const {
    run.work.parts.clear();
    AppendWords(reading, run.work.parts);
    MarkReading(run, run.work.parts);
  }

  // The reading with the best sum stands, unless the rival's word is far more frequent than its own.
  void Choose(Reading best, int64_t bestWord, Reading rival, int64_t rivalWord) const {
    if (bestWord > 0 && rivalWord <= kOverturningRatio * bestWord) return Choose(best);
    Choose(rival);
    AppendWords(best, run.work.alternatives);
  }
};

// A reading scores nothing unless all its longer pieces are words.
int64_t Score(std::initializer_list<int64_t> words, int64_t sum = 0) {
  for (const int64_t frequency : words) {
    if (frequency == 0) return 0;
    sum += frequency;
  }
  return sum;
}

// Forward matching has cut AB|C, and AB keeps the code it got there.
void ResolveThree(const ShortFragment& f) {
  WordCode& mark = f.run.work.wordEnds[f.bounds[C]];
  const WordCode code = mark;
  const RankedEntry* entry = EntryOfCode(f.run, code);
  const int64_t ab = entry ? entry->frequency : kCustomOpeningFrequency;
  const int64_t bc = f.Word(B, C);
  if (bc + f.Char(A) <= ab + f.Char(C)) {
    f.Choose({2, 1}, ab, {1, 2}, bc);
  } else {
    f.Choose({1, 2}, bc, {2, 1}, ab);
  }
  if (mark != kNoWordEnd) mark = code;
}

void ResolveFour(const ShortFragment& f) {
  const int64_t ab = f.Word(A, B), cd = f.Word(C, D), abc = f.Word(A, C), bcd = f.Word(B, D);
  const int64_t halves = Score({ab, cd});
  const int64_t longFirst = Score({abc}, f.CharOrOne(D));
  const int64_t longLast = Score({bcd}, f.CharOrOne(A));
  if (halves >= longFirst && halves >= longLast) return f.Choose({2, 2});
  if (longFirst >= longLast) return f.Choose({3, 1}, abc, {2, 2}, ab);
  f.Choose({1, 3}, bcd, {2, 2}, cd);
}

// The place of the highest score, the first of equals; -1 when all are 0.
int Highest(std::initializer_list<int64_t> scores) {
  const int64_t* best = std::ranges::max_element(scores);
  return *best > 0 ? static_cast<int>(best - scores.begin()) : -1;
}

void ResolveFive(const ShortFragment& f) {
  const int64_t ab = f.Word(A, B), de = f.Word(D, E), abc = f.Word(A, C), cde = f.Word(C, E);
  if (Score({abc, de}) > Score({ab, cde})) return f.Choose({3, 2});
  if (Score({abc, de}) < Score({ab, cde})) return f.Choose({2, 3});
  if (f.Word(A, D) && f.Char(E)) return f.Choose({4, 1});
  if (f.Word(B, E) && f.Char(A)) return f.Choose({1, 4});

  const int64_t a = f.CharOrOne(A), e = f.CharOrOne(E);
  switch (Highest({Score({f.Word(B, C), de}, a), Score({ab, de}, f.CharOrOne(C)), Score({ab, f.Word(C, D)}, e)})) {
    case 0: return f.Choose({1, 2, 2});
    case 1: return f.Choose({2, 1, 2});
    case 2: return f.Choose({2, 2, 1});
  }
  // In A|BCD|E alone, an unlisted E counts 0.
  switch (Highest(
      {Score({cde}, a + f.CharOrOne(B)), Score({f.Word(B, D)}, a + f.Char(E)), Score({abc}, f.CharOrOne(D) + e)})) {
    case 0: return f.Choose({1, 1, 3});
    case 1: return f.Choose({1, 3, 1});
    default: return f.Choose({3, 1, 1});
  }
}

// --- Longer fragments ---

struct Candidates {
  std::vector<LatticeCandidate> arcs;
  std::vector<RunWord> words;
};

// Calls `found(end)` for the custom words of two characters or more that `span` begins with. The first other word ends
// the search, so that ABC is missed when ABA is a word too.
template <typename Found>
void ForEachCustomCandidate(const IdeographRun& run, RunSpan span, uint32_t second, Found found) {
  std::span<const char* const> words = WordsOf(run.env.customDict);
  if (second == span.end || !NarrowToPrefix(words, run.Text({span.begin, run.CharEnd(second, span.end)}))) return;
  for (const std::string_view word : words) {
    if (!run.Text(span).starts_with(word)) return;
    found(span.begin + static_cast<uint32_t>(word.size()));
  }
}

Candidates BuildWordCandidates(const IdeographRun& run, RunSpan fragment) {
  Candidates candidates;
  for (uint32_t index = 0, begin = fragment.begin; begin < fragment.end; ++index) {
    // Only the low 16 bits of a frequency count.
    const auto add = [&](uint32_t end, WordCode code, uint32_t frequency) {
      if (end - begin > kMaxWordBytes) return;
      candidates.arcs.push_back({index, index + run.CountChars({begin, end}), static_cast<uint16_t>(frequency)});
      candidates.words.push_back({{begin, end}, code});
    };
    const RunSpan rest = {begin, fragment.end};
    const uint32_t second = run.CharEnd(begin, fragment.end);
    add(second, kUnlistedWord, kLatticeCharFrequency);
    ForEachWordAt(run, SegmentEntriesAt(run, begin), rest, second, kMaxWordBytes,
                  [&](const RankedEntry& entry, uint32_t end) { add(end, CodeOfEntry(run, entry), entry.frequency); });
    ForEachCustomCandidate(run, rest, second, [&](uint32_t end) { add(end, kCustomWord, kCustomFrequency); });
    begin = second;
  }
  return candidates;
}

// The single characters alone make a path, so there is always a best one.
void ResolveByLattice(const IdeographRun& run, RunSpan fragment, uint32_t charCount) {
  const Candidates candidates = BuildWordCandidates(run, fragment);
  const std::vector<ZKS_LatticePath> paths = BestSegmentations(candidates.arcs, charCount);
  for (const uint32_t word : paths.front().words) MarkReading(run, {&candidates.words[word], 1});
}

}  // namespace

WordFrequency GetWordFrequency(const IdeographRun& run, RunSpan span) {
  if (const RankedEntry* entry = FindEntry(SegmentEntriesAt(run, span.begin), run.Text(span))) {
    return {CodeOfEntry(run, *entry), entry->frequency};
  }
  if (FindSortedWord(run.env.customDict, run.Text(span))) return {kCustomWord, kCustomFrequency};
  return {kUnlistedWord, 0};
}

void ResolveByStatistics(const IdeographRun& run, RunSpan fragment) {
  ShortFragment chars = {run, {fragment.begin}};
  for (uint32_t i = 0; i < kMaxShortChars; ++i) chars.bounds[i + 1] = run.CharEnd(chars.bounds[i], fragment.end);
  switch (const uint32_t charCount = run.CountChars(fragment)) {
    case 3: return ResolveThree(chars);
    case 4: return ResolveFour(chars);
    case 5: return ResolveFive(chars);
    default: return ResolveByLattice(run, fragment, charCount);
  }
}

}  // namespace qmv
