// Listing the words of a segment dictionary and of a word list that match a pattern.

#include <zunkit/text.h>

#include <ranges>

#include "kit/ascii.h"
#include "lexman/dictionary.h"

namespace qmv {
namespace {

enum FindPhase : uint32_t { kInDictionary, kBeforeWordList, kInWordList };

// A literal prefix of this many bytes picks a first-character range; a longer one is also sought by bisection.
constexpr uint32_t kIndexedPrefix = 2;

uint32_t LiteralPrefixLength(const char* pattern, uint32_t charset) {
  const int32_t wildcard = Z_GetFirstAnyCharOffset(pattern, -1, "%?\\", charset);
  // A host's pattern may be of any length; a prefix longer than every word narrows the search as the whole one would.
  return wildcard < 0 ? static_cast<uint32_t>(std::min<size_t>(std::strlen(pattern), UINT32_MAX)) : wildcard;
}

[[nodiscard]] const char* WordAt(const ZKS_LEXFIND& find, uint32_t index) {
  return find.phase == kInDictionary ? find.dictionary->Text(index) : find.wordList->words[index];
}

// Starts the phase at the first word of `range` that is not below the prefix. False when there is none.
[[nodiscard]] bool StartPhase(ZKS_LEXFIND& find, FindPhase phase, EntryRange range) {
  find.phase = phase;
  find.next = range.start;
  find.end = range.end() - 1;
  if (find.prefixLength > kIndexedPrefix) {
    const auto entries = std::views::iota(range.start, range.end());
    const auto isBelow = [&](uint32_t index) {
      return ZSTRNCMP(WordAt(find, index), find.pattern, find.prefixLength) < 0;
    };
    find.next += std::ranges::partition_point(entries, isBelow) - entries.begin();
  }
  return find.next < range.end();
}

[[nodiscard]] bool StartDictionary(ZKS_LEXFIND& find) {
  const ZKS_LexDictionary* dictionary = find.dictionary;
  if (!dictionary) return false;
  const bool isIndexed = find.prefixLength >= kIndexedPrefix;
  return StartPhase(find, kInDictionary,
                    isIndexed ? dictionary->RangeOf(find.pattern) : EntryRange{0, dictionary->count});
}

[[nodiscard]] bool StartWordList(ZKS_LEXFIND& find) {
  return find.wordList && StartPhase(find, kInWordList, {0, static_cast<uint32_t>(find.wordList->words.size())});
}

// The empty word that begins a dictionary is no word.
[[nodiscard]] bool FindInPhase(ZKS_LEXFIND& find, uint32_t charset) {
  while (find.next <= find.end) {
    const char* word = WordAt(find, find.next++);
    const int order = *word ? Z_CompareWildcardStr(word, find.pattern, charset) : -1;
    if (order > 0) break;
    if (order < 0) continue;
    SetFieldText(find.match, word);
    return true;
  }
  return false;
}

[[nodiscard]] bool FindNextWord(ZKS_LEXFIND& find) {
  if (find.phase == kInDictionary) {
    if (find.dictionary && FindInPhase(find, find.dictionary->charset)) return true;
    find.phase = kBeforeWordList;
  }
  if (find.phase == kBeforeWordList && !StartWordList(find)) return false;
  return FindInPhase(find, find.wordList->charset);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD const char* ZKF_LexicalFindFirst(ZKS_LEXFIND* find, const ZKS_LexDictionary* dictionary,
                                               const ZKS_LexWordList* wordList, const char* pattern) {
  if (!find || !pattern || (!dictionary && !wordList)) return nullptr;
  *find = {};
  find->dictionary = dictionary;
  find->wordList = wordList;
  find->pattern = pattern;
  find->prefixLength = LiteralPrefixLength(pattern, dictionary ? dictionary->charset : wordList->charset);
  if (!StartDictionary(*find)) find->phase = kBeforeWordList;
  return ZKF_LexicalFindNext(find);
}

ZKF_NODISCARD const char* ZKF_LexicalFindNext(ZKS_LEXFIND* find) {
  if (!find || !find->pattern) return nullptr;
  if (FindNextWord(*find)) return find->match;
  find->pattern = nullptr;
  return nullptr;
}
