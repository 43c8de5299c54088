// Dictionary words in a run: the longest at a place, forward maximum matching, and the list of words that results.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

// The entries of the segment dictionary among which those that begin at `offset` are.
inline std::span<const RankedEntry> SegmentEntriesAt(const IdeographRun& run, uint32_t offset) {
  return EntriesAt(run.env.segmentDict, &ZKS_LexDictionary::rankedEntries, run.text.data() + offset);
}

inline WordCode CodeOfEntry(const IdeographRun& run, const RankedEntry& entry) {
  return static_cast<WordCode>(&entry - run.env.segmentDict->rankedEntries.data()) + 1;
}

// Null unless the code is positive.
[[nodiscard]] inline const RankedEntry* EntryOfCode(const IdeographRun& run, WordCode code) {
  return code > kCustomWord ? &run.env.segmentDict->rankedEntries[code - 1] : nullptr;
}

// Calls `found(entry, end)`, shortest first, for each entry that `span` begins with and that ends beyond `beyond`. The
// search stops once it has looked at more than `reach` bytes.
template <typename Entry, typename Found>
void ForEachWordAt(const IdeographRun& run, std::span<const Entry> entries, RunSpan span, uint32_t beyond,
                   uint32_t reach, Found found) {
  for (uint32_t end = beyond; end < span.end && end - span.begin <= reach;) {
    end = run.CharEnd(end, span.end);
    if (!NarrowToPrefix(entries, run.Text({span.begin, end}))) return;
    if (FirstIsWhole(entries, end - span.begin)) found(entries.front(), end);
  }
}

// The longest word that `span` begins with, or else its first character. A custom word wins a tie. The single
// characters of the segment dictionary are no words.
RunWord MatchLongestWord(const IdeographRun& run, RunSpan span);

// Where a reading that has come to `offset` goes next, when custom words count as single characters.
uint32_t StepBySegmentWord(const IdeographRun& run, uint32_t offset);

// Marks the end of the longest word, from the start of the run on, and forgets all alternatives.
void ForwardMaxMatch(const IdeographRun& run);

// Makes consecutive words the reading of the stretch that they cover.
void MarkReading(const IdeographRun& run, std::span<const RunWord> words);

// Lists the marked words, with Chinese numerals joined, and weighs them.
void CollectRunWords(const IdeographRun& run);

// Cuts the word's text to `maxBytes` and looks it up in the stop and pair dictionaries.
void WeighWord(const IdeographRun& run, RunWord& word, uint32_t maxBytes);

}  // namespace qmv
