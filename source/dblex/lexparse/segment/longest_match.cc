// The search follows whichever entry its bisection meets first, and so can miss the longest word: with AB, ABC and ABCD
// listed, ABX gives A, B and X. Indexes hold the words that it does find, so its steps are fixed, the midpoint
// included.

#include "lexparse/segment/longest_match.h"

#include <zunkit/text.h>

namespace qmv {
namespace {

constexpr uint32_t kMaxMatchBytes = MaxTermLength(0) - 1;
constexpr uint32_t kNarrowCharBytes = 2;
constexpr uint32_t kWideCharBytes = 4;

// The word that begins at `text`.
struct Match {
  const char* text;
  uint32_t charset;
  uint32_t length = 0;
  bool sawWideChar = false;  // even beyond the word

  // 0 when no multibyte character begins there.
  uint32_t CharBytesAt(uint32_t offset) const {
    const uint32_t bytes = Z_CharLength(text + offset, SIZE_MAX, charset);
    return bytes > 1 ? bytes : 0;
  }

  uint32_t StepOver(uint32_t bytes) {
    sawWideChar |= bytes == kWideCharBytes;
    return bytes;
  }
};

template <typename Entry>
[[nodiscard]] const Entry* FindPrefixInRange(std::span<const Entry> entries, std::string_view prefix) {
  for (ptrdiff_t low = 0, high = std::ssize(entries) - 1; low <= high;) {
    const ptrdiff_t middle = (low + high) / 2;
    const int order = CompareWordStart(EntryWord(entries[middle]), prefix);
    if (order == 0) return &entries[middle];
    if (order > 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

// How far, by whole characters, `word` agrees with the text, given that its first `length` bytes do.
uint32_t ExtendDictionaryMatch(Match& match, const char* word, uint32_t length) {
  for (;;) {
    const uint32_t bytes = match.CharBytesAt(length);
    if (bytes == 0 || length + bytes > kMaxMatchBytes) return length;
    if (CompareWordStart(word + length, {match.text + length, bytes}) != 0) return length;
    length += match.StepOver(bytes);
  }
}

// Lengthens the match to a word of `entries` if it can, and returns that entry.
template <typename Entry>
[[nodiscard]] const Entry* Lengthen(Match& match, std::span<const Entry> entries) {
  const Entry* best = nullptr;
  for (uint32_t length = match.length;;) {
    const uint32_t bytes = match.StepOver(match.CharBytesAt(length));
    length += bytes;
    if (bytes == 0 || length > kMaxMatchBytes) return best;
    const Entry* entry = FindPrefixInRange(entries, {match.text, length});
    if (!entry) return best;
    length = ExtendDictionaryMatch(match, EntryWord(*entry), length);
    if (EntryWord(*entry)[length] != '\0') continue;
    match.length = length;
    best = entry;
  }
}

// Returns the kind of the term: the number of its tag, for a word of the segment dictionary.
uint8_t FindWord(Match& match, const ZKS_LexDictionary* segmentDict, const ZKS_LexWordList* customDict) {
  const CodedEntry* entry = nullptr;
  if (segmentDict) {
    const bool isIndexed = match.charset == kCharsetGB18030;
    entry = Lengthen(match, isIndexed ? EntriesAt(segmentDict, &ZKS_LexDictionary::codedEntries, match.text)
                                      : std::span(segmentDict->codedEntries));
  }
  if (customDict && Lengthen(match, WordsOf(customDict))) entry = nullptr;
  return entry ? static_cast<uint8_t>(entry->code) : kTermSegmented;
}

}  // namespace

void SegmentLongestMatch(const IdeographRun& run, const ZKS_LexDictionary* segmentDict,
                         const ZKS_LexWordList* customDict) {
  for (uint32_t offset = 0;;) {
    Match match = {run.text.data() + offset, run.env.charset};
    match.length = match.StepOver(match.CharBytesAt(0));
    if (match.length == 0) return;
    const uint8_t kind = FindWord(match, segmentDict, customDict);
    run.Emit({offset, offset + match.length}, 0, kind);
    // Near a wide character a word takes the positions of the whole rest of the run.
    run.at.position +=
        match.sawWideChar ? Z_NumerateStr(match.text, -1, kCountWords, match.charset) : match.length / kNarrowCharBytes;
    offset += match.length;
  }
}

}  // namespace qmv
