// Searching sorted dictionary words for a piece of text that has no NUL of its own.
//
// Every comparison starts at a word's first byte. So a slot of the first-character index may mix first characters, and
// not even a file out of order makes one read past a word's end.
#pragma once

#include <algorithm>
#include <bit>
#include <span>
#include <string_view>

#include "lexman/dictionary.h"

namespace qmv {

[[nodiscard]] inline const char* EntryWord(const char* word) { return word; }
[[nodiscard]] inline const char* EntryWord(const CodedEntry& entry) { return entry.text; }
[[nodiscard]] inline const char* EntryWord(const RankedEntry& entry) { return entry.text; }

// 0 when `word` begins with `prefix`, which holds no NUL; else negative or positive as it sorts before or after.
inline int CompareWordStart(const char* word, std::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (word[i] != prefix[i]) return static_cast<uint8_t>(word[i]) - static_cast<uint8_t>(prefix[i]);
  }
  return 0;
}

// Drops the entries that sort before `prefix`, and tells whether the first one left begins with it.
template <typename Entry>
[[nodiscard]] bool NarrowToPrefix(std::span<const Entry>& entries, std::string_view prefix) {
  const auto first = std::ranges::partition_point(
      entries, [&](const Entry& entry) { return CompareWordStart(EntryWord(entry), prefix) < 0; });
  entries = {first, entries.end()};
  return !entries.empty() && CompareWordStart(EntryWord(entries.front()), prefix) == 0;
}

// The same for a segment dictionary, where the keys settle nearly every comparison.
[[nodiscard]] inline bool NarrowToPrefix(std::span<const RankedEntry>& entries, std::string_view prefix) {
  const uint64_t key = WordSortKey(prefix);
  const bool isLong = prefix.size() > kSortKeyBytes;
  const auto first = std::ranges::partition_point(entries, [&](const RankedEntry& entry) {
    return isLong && entry.sortKey == key ? CompareWordStart(entry.text, prefix) < 0 : entry.sortKey < key;
  });
  entries = {first, entries.end()};
  if (entries.empty()) return false;
  const size_t sharedBytes = std::countl_zero(first->sortKey ^ key) / 8;
  return sharedBytes == kSortKeyBytes && isLong ? CompareWordStart(first->text, prefix) == 0
                                                : sharedBytes >= prefix.size();
}

// After narrowing to a prefix of `length` bytes: whether it is a word, which then sorts before its extensions.
template <typename Entry>
[[nodiscard]] bool FirstIsWhole(std::span<const Entry> entries, size_t length) {
  return EntryWord(entries.front())[length] == '\0';
}

[[nodiscard]] inline bool FirstIsWhole(std::span<const RankedEntry> entries, size_t length) {
  return length < kSortKeyBytes ? entries.front().sortKey << 8 * length == 0 : entries.front().text[length] == '\0';
}

template <typename Entry>
[[nodiscard]] const Entry* FindEntry(std::span<const Entry> entries, std::string_view word) {
  return NarrowToPrefix(entries, word) && FirstIsWhole(entries, word.size()) ? &entries.front() : nullptr;
}

inline std::span<const char* const> WordsOf(const ZKS_LexWordList* list) {
  return list ? list->words : std::span<const char* const>();
}

[[nodiscard]] inline bool FindSortedWord(const ZKS_LexWordList* list, std::string_view word) {
  return list && FindEntry(WordsOf(list), word);
}

// Those of one array of a dictionary that may begin with the first character of `text`. None without a dictionary, or
// when its layout leaves that array empty.
template <typename Entry>
std::span<const Entry> EntriesAt(const ZKS_LexDictionary* dictionary, std::vector<Entry> ZKS_LexDictionary::*array,
                                 const char* text) {
  if (!dictionary || (dictionary->*array).empty()) return {};
  const EntryRange range = dictionary->RangeOf(text);
  return std::span(dictionary->*array).subspan(range.start, range.count);
}

}  // namespace qmv
