// Index terms are gathered as records in any order, then sorted and freed of duplicates.

#include "lexparse/segment/word_terms.h"

#include <tuple>
#include <utility>

#include "lexparse/segment/matching.h"
#include "lexparse/segment/subwords.h"
#include "lexparse/segment/word_pairs.h"

namespace qmv {
namespace {

// Only from sign 5 on does a stop word count as a term.
void CountStopWord(const IdeographRun& run) { run.at.termCount += !run.early; }

void AddWordRecords(const IdeographRun& run) {
  const std::vector<RunWord>& words = run.work.words;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].stop) {
      CountStopWord(run);
      continue;
    }
    AddWordRecord(run, words[i]);
    AddSubwordTerms(run, i);
    if (i + 1 < words.size()) AddPairIfTied(run, words[i], words[i + 1]);
  }
}

// The word that has `offset` for its begin, or for its end.
[[nodiscard]] const RunWord* FindWord(std::span<const RunWord> words, uint32_t RunSpan::*edge, uint32_t offset) {
  const auto word = std::ranges::lower_bound(words, offset, {}, edge);
  return word != words.end() && (*word).*edge == offset ? &*word : nullptr;
}

// An alternative pairs with the alternative that touches it, or else with the word that does.
void AddAlternativeRecords(const IdeographRun& run) {
  std::vector<RunWord>& alternatives = run.work.alternatives;
  for (RunWord& alternative : alternatives) WeighWord(run, alternative, run.env.maxTermLength - 1);
  for (size_t i = 0; i < alternatives.size(); ++i) {
    const RunWord& word = alternatives[i];
    if (word.stop) continue;
    const bool follows = i > 0 && alternatives[i - 1].end == word.begin;
    const bool precedes = i + 1 < alternatives.size() && alternatives[i + 1].begin == word.end;
    const RunWord* left = follows ? nullptr : FindWord(run.work.words, &RunSpan::end, word.begin);
    const RunWord* right = precedes ? &alternatives[i + 1] : FindWord(run.work.words, &RunSpan::begin, word.end);
    if (left) AddPairIfTied(run, *left, word);
    AddWordRecord(run, word);
    if (right) AddPairIfTied(run, word, *right);
  }
}

[[nodiscard]] bool CompareTermRecords(const RunRecord& a, const RunRecord& b) {
  return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
}

void EmitRecords(const IdeographRun& run) {
  std::vector<RunRecord>& records = run.work.records;
  // The early signs cut before they compare, though to one byte more than a term keeps.
  if (run.early) {
    for (RunRecord& record : records) record.end = std::min(record.end, record.begin + run.env.maxTermLength);
  }
  if (!std::ranges::is_sorted(records, CompareTermRecords)) std::ranges::sort(records, CompareTermRecords);

  RunSpan previous = {};
  int32_t character = 0;
  uint32_t characterEnd = run.CharEnd(0);
  for (const RunSpan record : records) {
    if (record == std::exchange(previous, record)) continue;
    for (; characterEnd <= record.begin; ++character) characterEnd = run.CharEnd(characterEnd);
    run.Emit(record, character);
  }
}

}  // namespace

void EmitIndexTerms(const IdeographRun& run) {
  run.work.records.clear();
  AddWordRecords(run);
  AddAlternativeRecords(run);
  EmitRecords(run);
  run.at.position += run.CountChars({0, run.size()});
}

void EmitQueryTerms(const IdeographRun& run) {
  const std::vector<RunWord>& words = run.work.words;
  const auto pairAt = [&](size_t i) { return PairSpan(TextSpan(words[i]), words[i + 1]); };
  const auto isPair = [&](size_t i) { return AreTied(words[i], words[i + 1]) && PairFits(run, pairAt(i)); };
  for (size_t i = 0; i < words.size(); ++i) {
    const bool isLast = i + 1 == words.size();
    const uint32_t begin = words[i].begin;
    if (words[i].stop) {
      if (!isLast) CountStopWord(run);
    } else if (!isLast && isPair(i)) {
      run.Emit(pairAt(i++));
    } else if (isLast && i > 0 && isPair(i - 1)) {
      // The word before went into a pair with its own left neighbour, so the two pairs overlap.
      run.Emit(pairAt(i - 1), -static_cast<int32_t>(run.CountChars(words[i - 1])));
    } else {
      run.Emit(TextSpan(words[i]));
    }
    run.at.position += run.CountChars({begin, words[i].end});
  }
}

}  // namespace qmv
