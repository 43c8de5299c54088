// All that calls libstemmer.

#include "lexparse/stem/snowball.h"

#include <libstemmer.h>

#include <algorithm>
#include <new>

namespace qmv {
namespace {

using KnownStem = SnowballStemmers::KnownStem;

// Indexed by the language code less one, so the order must follow the codes: kStemRussian is 2 and
// finds "russian" at index 1.
constexpr const char* kAlgorithms[kLastStemLanguage] = {"english",    "russian",   "french", "spanish",
                                                        "portuguese", "italian",   "german", "dutch",
                                                        "swedish",    "norwegian", "danish", "finnish"};

// At 32 bytes an entry, the table takes 256 KiB.
constexpr uint32_t kKnownStems = 8192;
// A query never gets this far, and so does not pay for the table.
constexpr uint32_t kWordsBeforeRemembering = 256;

// Where the word's stem is, or is to be, remembered; null while there is no table.
[[nodiscard]] KnownStem* SlotOf(SnowballStemmers& stemmers, std::string_view word) {
  if (!stemmers.knownStems) {
    // The 256th call tries to make the table. If memory fails there, the count moves past that
    // number and later calls stem without one.
    if (++stemmers.wordsStemmed != kWordsBeforeRemembering) return nullptr;
    // The empty parentheses zero the entries. Languages start at 1, so an unused slot never
    // matches a request.
    stemmers.knownStems.reset(new (std::nothrow) KnownStem[kKnownStems]());
    if (!stemmers.knownStems) return nullptr;
  }
  return &stemmers.knownStems[std::hash<std::string_view>()(word) % kKnownStems];
}

void Remember(KnownStem& slot, uint8_t language, std::string_view word, std::string_view stem) {
  // A word or stem that is too long is not remembered at all, and the slot keeps its former entry;
  // a cut one would later pass for another word.
  if (word.size() > sizeof slot.word || stem.size() > sizeof slot.stem) return;
  slot.language = language;
  slot.wordLength = static_cast<uint8_t>(word.copy(slot.word, sizeof slot.word));
  slot.stemLength = static_cast<uint8_t>(stem.copy(slot.stem, sizeof slot.stem));
}

}  // namespace

void SnowballStemmers::Closer::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

[[nodiscard]] std::optional<std::string_view> SnowballStem(SnowballStemmers& stemmers, uint8_t language,
                                                           std::string_view word) {
  KnownStem* const slot = SlotOf(stemmers, word);
  // The hash covers the word alone and different words can share a slot, so both the language and
  // the whole word are compared.
  if (slot && slot->language == language && std::string_view(slot->word, slot->wordLength) == word) {
    return std::string_view(slot->stem, slot->stemLength);
  }

  auto& stemmer = stemmers.byLanguage[language - 1];
  if (!stemmer) stemmer.reset(sb_stemmer_new(kAlgorithms[language - 1], "UTF_8"));
  if (!stemmer) return std::nullopt;
  const sb_symbol* const symbols =
      sb_stemmer_stem(stemmer.get(), reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  if (!symbols) return std::nullopt;

  // The bytes belong to the stemmer, which overwrites them at its next word; the slot therefore
  // gets a copy.
  const std::string_view stem(reinterpret_cast<const char*>(symbols), sb_stemmer_length(stemmer.get()));
  if (slot) Remember(*slot, language, word, stem);
  return stem;
}

}  // namespace qmv
