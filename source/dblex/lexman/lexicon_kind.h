// The eight kinds of lexicon, their versions, and where their files lie.
#pragma once

#include <qmvkernel/lexical.h>

#include <optional>
#include <string>

namespace qmv {

enum class LexiconKind : uint32_t {
  kSegment = 1111,
  kCustom = 2222,
  kStop = 3333,
  kAmbiguity = kSystemAmbiguities,
  kWordPairs = kSystemWordPairs,
  kCharPairs = kSystemCharPairs,
  kSingleChars = kSystemSingleChars,
  kEntity = 8888,
};

// A version says what follows the word in the entries of a segment dictionary.
constexpr float kLexiconVersionTags = 4.0f;         // a tag
constexpr float kLexiconVersionExtras = 4.5f;       // a tag, an extra text
constexpr float kLexiconVersionFrequencies = 6.5f;  // a tag, a frequency, one more field, an extra text

// Asks the configuration for a dictionary of whatever character set.
constexpr uint32_t kAnyCharset = UINT32_MAX;

// Nothing for a database that is no lexicon.
[[nodiscard]] constexpr std::optional<LexiconKind> LexiconKindOf(uint32_t dbType) {
  if (dbType == kDBTypeSegment) return LexiconKind::kSegment;
  if (dbType == kDBTypeCustom || dbType == kDBTypeCustomOnly) return LexiconKind::kCustom;
  if (dbType == kDBTypeStop || dbType == kDBTypeSecondStop) return LexiconKind::kStop;
  if (dbType == kDBTypeEntity) return LexiconKind::kEntity;
  return std::nullopt;
}

// Stop lists of the older lexical signs need not be in order on disk.
[[nodiscard]] constexpr bool NeedsSorting(const ZKS_DatabaseDict& lexicon) {
  constexpr uint16_t kSignOrderedStopLists = 10;
  return LexiconKindOf(lexicon.dbType) == LexiconKind::kStop && lexicon.lexicalSign < kSignOrderedStopLists;
}

std::string LexiconPath(const ZKS_DatabaseDict& lexicon);
// Fails for a kind that is no system dictionary.
[[nodiscard]] bool SystemDictionaryPath(LexiconKind kind, uint32_t charset, std::string& path);

}  // namespace qmv
