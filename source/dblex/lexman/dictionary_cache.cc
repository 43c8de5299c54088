// The dictionary cache: loading on demand, replacing what has changed, start-up and clean-up.

#include "lexman/dictionary_cache.h"

#include <zunkit/file_system.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/errors.h"
#include "foundation/host.h"
#include "kit/failure.h"
#include "lexman/dictionary_loader.h"
#include "lexman/dictionary_shelf.h"
#include "lexman/phrase_plugin.h"

namespace qmv {
namespace {

// How the lexicons of one kind are asked for, and refused.
struct LexiconUse {
  uint32_t dbType;
  int32_t undefinedError;
  // Reported when GetLexicon refuses a request. Entity dictionaries never pass through GetLexicon,
  // so their use leaves it 0.
  uint32_t refusalMark = 0;

  // Dereferences without a test, so dbType must be one that LexiconKindOf knows.
  LexiconKind kind() const { return *LexiconKindOf(dbType); }
};

constexpr LexiconUse kSegmentUse = {kDBTypeSegment, kErrNoSegmentDictionary, 3000};
constexpr LexiconUse kCustomUse = {kDBTypeCustom, kErrNoCustomDictionary, 3001};
constexpr LexiconUse kStopUse = {kDBTypeStop, kErrNoStopDictionary, 3002};
constexpr LexiconUse kEntityUse = {kDBTypeEntity, kErrNoEntityDictionary};

// The state that all requests share. Everything in it is read and changed under the mutex, except
// lexiconTime, which is atomic because ZKF_SetLexiconTime takes no lock.
struct Cache {
  // Held while loading, so that each file is read once. Recursive, because a host's hook may ask for a dictionary.
  std::recursive_mutex mutex;
  // The getters refuse to work while this is false.
  bool started = false;
  // The key of a place depends on its kind: the database identifier for a segment dictionary, the
  // character set for entity and system dictionaries. Lookups therefore always give the kind as
  // well.
  DictionaryShelf<ZKS_LexDictionary> dictionaries;
  DictionaryShelf<ZKS_LexWordList> wordLists;
  uint32_t entityId = 0;  // the entity dictionary in use
  std::atomic<uint64_t> lexiconTime = 0;
} cache;

using CacheLock = std::unique_lock<std::recursive_mutex>;

template <typename Dictionary>
using Place = typename DictionaryShelf<Dictionary>::Place;

template <typename Dictionary>
DictionaryShelf<Dictionary>& ShelfOf() {
  if constexpr (std::is_same_v<Dictionary, ZKS_LexDictionary>) {
    return cache.dictionaries;
  } else {
    return cache.wordLists;
  }
}

// `sort` has an effect on word lists only.
template <typename Dictionary>
[[nodiscard]] std::unique_ptr<Dictionary> LoadFile(const std::string& path, LexiconKind kind, bool sort = false) {
  if constexpr (std::is_same_v<Dictionary, ZKS_LexDictionary>) {
    return LoadDictionary(path, kind);
  } else {
    return LoadWordList(path, kind, sort);
  }
}

// Stamps are compared for being equal, not for being later, so a definition set back to an earlier
// time also counts as changed.
uint64_t StampOf(const ZKS_DatabaseDict& lexicon) { return lexicon.wordParse.referenceTime; }

// --- The host's lexicons ---

// The host's answer that it knows no such database tells of a dictionary that is not defined. A missing database hook
// keeps its own code and prompt, which name the hook and the call that installs it.
[[nodiscard]] bool FailForUndefined(const LexiconUse& use, uint32_t id) {
  // Reads the error that the failed lookup has just left, so no other call may come between. With
  // identifier 0 the question went to ZKF_GetConfigInfo, and a missing database hook is not
  // considered.
  const bool isUndefined = Z_GetLastError() == kErrNoSuchDatabase && (id == 0 || HasDatabaseHook());
  return isUndefined && FailWithMark(use.undefinedError, id);
}

// Identifier 0 asks for the configured lexicon of `charset`.
[[nodiscard]] bool FindDefinition(const LexiconUse& use, uint32_t id, uint32_t charset, ZKS_DatabaseDict& lexicon) {
  const bool found = id != 0 ? ZKF_GetDatabaseDict(id, nullptr, nullptr, &lexicon)
                             : ZKF_GetConfigInfo(static_cast<int>(use.dbType), charset, &lexicon, nullptr);
  if (!found) return FailForUndefined(use, id);
  // A database that is no lexicon at all has no kind, which compares unequal as well and gets the
  // same error.
  return LexiconKindOf(lexicon.dbType) == use.kind() || Fail(kErrLexiconType);
}

template <typename Dictionary>
[[nodiscard]] Place<Dictionary>* FindOrLoadLexicon(const LexiconUse& use, uint32_t id, uint32_t charset,
                                                   bool& loadedNow) {
  DictionaryShelf<Dictionary>& shelf = ShelfOf<Dictionary>();
  // Answers a known identifier without asking the host.
  if (auto* place = shelf.Find(use.kind(), id)) return place;
  ZKS_DatabaseDict lexicon = {};
  if (!FindDefinition(use, id, charset, lexicon)) return nullptr;
  // A second look, now by the identifier in the definition: a request with 0 learns only here
  // which lexicon is configured, and that one may be cached already.
  if (auto* place = shelf.Find(use.kind(), lexicon.dbId)) return place;
  // Tells GetLexicon that the definition was read a moment ago, so that it need not ask the host
  // again.
  loadedNow = true;
  auto dictionary = LoadFile<Dictionary>(LexiconPath(lexicon), use.kind(), NeedsSorting(lexicon));
  return shelf.Put(std::move(dictionary), lexicon.dbId, StampOf(lexicon));
}

enum class [[nodiscard]] Recheck{kCurrent, kChanged, kFailed};

// Compares a dictionary with the definition of lexicon `id`. The mutex is free while the host answers.
template <typename Dictionary>
Recheck RecheckStamp(Place<Dictionary>& place, uint32_t id, CacheLock& lock) {
  // Counts as a user of the dictionary while the mutex is free and other threads may release or
  // retire it.
  const Borrowed<Dictionary> meanwhile(ShelfOf<Dictionary>().Take(&place));
  // Taken before the host is asked, so that a change made during the answer is not missed. If the
  // question starts at 100, the change comes at 101 and the answer at 102, a load time of 100
  // still leads to a recheck for 101, while 102 would not.
  const auto now = static_cast<uint64_t>(z_time());
  ZKS_DatabaseDict lexicon = {};
  // Gives up one level of the recursive mutex. In a request that a host's hook makes during a
  // load, the outer level stays locked.
  lock.unlock();
  const bool found = ZKF_GetDatabaseDict(id, nullptr, nullptr, &lexicon);
  lock.lock();
  // The place keeps its stamp and load time, so the next request that calls for a recheck asks
  // again.
  if (!found) return Recheck::kFailed;
  // Only ever sets the mark: another thread may have set it while the mutex was free, and an equal
  // stamp must not clear it.
  place.stale |= StampOf(lexicon) != place.stamp;
  // Moves on even if nothing changed; otherwise every later request with the same reference time
  // would ask the host again.
  place.loadTime = now;
  return place.stale ? Recheck::kChanged : Recheck::kCurrent;
}

template <typename Dictionary>
[[nodiscard]] const Dictionary* GetLexicon(const LexiconUse& use, uint32_t id, uint64_t referenceTime,
                                           uint32_t charset) {
  CacheLock lock(cache.mutex);
  // Identifier 0 means the configured lexicon of a character set, so it needs one.
  if (!cache.started || (id == 0 && charset == 0)) {
    // A non-zero identifier gets here only when the cache is not started. A request with 0 gets
    // the access error in either case. The casts give both branches one type.
    FailWithMark(id != 0 ? int32_t{kErrLexiconNotStarted} : int32_t{kErrAccessCheck}, use.refusalMark);
    return nullptr;
  }
  bool loadedNow = false;
  auto* place = FindOrLoadLexicon<Dictionary>(use, id, charset, loadedNow);
  // The later of the caller's time and the global one decides, and a tie counts as possibly
  // changed: with a load time of 100, times of 80 and 90 accept the dictionary, while 80 and 100
  // recheck it.
  if (place && !loadedNow && referenceTime != kNeverRecheck &&
      std::max(referenceTime, cache.lexiconTime.load()) >= place->loadTime) {
    // Asks by the place's key, not by `id`, which may be 0 and then names no database.
    const Recheck recheck = RecheckStamp<Dictionary>(*place, place->key, lock);
    if (recheck == Recheck::kFailed) return nullptr;
    // The old place is stale now, and this relies on Find passing over such places. Another thread
    // may have loaded the new file while the mutex was free, and then its copy is found.
    if (recheck == Recheck::kChanged) place = FindOrLoadLexicon<Dictionary>(use, id, charset, loadedNow);
  }
  return ShelfOf<Dictionary>().Take(place);
}

// --- The entity dictionary, which has a copy for each character set that is asked for ---

[[nodiscard]] Place<ZKS_LexDictionary>* FindOrLoadEntities(const ZKS_DatabaseDict& lexicon) {
  // A copy in any character set will do, as MakeEntityCopy can convert from it.
  const auto isCurrent = [&](const auto& place) { return place.stamp == StampOf(lexicon); };
  if (auto* place = cache.dictionaries.FindIf(LexiconKind::kEntity, isCurrent)) return place;
  auto entities = LoadDictionary(LexiconPath(lexicon), LexiconKind::kEntity);
  // Returning before the others are retired keeps the older copies when the new file cannot be
  // loaded.
  if (!entities) return nullptr;
  // Whatever else is cached comes from an older file.
  cache.dictionaries.Retire(LexiconKind::kEntity);
  // Read before the call, because the order in which arguments are evaluated is not fixed and
  // `entities` may have been moved from by then.
  const uint32_t charset = entities->charset;
  return cache.dictionaries.Put(std::move(entities), charset, StampOf(lexicon));
}

[[nodiscard]] Place<ZKS_LexDictionary>* MakeEntityCopy(uint32_t charset) {
  ZKS_DatabaseDict lexicon = {};
  if (!ZKF_GetDatabaseDict(cache.entityId, nullptr, nullptr, &lexicon)) return nullptr;
  auto* place = FindOrLoadEntities(lexicon);
  if (!place || place->key == charset) return place;
  // The copy carries its source's stamp, not a new one, so that a changed definition outdates both
  // alike.
  return cache.dictionaries.Put(ConvertEntityDictionary(*place->dictionary, charset), charset, place->stamp);
}

[[nodiscard]] Place<ZKS_LexDictionary>* FindCurrentEntities(uint32_t charset, CacheLock& lock) {
  // A place found changed is stale, so the next round either finds a copy that another thread has
  // made meanwhile or ends the loop. A failed recheck returns null and does not fall through to a
  // new copy.
  while (auto* place = cache.dictionaries.Find(LexiconKind::kEntity, charset)) {
    // The counterpart of the test in GetLexicon: equal times lead to a recheck here too.
    if (place->loadTime > cache.lexiconTime) return place;
    const Recheck recheck = RecheckStamp<ZKS_LexDictionary>(*place, cache.entityId, lock);
    if (recheck != Recheck::kChanged) return recheck == Recheck::kCurrent ? place : nullptr;
  }
  return MakeEntityCopy(charset);
}

// --- The system dictionaries, which stay as they were loaded ---

// Without a `standIn` the file must exist. A stand-in is not cached, so a file that is created later will be found.
template <typename Dictionary>
[[nodiscard]] const Dictionary* FindOrLoadSystemDictionary(LexiconKind kind, uint32_t charset,
                                                           const Dictionary* standIn) {
  const CacheLock lock(cache.mutex);
  if (!cache.started) {
    Fail(kErrLexiconNotStarted);
    return nullptr;
  }
  DictionaryShelf<Dictionary>& shelf = ShelfOf<Dictionary>();
  if (auto* place = shelf.Find(kind, charset)) return shelf.Take(place);
  std::string path;
  if (!SystemDictionaryPath(kind, charset, path)) return nullptr;
  // The file is looked for only when nothing is cached. Once loaded, the dictionary is never
  // compared with its file again.
  if (Z_IsValidFileName(path.c_str())) return shelf.Take(shelf.Put(LoadFile<Dictionary>(path, kind), charset));
  if (!standIn) Fail(kErrNoPairDictionary);
  return standIn;
}

template <typename Dictionary>
[[nodiscard]] const Dictionary* GetSystemDictionary(LexiconKind kind, uint32_t charset, const Dictionary* standIn) {
  return Guarded(nullptr, [&] { return FindOrLoadSystemDictionary(kind, charset, standIn); });
}

// --- Start-up ---

void PreloadDictionaries() {
  // Borrowed for the whole function, since its character set chooses the system dictionaries to
  // load. Without a configured segment dictionary nothing else is preloaded.
  const Borrowed<ZKS_LexDictionary> segment(GetSegmentDictionary(0, kNeverRecheck, kAnyCharset));
  if (!segment) return;
  // Taking and at once giving back leaves the dictionary cached. GetStopDictionary would not do
  // here: it passes character set 0, which is refused together with identifier 0. A failed load
  // gives null, which ReleaseDictionary ignores.
  ReleaseDictionary(GetLexicon<ZKS_LexWordList>(kStopUse, 0, kNeverRecheck, kAnyCharset));
  ReleaseDictionary(GetAmbiguityDictionary(segment->charset));
  ReleaseDictionary(GetPairDictionary(segment->charset, true));
  ReleaseDictionary(GetPairDictionary(segment->charset, false));
  ReleaseDictionary(GetSingleDictionary(segment->charset));
}

void AdoptEntityDictionary() {
  ZKS_DatabaseDict lexicon = {};
  // The identifier is set only after the file has loaded. After a failure it stays 0, and a later
  // ZKF_StartupLexicon may try again.
  if (cache.entityId == 0 && FindDefinition(kEntityUse, 0, kAnyCharset, lexicon) && FindOrLoadEntities(lexicon)) {
    cache.entityId = lexicon.dbId;
  }
}

}  // namespace

[[nodiscard]] const ZKS_LexDictionary* GetSegmentDictionary(uint32_t id, uint64_t referenceTime, uint32_t charset) {
  return Guarded(nullptr, [&] { return GetLexicon<ZKS_LexDictionary>(kSegmentUse, id, referenceTime, charset); });
}

// Passes character set 0, so identifier 0 is refused: there is no request for the configured
// custom dictionary here.
[[nodiscard]] const ZKS_LexWordList* GetCustomDictionary(uint32_t id, uint64_t referenceTime) {
  return Guarded(nullptr, [&] { return GetLexicon<ZKS_LexWordList>(kCustomUse, id, referenceTime, 0); });
}

[[nodiscard]] const ZKS_LexWordList* GetStopDictionary(uint32_t id, uint64_t referenceTime) {
  return Guarded(nullptr, [&] { return GetLexicon<ZKS_LexWordList>(kStopUse, id, referenceTime, 0); });
}

// Null has two meanings that `none` tells apart: true says that there are no entities to find,
// false that the request failed.
[[nodiscard]] const ZKS_LexDictionary* GetEntityDictionary(uint32_t charset, bool& none) {
  none = false;
  return Guarded(nullptr, [&]() -> const ZKS_LexDictionary* {
    CacheLock lock(cache.mutex);
    none = cache.started && cache.entityId == 0;
    if (!cache.started) Fail(kErrLexiconNotStarted);
    if (!cache.started || none) return nullptr;
    auto* place = FindCurrentEntities(charset, lock);
    // Entry 0 is the empty word, so a count of 1 means a dictionary without entities, which is
    // reported as none and not borrowed.
    none = place && place->dictionary->count <= 1;
    return none ? nullptr : cache.dictionaries.Take(place);
  });
}

[[nodiscard]] const ZKS_LexDictionary* GetAmbiguityDictionary(uint32_t charset) {
  // Static, so it outlives any caller that holds it. Its count is 0 and its arrays are empty.
  static const ZKS_LexDictionary kEmpty = {.kind = LexiconKind::kAmbiguity};
  return GetSystemDictionary(kEmpty.kind, charset, &kEmpty);
}

[[nodiscard]] const ZKS_LexWordList* GetSingleDictionary(uint32_t charset) {
  static const ZKS_LexWordList kEmpty = {.kind = LexiconKind::kSingleChars};
  return GetSystemDictionary(kEmpty.kind, charset, &kEmpty);
}

[[nodiscard]] const ZKS_LexWordList* GetPairDictionary(uint32_t charset, bool wordPairs) {
  const LexiconKind kind = wordPairs ? LexiconKind::kWordPairs : LexiconKind::kCharPairs;
  // The type is spelled out because it cannot be deduced from nullptr.
  return GetSystemDictionary<ZKS_LexWordList>(kind, charset, nullptr);
}

void ReleaseDictionary(const ZKS_LexDictionary* dictionary) {
  if (!dictionary) return;
  const CacheLock lock(cache.mutex);
  cache.dictionaries.GiveBack(dictionary);
}

void ReleaseDictionary(const ZKS_LexWordList* list) {
  if (!list) return;
  const CacheLock lock(cache.mutex);
  cache.wordLists.GiveBack(list);
}

DictionaryCacheUse GetDictionaryCacheUse() {
  const CacheLock lock(cache.mutex);
  DictionaryCacheUse use = {.dictionaries = cache.dictionaries.places.size() + cache.wordLists.places.size()};
  for (const auto& place : cache.dictionaries.places) use.references += place.refs;
  for (const auto& place : cache.wordLists.places) use.references += place.refs;
  return use;
}

}  // namespace qmv

