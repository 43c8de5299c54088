// The loaded dictionaries of one form, with their users counted. The cache's mutex guards all of it.
#pragma once

#include <zunkit/clock.h>

#include <algorithm>
#include <list>
#include <memory>

#include "lexman/dictionary.h"

namespace qmv {

template <typename Dictionary>
struct DictionaryShelf {
  struct Place {
    std::unique_ptr<const Dictionary> dictionary;
    uint32_t key;       // a lexicon's identifier; for the system and entity dictionaries, the character set
    uint64_t stamp;     // the definition's, when it was loaded
    uint64_t loadTime;  // renewed whenever the stamp proves unchanged
    uint32_t refs = 0;
    bool stale = false;  // Hidden from new users.
  };

  // The newest first. A place stays where it is for as long as it has a user.
  std::list<Place> places;

  template <typename Test>
  [[nodiscard]] Place* FindIf(LexiconKind kind, Test test) {
    const auto found = std::ranges::find_if(
        places, [&](const Place& place) { return !place.stale && place.dictionary->kind == kind && test(place); });
    return found == places.end() ? nullptr : &*found;
  }

  [[nodiscard]] Place* Find(LexiconKind kind, uint32_t key) {
    return FindIf(kind, [key](const Place& place) { return place.key == key; });
  }

  // Passes a failed load on as null.
  [[nodiscard]] Place* Put(std::unique_ptr<Dictionary> dictionary, uint32_t key, uint64_t stamp = 0) {
    if (!dictionary) return nullptr;
    places.push_front({std::move(dictionary), key, stamp, static_cast<uint64_t>(z_time())});
    return &places.front();
  }

  // Likewise.
  [[nodiscard]] static const Dictionary* Take(Place* place) {
    if (!place) return nullptr;
    ++place->refs;
    return place->dictionary.get();
  }

  // Makes all of a kind stale.
  void Retire(LexiconKind kind) {
    for (Place& place : places) place.stale |= place.dictionary->kind == kind;
    places.remove_if([](const Place& place) { return place.stale && place.refs == 0; });
  }

  // What is not on the shelf is ignored.
  void GiveBack(const Dictionary* dictionary) {
    const auto place = std::ranges::find(places, dictionary, [](const Place& each) { return each.dictionary.get(); });
    if (place != places.end() && --place->refs == 0 && place->stale) places.erase(place);
  }
};

}  // namespace qmv
