// Dictionaries in memory. Once loaded they never change, so any number of threads read them without a lock.
//
// Entries lie in the order of their file, which is that of ZSTRCMP. A file may have been made by other means than this
// engine, so a reader must not count on any limit to the length of a text.
#pragma once

#include <qmvkernel/lexical.h>

#include <memory>
#include <vector>

#include "lexman/char_tests.h"
#include "lexman/lexicon_kind.h"

namespace qmv {

// A word of an old segment dictionary, or an ambiguous string.
struct CodedEntry {
  const char* text;
  uint32_t code;  // the word's LookupAttributeTag; the offset of the string's split pattern

  [[nodiscard]] const char* SplitPattern() const { return text + code; }
};

// The first eight bytes of a text, filled up with NULs, as a number that sorts as they do.
constexpr size_t kSortKeyBytes = sizeof(uint64_t);
constexpr uint64_t WordSortKey(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < std::min(text.size(), kSortKeyBytes); ++i) {
    key |= uint64_t{static_cast<uint8_t>(text[i])} << 8 * (kSortKeyBytes - 1 - i);
  }
  return key;
}

// A word of a segment dictionary from version 4.5 on.
struct RankedEntry {
  const char* text;
  uint32_t extraOffset;
  uint32_t frequency;                    // at least 1, but for entry 0
  uint64_t sortKey = WordSortKey(text);  // spares a search the cache misses of reading the texts

  // Null when it has none.
  [[nodiscard]] const char* ExtraText() const { return extraOffset ? text + extraOffset : nullptr; }
};

struct EntryRange {
  uint32_t start = 0;
  uint32_t count = 0;

  uint32_t end() const { return start + count; }
  bool operator==(const EntryRange&) const = default;
};

// The texts that entries point into, each with its NUL.
using EntryTexts = std::unique_ptr<char[]>;

// In an old segment dictionary, the slot of the characters outside the GB2312 grid.
constexpr uint32_t kOutsideGridSlot = 1500;

inline uint32_t OldGBIndexSlot(const char* text) {
  const uint32_t zone = GBZoneCode(text);
  return zone < kOutsideGBGrid ? zone : kOutsideGridSlot;
}

}  // namespace qmv

// A dictionary that is searched by the first character. At most one of the three arrays is filled: none in an
// encrypted segment dictionary, or in the stand-in for a missing ambiguity dictionary.
//
//   kind                  array           entry 0          index by
//   segment below 4.5     codedEntries    the first word   OldGBIndexSlot; none outside GB18030
//   segment from 4.5      rankedEntries   the empty word   CharIndexSlot
//   ambiguity             codedEntries    the empty word   CharIndexSlot
//   entity                wordTexts       the empty word   CharIndexSlot
struct ZKS_LexDictionary {
  qmv::LexiconKind kind = {};
  uint32_t charset = 0;
  float version = 0;
  bool encrypted = false;
  uint32_t count = 0;  // of entries, entry 0 included
  std::vector<const char*> wordTexts;
  std::vector<qmv::CodedEntry> codedEntries;
  std::vector<qmv::RankedEntry> rankedEntries;
  std::vector<qmv::EntryRange> index;
  qmv::EntryTexts texts;

  [[nodiscard]] bool HasOldLayout() const {
    return kind == qmv::LexiconKind::kSegment && version < qmv::kLexiconVersionExtras;
  }

  [[nodiscard]] const char* Text(uint32_t entry) const {
    return !rankedEntries.empty()  ? rankedEntries[entry].text
           : !codedEntries.empty() ? codedEntries[entry].text
                                   : wordTexts[entry];
  }

  // The entries among which those that begin with the first character of `text` are found. Others may be among them
  // where there is no index, and in kSharedIndexSlot and kOutsideGridSlot.
  qmv::EntryRange RangeOf(const char* text) const {
    if (index.empty()) return {0, count};
    return index[HasOldLayout() ? qmv::OldGBIndexSlot(text) : qmv::CharIndexSlot(text, charset)];
  }
};

// A custom, stop-word, pair or single-character dictionary.
struct ZKS_LexWordList {
  qmv::LexiconKind kind = {};
  uint32_t charset = 0;
  float version = 0;
  int32_t lastUpper = -1;  // the last word that begins with an ASCII capital
  std::vector<const char*> words;
  qmv::EntryTexts texts;
};
