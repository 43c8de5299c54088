// Forward maximum matching, and the joining of numerals.

#include "lexparse/segment/matching.h"

#include "lexparse/segment/word_pairs.h"

namespace qmv {
namespace {

// One to nine and zero. Ten is not among them.
std::string_view ChineseNumerals(const IdeographRun& run) {
  constexpr std::string_view kGB = "\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5\xC1\xE3";
  constexpr std::string_view kBIG5 = "\xA4\x40\xA4\x47\xA4\x54\xA5\x7C\xA4\xAD\xA4\xBB\xA4\x43\xA4\x4B\xA4\x45\xB9\x73";
  constexpr std::string_view kUTF8 = "一二三四五六七八九零";
  if (run.env.charset == kCharsetBIG5) return kBIG5;
  // The early signs step two bytes at a time whatever the charset, so they need a table of
  // two-byte entries.
  if (run.env.charset == kCharsetGB18030 || run.early) return kGB;
  // An empty table gives a width of 0 in IsChineseNumeral, so under other charsets nothing counts
  // as a numeral.
  return run.env.charset == kCharsetUTF8 ? kUTF8 : "";
}

[[nodiscard]] bool IsChineseNumeral(const IdeographRun& run, RunSpan span) {
  constexpr size_t kNumeralCount = 10;
  const std::string_view numerals = ChineseNumerals(run);
  const size_t width = numerals.size() / kNumeralCount;
  if (width == 0 || span.length() % width != 0) return false;
  for (std::string_view rest = run.Text(span); !rest.empty(); rest.remove_prefix(width)) {
    // Moving by whole entries keeps a match from straddling two neighbouring numerals.
    size_t at = 0;
    while (at < numerals.size() && CompareWordStart(&numerals[at], rest.substr(0, width)) != 0) at += width;
    if (at == numerals.size()) return false;
  }
  return true;
}

}  // namespace

// Falls back to the single character at the start of the span, so a caller's offset moves on even
// where no word is listed.
RunWord MatchLongestWord(const IdeographRun& run, RunSpan span) {
  // The early signs count their reach in characters, and look one further in the segment dictionary.
  constexpr uint32_t kCharBytes = IdeographRun::kEarlyCharBytes;
  const uint32_t segmentReach = run.early ? run.env.maxTermLength * kCharBytes : kMaxWordBytes;
  const uint32_t customReach = run.early ? segmentReach - kCharBytes : kMaxWordBytes;

  const uint32_t second = run.CharEnd(span.begin, span.end);
  RunWord best = {{span.begin, second}};
  ForEachWordAt(run, SegmentEntriesAt(run, span.begin), span, second, segmentReach,
                [&](const RankedEntry& entry, uint32_t end) {
                  best = {{span.begin, end}, CodeOfEntry(run, entry)};
                });
  // Only from sign 5 on can a custom word be a single character.
  ForEachWordAt(run, WordsOf(run.env.customDict), span, run.early ? second : span.begin, customReach,
                [&](const char*, uint32_t end) {
                  // On equal length the custom word wins: if both dictionaries reach byte 4, the
                  // code becomes kCustomWord, while a custom word ending at 2 changes nothing.
                  if (end >= best.end) best = {{span.begin, end}, kCustomWord};
                });
  return best;
}

// A custom word advances by one character only, even if the segment dictionary lists the same
// text, because the tie went to the custom code.
uint32_t StepBySegmentWord(const IdeographRun& run, uint32_t offset) {
  const RunWord word = MatchLongestWord(run, {offset, run.size()});
  return word.code == kCustomWord ? run.CharEnd(offset) : word.end;
}

// Marks are indexed by end offset, hence the extra element: words of 4 and 2 bytes fill entries 4
// and 6 of seven.
void ForwardMaxMatch(const IdeographRun& run) {
  run.work.wordEnds.assign(run.size() + 1, kNoWordEnd);
  run.work.alternatives.clear();
  for (uint32_t offset = 0; offset < run.size();) {
    const RunWord word = MatchLongestWord(run, {offset, run.size()});
    run.work.wordEnds[offset = word.end] = word.code;
  }
}

// Inner marks are erased but the one at a word's begin is left alone, so the first word must start
// at an existing boundary. With a mark at 2, the words 0-4 and 4-6 leave marks at 4 and 6 only.
void MarkReading(const IdeographRun& run, std::span<const RunWord> words) {
  std::vector<WordCode>& ends = run.work.wordEnds;
  for (const RunWord& word : words) {
    std::fill(ends.begin() + word.begin + 1, ends.begin() + word.end, kNoWordEnd);
    ends[word.end] = word.code;
  }
}

void CollectRunWords(const IdeographRun& run) {
  const uint32_t maxBytes = run.early ? run.env.maxTermLength - 1 : kMaxWordBytes;
  std::vector<RunWord>& words = run.work.words;
  words.clear();
  bool afterNumeral = false;
  for (uint32_t begin = 0, end = 1; end <= run.size(); ++end) {
    const WordCode code = run.work.wordEnds[end];
    if (code == kNoWordEnd) continue;
    const bool numeral = IsChineseNumeral(run, {begin, std::min(end, begin + maxBytes)});
    // Even a lone numeral loses its code, unless it is the last word.
    if (afterNumeral) words.back().code = kUnlistedWord;
    if (afterNumeral && numeral) {
      // Numerals ending at 2, 4 and 6 thus become one word, 0-6.
      words.back().end = end;
    } else {
      words.push_back({{begin, end}, code});
    }
    afterNumeral = numeral;
    begin = end;
  }
  // Weighing waits until joining is over, since a joined word has a different text to look up.
  for (RunWord& word : words) WeighWord(run, word, maxBytes);
}

// Only the text is cut to the limit; the word keeps its end. A stop word is never paired.
void WeighWord(const IdeographRun& run, RunWord& word, uint32_t maxBytes) {
  word.textLength = std::min(word.length(), maxBytes);
  const std::string_view text = run.Text(TextSpan(word));
  word.stop = run.IsRunStopWord(text);
  word.paired = !word.stop && FindSortedWord(run.pairs, text);
}

}  // namespace qmv
