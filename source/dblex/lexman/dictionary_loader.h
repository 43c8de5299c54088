// From lexicon files to dictionaries in memory. Each returns null on failure.
#pragma once

#include <memory>
#include <string>

#include "lexman/dictionary.h"

namespace qmv {

// A segment, ambiguity or entity dictionary.
[[nodiscard]] std::unique_ptr<ZKS_LexDictionary> LoadDictionary(const std::string& path, LexiconKind kind);
// A dictionary of any other kind.
[[nodiscard]] std::unique_ptr<ZKS_LexWordList> LoadWordList(const std::string& path, LexiconKind kind, bool sort);

// Fails when `charset` lacks a character of any entity.
[[nodiscard]] std::unique_ptr<ZKS_LexDictionary> ConvertEntityDictionary(const ZKS_LexDictionary& entities,
                                                                         uint32_t charset);

}  // namespace qmv
