// The handle through which a lexicon is edited and searched.
#pragma once

#include <string>

#include "lexman/lexicon_file.h"

struct ZKS_LexiconHandle {
  qmv::ZKS_LexiconFile file;
  bool wordOnly = false;  // Attributes are dropped from what is added.
  bool modified = false;
  std::string work;  // the entry being added or deleted, or the last match
  // The search has these entries left to look at.
  std::string pattern;
  size_t searchNext = 0;
  size_t searchEnd = 0;

  void EndSearch() { searchNext = searchEnd = 0; }
};

namespace qmv {

constexpr size_t kMaxLexiconWord = 80;
constexpr size_t kMaxLexiconEntry = 660;

// The system lists, like the custom and stop dictionaries, hold bare words; so does a segment dictionary, unless its
// source says otherwise.
[[nodiscard]] constexpr bool TakesWordsOnly(LexiconKind kind) {
  return kind != LexiconKind::kAmbiguity && kind != LexiconKind::kEntity;
}

}  // namespace qmv
