// Finding ambiguous fragments, and settling them by split patterns.
//
// A split pattern gives the characters of each word of a fragment, parted by colons: "1:2".

#include "lexparse/segment/ambiguity.h"

#include <cstdio>
#include <cstdlib>

#include "lexparse/segment/frequencies.h"
#include "lexparse/segment/matching.h"

namespace qmv {
namespace {

constexpr uint32_t kMaxFragmentBytes = 256;

// --- Finding ---

// The first word end that the reading through `offset` shares with forward matching. The way there is remembered, since
// in a repetitive run every crossing would walk it again.
uint32_t FindRejoin(const IdeographRun& run, uint32_t offset) {
  std::vector<uint32_t>& rejoins = run.work.rejoins;
  const auto isOpen = [&](uint32_t at) { return run.work.wordEnds[at] == kNoWordEnd && rejoins[at] == 0; };
  uint32_t last = offset;
  while (isOpen(last)) last = StepBySegmentWord(run, last);
  const uint32_t rejoin = rejoins[last] ? rejoins[last] : last;
  for (; offset != last; offset = StepBySegmentWord(run, offset)) rejoins[offset] = rejoin;
  return rejoin;
}

// AA, crossed by AA, within AAAA.
[[nodiscard]] bool IsReduplication(const IdeographRun& run, RunSpan word, RunSpan crossing) {
  const uint32_t width = run.CharEnd(word.begin) - word.begin;
  if (word.length() != 2 * width || crossing.end != word.end + width) return false;
  return run.text.substr(word.begin, size_t{3} * width) == run.text.substr(word.begin + width, size_t{3} * width);
}

// Fragments arrive in the order of their starts. Those that overlap become one, which keeps the first crossing.
void AddFragment(std::vector<RunFragment>& fragments, const RunFragment& fragment) {
  if (fragments.empty() || fragments.back().end <= fragment.begin) {
    fragments.push_back(fragment);
  } else {
    fragments.back().end = std::max(fragments.back().end, fragment.end);
  }
}

// The early signs pass over a word of 128 bytes, which only a term length set above that of their sign lets them match.
void FindCrossingsOf(const IdeographRun& run, RunSpan word) {
  constexpr uint32_t kMaxEarlyCrossedBytes = 127;
  if (run.early && word.length() > kMaxEarlyCrossedBytes) return;
  for (uint32_t inner = run.CharEnd(word.begin); inner < word.end; inner = run.CharEnd(inner)) {
    const RunWord crossing = MatchLongestWord(run, {inner, run.size()});
    if (crossing.code == kUnlistedWord || crossing.end <= word.end) continue;
    if (!run.early && IsReduplication(run, word, crossing)) continue;
    const RunFragment fragment = {{word.begin, FindRejoin(run, crossing.end)}, inner};
    // The early signs judge the length here, the later ones after merging.
    if (run.early && fragment.length() > kMaxFragmentBytes) {
      std::fputs("ERROR in MAX!!\n", stdout);
      return;
    }
    AddFragment(run.work.fragments, fragment);
  }
}

void FindCrossingFragments(const IdeographRun& run) {
  run.work.fragments.clear();
  run.work.rejoins.assign(run.size() + 1, 0);
  for (uint32_t begin = 0, end = 1; end < run.size(); ++end) {
    if (run.work.wordEnds[end] == kNoWordEnd) continue;
    FindCrossingsOf(run, {begin, end});
    begin = end;
  }
}

// --- Split patterns ---

[[nodiscard]] const char* LookupAmbiguityPattern(const IdeographRun& run, RunSpan span) {
  const std::string_view text = run.Text(span);
  for (const CodedEntry& entry : EntriesAt(run.env.ambiguityDict, &ZKS_LexDictionary::codedEntries, text.data())) {
    if (CompareWordStart(entry.text, text) == 0 && entry.text[text.size()] == '\0') return entry.SplitPattern();
  }
  return nullptr;
}

// A part has the code of the word that it begins with. The early signs want that word whole, or a single character.
[[nodiscard]] bool CutIntoParts(const IdeographRun& run, RunSpan span, const char* pattern) {
  run.work.parts.clear();
  uint32_t end = span.begin;
  for (const char* field = pattern;; ++field) {
    const uint32_t begin = end;
    long missing = std::strtol(field, nullptr, 10);
    for (; missing > 0 && end < span.end; --missing) end = run.CharEnd(end, span.end);
    if (missing != 0 || end == begin) return false;
    const RunWord word = MatchLongestWord(run, {begin, end});
    if (run.early && word.end != end) return false;
    run.work.parts.push_back({{begin, end}, word.code});
    field = std::strchr(field, ':');
    if (!field) return end == span.end;
  }
}

// The words of a span by a pattern; none when it does not fit, which the early signs report.
std::span<const RunWord> ReadByPattern(const IdeographRun& run, RunSpan span, const char* pattern) {
  if (CutIntoParts(run, span, pattern)) return run.work.parts;
  if (run.early) {
    std::printf("Error found in %.*s\t%s!", static_cast<int>(span.length()), run.Text(span).data(), pattern);
  }
  return {};
}

// --- Settling ---

// Three characters of which the first is 不 or 有. The early signs look for the GB bytes in every character set.
[[nodiscard]] bool BeginsWithNotOrHave(const IdeographRun& run, RunSpan span) {
  constexpr std::string_view kForms[][2] = {{}, {"\xB2\xBB", "\xD3\xD0"}, {"\xA4\xA3", "\xA6\xB3"}, {"不", "有"}};
  const uint32_t charset = run.early ? uint32_t{kCharsetGB18030} : run.env.charset;
  if (charset >= std::size(kForms) || run.CountChars(span) != 3) return false;
  const std::string_view first = run.Text({span.begin, run.CharEnd(span.begin)});
  return first == kForms[charset][0] || first == kForms[charset][1];
}

// Lists the reading in which the crossing word stands. Its last word may end beyond the fragment.
void SpanAlternativeReading(const IdeographRun& run, const RunFragment& fragment) {
  std::vector<RunWord>& alternatives = run.work.alternatives;
  for (uint32_t offset = fragment.begin; offset < fragment.crossing; offset = alternatives.back().end) {
    alternatives.push_back(MatchLongestWord(run, {offset, fragment.crossing}));
  }
  const RunSpan rest = {fragment.crossing, fragment.end};
  if (const char* pattern = LookupAmbiguityPattern(run, rest)) {
    for (const RunWord& part : ReadByPattern(run, rest, pattern)) alternatives.push_back(part);
    return;
  }
  for (uint32_t offset = rest.begin; offset + 1 < rest.end; offset = alternatives.back().end) {
    alternatives.push_back({{offset, StepBySegmentWord(run, offset)}});
  }
}

void ResolveFragment(const IdeographRun& run, const RunFragment& fragment) {
  if (const char* pattern = LookupAmbiguityPattern(run, fragment)) {
    MarkReading(run, ReadByPattern(run, fragment, pattern));
  } else if (!run.early && run.env.segmentDict->version >= kLexiconVersionFrequencies) {
    ResolveByStatistics(run, fragment);
  } else if (BeginsWithNotOrHave(run, fragment)) {
    MarkReading(run, ReadByPattern(run, fragment, "1:2"));
  } else {
    SpanAlternativeReading(run, fragment);
  }
}

}  // namespace

void ResolveAmbiguities(const IdeographRun& run) {
  // From sign 5 on, custom words alone are taken as they come.
  if (!run.early && !run.env.segmentDict) return;
  FindCrossingFragments(run);
  for (const RunFragment& fragment : run.work.fragments) {
    if (run.early || fragment.length() <= kMaxFragmentBytes) ResolveFragment(run, fragment);
  }
}

}  // namespace qmv
