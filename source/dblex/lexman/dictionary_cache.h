// The dictionaries that all lexical environments of the process share.
//
// Each Get takes a reference, or returns null with the last error set; ReleaseDictionary gives it back. A dictionary
// stays cached without references. One whose definition has changed is replaced for new users, and freed when the last
// of its old users releases it.
#pragma once

#include <memory>

#include "lexman/dictionary.h"

namespace qmv {

// A cached lexicon is compared with its definition unless it was loaded, or last compared, after both the reference
// time and the time of ZKF_SetLexiconTime. These two reference times settle the matter.
constexpr uint64_t kNeverRecheck = 0;
constexpr uint64_t kAlwaysRecheck = UINT64_MAX;

// Identifier 0 asks for the configured dictionary of `charset`.
[[nodiscard]] const ZKS_LexDictionary* GetSegmentDictionary(uint32_t id, uint64_t referenceTime, uint32_t charset = 0);
[[nodiscard]] const ZKS_LexWordList* GetCustomDictionary(uint32_t id, uint64_t referenceTime);
[[nodiscard]] const ZKS_LexWordList* GetStopDictionary(uint32_t id, uint64_t referenceTime);
// Converted to `charset` if need be. Null with `none` set is no failure: there is no such dictionary, or it is empty.
[[nodiscard]] const ZKS_LexDictionary* GetEntityDictionary(uint32_t charset, bool& none);

// While the file of one of these two is missing, an empty dictionary stands in.
[[nodiscard]] const ZKS_LexDictionary* GetAmbiguityDictionary(uint32_t charset);
[[nodiscard]] const ZKS_LexWordList* GetSingleDictionary(uint32_t charset);
// Word pairs, or else character pairs. A missing file is kErrNoPairDictionary.
[[nodiscard]] const ZKS_LexWordList* GetPairDictionary(uint32_t charset, bool wordPairs);

// For a dictionary of any kind. Null is harmless.
void ReleaseDictionary(const ZKS_LexDictionary* dictionary);
void ReleaseDictionary(const ZKS_LexWordList* list);

struct DictionaryReleaser {
  void operator()(const auto* dictionary) const { ReleaseDictionary(dictionary); }
};
template <typename Dictionary>
using Borrowed = std::unique_ptr<const Dictionary, DictionaryReleaser>;

// What the cache holds. The stand-ins do not count.
struct DictionaryCacheUse {
  size_t dictionaries = 0;
  size_t references = 0;

  bool operator==(const DictionaryCacheUse&) const = default;
};
DictionaryCacheUse GetDictionaryCacheUse();

}  // namespace qmv
