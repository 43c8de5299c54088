// The list is parted by commas. For the early signs it holds plain words, "AB,CD", each taken where it first occurs in
// the compound. From sign 5 on each names the character at which it starts, "AB:0,CD:2", or else starts at the first.

#include "lexparse/segment/subwords.h"

#include <cstdlib>

#include "lexparse/segment/frequencies.h"
#include "lexparse/segment/matching.h"
#include "lexparse/segment/word_pairs.h"

namespace qmv {
namespace {

// Both count bytes, whatever the character set.
constexpr uint32_t kMaxUnexpandedBytes = 7;
constexpr uint32_t kLookBackBytes = 18;

// A collected word and its neighbours, which are null at the ends of the run.
struct Compound {
  const RunWord* before;
  const RunWord& word;
  const RunWord* after;
};

[[nodiscard]] const char* SubwordPattern(const IdeographRun& run, WordCode code) {
  const RankedEntry* entry = EntryOfCode(run, code);
  return entry ? entry->ExtraText() : nullptr;
}

// Calls `take(part, whether it is the last)`.
template <typename Take>
void ForEachPart(std::string_view list, Take take) {
  for (size_t comma; (comma = list.find(',')) != list.npos; list.remove_prefix(comma + 1)) {
    take(list.substr(0, comma), false);
  }
  take(list, true);
}

// --- Signs 1 to 4 ---

// A component is a term even if it is a stop word, and only the last one listed pairs to the right.
void AddComponents(const IdeographRun& run, const Compound& compound, const char* list) {
  const RunSpan whole = TextSpan(compound.word);
  ForEachPart(list, [&](std::string_view text, bool isLast) {
    const size_t offset = run.Text(whole).find(text);
    if (text.empty() || offset == text.npos) return;
    const auto begin = static_cast<uint32_t>(whole.begin + offset);
    const auto length = static_cast<uint32_t>(text.size());
    const RunWord part = {{begin, begin + length}, kUnlistedWord, length, false, FindSortedWord(run.pairs, text)};
    AddWordRecord(run, part);
    if (compound.before && offset == 0 && part.end < whole.end) AddPairIfTied(run, *compound.before, part);
    if (compound.after && isLast && part.end == whole.end) AddPairIfTied(run, part, *compound.after);
  });
}

// --- From sign 5 on ---

// Only the length of a part's text counts: the sub-word is whatever the run holds there.
void ParseSubwordPattern(const IdeographRun& run, RunSpan compound, const char* pattern) {
  ForEachPart(pattern, [&](std::string_view part, bool) {
    const size_t length = std::min(part.find(':'), part.size());
    long index = length < part.size() ? std::strtol(part.data() + length + 1, nullptr, 10) : 0;
    uint32_t begin = compound.begin;
    for (; index > 0 && begin < compound.end; --index) begin = run.CharEnd(begin, compound.end);
    if (length == 0 || index < 0 || begin == compound.end || length > run.size() - begin) return;
    RunWord& subword = run.work.parts.emplace_back(RunSpan{begin, begin + static_cast<uint32_t>(length)});
    WeighWord(run, subword, run.env.maxTermLength - 1);
  });
}

// A long sub-word adds its own sub-words, but those add none.
void ExpandSubwords(const IdeographRun& run, RunSpan compound, const char* pattern) {
  std::vector<RunWord>& subwords = run.work.parts;
  subwords.clear();
  ParseSubwordPattern(run, compound, pattern);
  for (size_t i = 0, count = subwords.size(); i < count; ++i) {
    const RunSpan text = TextSpan(subwords[i]);
    if (text.length() <= kMaxUnexpandedBytes) continue;
    const char* inner = SubwordPattern(run, GetWordFrequency(run, text).code);
    if (inner) ParseSubwordPattern(run, text, inner);
  }
}

// Pairs a sub-word that opens its compound with the words and sub-words, from record `oldest` on, that end there.
void PairWithEarlierRecords(const IdeographRun& run, const RunWord& subword, size_t oldest) {
  for (size_t i = run.work.records.size(); i-- > oldest;) {
    const RunRecord record = run.work.records[i];
    if (record.isPair) continue;
    if (record.begin + kLookBackBytes < subword.begin) return;
    if (record.end != subword.begin) continue;
    const std::string_view text = run.Text(record);
    if (subword.paired || (FindSortedWord(run.pairs, text) && !run.IsRunStopWord(text))) {
      AddPairRecord(run, record, subword);
    }
  }
}

// Pairs a sub-word with the neighbours of its compound that it touches, and a paired one with the sub-words after it.
void PairSubword(const IdeographRun& run, const Compound& compound, size_t number, const RunWord& subword) {
  if (compound.before && subword.begin == compound.word.begin) {
    AddPairIfTied(run, *compound.before, subword);
    PairWithEarlierRecords(run, subword, number);
  }
  if (compound.after && subword.end == compound.word.end) AddPairIfTied(run, subword, *compound.after);
  if (!subword.paired) return;
  for (const RunWord& next : run.work.parts) {
    if (next.begin == subword.end) AddPairRecord(run, TextSpan(subword), next);
  }
}

void AddSubwords(const IdeographRun& run, const Compound& compound, size_t number, const char* pattern) {
  ExpandSubwords(run, TextSpan(compound.word), pattern);
  for (const RunWord& subword : run.work.parts) {
    if (subword.stop) continue;
    AddWordRecord(run, subword);
    PairSubword(run, compound, number, subword);
  }
}

}  // namespace

void AddSubwordTerms(const IdeographRun& run, size_t number) {
  const std::vector<RunWord>& words = run.work.words;
  const char* pattern = SubwordPattern(run, words[number].code);
  if (!pattern) return;
  const Compound compound = {number > 0 ? &words[number - 1] : nullptr, words[number],
                             number + 1 < words.size() ? &words[number + 1] : nullptr};
  if (run.early) {
    AddComponents(run, compound, pattern);
  } else {
    AddSubwords(run, compound, number, pattern);
  }
}

}  // namespace qmv