using namespace qmv;

int ZKF_StartupLexicon(int mode) {
  const CacheLock lock(cache.mutex);
  // Set before the preloading, because the getters it calls refuse while `started` is false. They
  // lock the mutex again, which its being recursive allows, and other threads wait until the
  // start-up is over.
  const bool isFirst = !std::exchange(cache.started, true);
  if (isFirst && mode != kLexiconOnDemand) Guarded(PreloadDictionaries);
  // The modes are compared by order, so a lower one includes what a higher one asks for. Unlike
  // the preloading, these two steps also run on later calls. No failure shows in the result, which
  // is always 1.
  if (mode <= kLexiconWithEntities) Guarded(AdoptEntityDictionary);
  if (mode <= kLexiconWithPlugin) Guarded(LoadPhrasePlugin);
  return 1;
}

void ZKF_CleanupLexicon(void) {
  const CacheLock lock(cache.mutex);
  cache.started = false;
  cache.entityId = 0;
  // The places go whatever their reference counts, so everything borrowed must have been given
  // back before the clean-up.
  cache.dictionaries.places.clear();
  cache.wordLists.places.clear();
  UnloadPhrasePlugin();
}

// Makes later requests recheck what was loaded at or before `time`, except those with
// kNeverRecheck. Nothing is reloaded at once, and the value outlasts a clean-up.
void ZKF_SetLexiconTime(uint64_t time) { cache.lexiconTime = time; }
