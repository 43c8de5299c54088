#include "index/handle/index_cache.h"

#include <zunkit/clock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/writer_hold.h"

namespace qmv {
namespace {

constexpr std::chrono::seconds kPassPeriod{10};
constexpr const char* kThreadName = "AsynIDXThread";

struct CacheSlot {
  IndexPtr index;
  int64_t expiry;
};

using ColumnKey = std::pair<uint32_t, uint32_t>;  // Database and column.

struct IndexCache {
  std::mutex startStop;  // Guards `thread`, and is taken before `lock`.
  std::thread thread;

  std::mutex closer;  // One pass at a time. Taken before `lock`.

  std::mutex lock;  // Guards the rest. Never held while a handle closes.
  std::condition_variable changed;
  bool running = false;
  uint32_t capacity = 0;
  uint32_t keepSeconds = 0;
  uint32_t idleSeconds = 0;
  int64_t lastActivity = 0;
  std::vector<CacheSlot> slots;  // In no order.
  ColumnKey closing{};           // The index that a pass is closing, or zeros.
};

// Never destroyed: a host may exit with the thread still waiting.
IndexCache& Cache() {
  static IndexCache* const cache = new IndexCache;
  return *cache;
}

using SlotIterator = std::vector<CacheSlot>::iterator;

SlotIterator FindSlot(IndexCache& cache, uint32_t database, uint32_t column, FileVariant variant) {
  return std::ranges::find_if(cache.slots, [=](const CacheSlot& slot) {
    return slot.index->database == database && slot.index->column == column && slot.index->variant == variant;
  });
}

[[nodiscard]] IndexPtr TakeSlot(IndexCache& cache, SlotIterator slot) {
  IndexPtr index = std::move(slot->index);
  *slot = std::move(cache.slots.back());
  cache.slots.pop_back();
  return index;
}

SlotIterator FindDueSlot(IndexCache& cache) {
  const int64_t now = z_time();
  const bool allDue = !cache.running || (cache.idleSeconds != 0 && now > cache.lastActivity + cache.idleSeconds);
  return std::ranges::find_if(cache.slots, [=](const CacheSlot& slot) { return allDue || slot.expiry <= now; });
}

// False once the cache stops.
[[nodiscard]] bool WaitForNextPass(IndexCache& cache) {
  std::unique_lock lock(cache.lock);
  return !cache.changed.wait_for(lock, kPassPeriod, [&] { return !cache.running; });
}

void TellThreadToEnd(IndexCache& cache) {
  const std::lock_guard lock(cache.lock);
  cache.running = false;
  cache.changed.notify_all();
}

// Takes the handle, and its token away, if there is a place for it.
[[nodiscard]] bool Keep(IndexCache& cache, IndexPtr& index) {
  const std::lock_guard lock(cache.lock);
  cache.lastActivity = z_time();
  if (!cache.running || cache.slots.size() >= cache.capacity) return false;
  if (FindSlot(cache, index->database, index->column, index->variant) != cache.slots.end()) return false;
  ReleaseIndexTokens(*index);
  cache.slots.push_back({std::move(index), cache.lastActivity + cache.keepSeconds});
  return true;
}

// Does now, under the token, the cutting of files that closing would do, so that a later close touches nothing.
void TrimIndexFiles(ZKS_IndexHandle& index) {
  TrimSpace(index.space);
  if (index.postings) TrimSpace(index.postings->headed.chunks.space);
  if (index.aux) TrimIndexFiles(*index.aux);
}

// Without its token a handle cannot keep another from saving or replacing the index. Either advances the stamp in the
// file that now has the name.
[[nodiscard]] bool IsUpToDate(const ZKS_IndexHandle& index) {
  const ErrorLock keepError;
  const FilePtr file(Z_OpenFile(Z_GetFileAnchoredName(index.file.get()), kOpenRead));
  IndexHeader stored;
  return file && ReadIndexHeader(file.get(), stored) && stored.modified == index.header.modified &&
         (!index.aux || IsUpToDate(*index.aux));
}

}  // namespace

[[nodiscard]] bool StartIndexCache(uint32_t capacity, uint32_t keepSeconds, uint32_t idleSeconds) {
  IndexCache& cache = Cache();
  const std::lock_guard startStop(cache.startStop);
  if (capacity == 0 || cache.thread.joinable()) return true;

  const std::lock_guard lock(cache.lock);
  try {
    cache.thread = std::thread([&cache] {
      while (WaitForNextPass(cache)) CloseExpiredIndexes();
    });
  } catch (const std::system_error&) {
    Z_CaptureError(kErrThreadNotStarted, kThreadName);
    return false;
  }
  cache.running = true;
  cache.capacity = capacity;
  cache.keepSeconds = keepSeconds;
  cache.idleSeconds = idleSeconds;
  return true;
}

void StopIndexCache() {
  IndexCache& cache = Cache();
  const std::lock_guard startStop(cache.startStop);
  if (!cache.thread.joinable()) return;
  TellThreadToEnd(cache);
  cache.thread.join();
  CloseExpiredIndexes();
}

void CloseExpiredIndexes() {
  IndexCache& cache = Cache();
  const std::lock_guard onePass(cache.closer);
  std::unique_lock lock(cache.lock);
  for (SlotIterator slot; (slot = FindDueSlot(cache)) != cache.slots.end();) {
    IndexPtr index = TakeSlot(cache, slot);
    cache.closing = {index->database, index->column};
    lock.unlock();
    index.reset();
    lock.lock();
    cache.closing = {};
    cache.changed.notify_all();
  }
}

[[nodiscard]] IndexPtr TakeCachedIndex(uint32_t database, uint32_t column, FileVariant variant) {
  IndexCache& cache = Cache();
  std::unique_lock lock(cache.lock);
  cache.changed.wait(lock, [&] {
    return cache.closing == ColumnKey{} || cache.closing != ColumnKey{database, column};
  });
  const SlotIterator slot = FindSlot(cache, database, column, variant);
  if (slot == cache.slots.end()) return nullptr;
  cache.lastActivity = z_time();
  return TakeSlot(cache, slot);
}

void DropCachedIndex(uint32_t database, uint32_t column, FileVariant variant) {
  TakeCachedIndex(database, column, variant).reset();
}

[[nodiscard]] IndexPtr OpenIndexCached(uint32_t database, uint32_t column, std::string_view directory,
                                       IndexAccess access, FileVariant variant) {
  // A handle that has left the cache is out of DropCachedIndex's reach, so a writer does its waiting before that.
  const TokenHold turn = access == IndexAccess::kWriter ? HoldDatabaseWriter(database) : TokenHold();
  IndexPtr cached = TakeCachedIndex(database, column, variant);
  // Another writer's change that failed while the handle was kept leaves the stamp as the handle read it.
  if (cached && HoldIndexTokens(*cached) && SettleIndexUndoOf(*cached) && IsUpToDate(*cached)) return cached;
  cached.reset();
  return OpenKeyIndexHandle(database, column, directory, access, variant);
}

[[nodiscard]] bool ReturnIndexToCache(IndexPtr index) {
  if (!index) return true;
  if (index->access == IndexAccess::kWriter && !HasUnsavedChanges(*index) && !HasIndexFailed(*index)) {
    TrimIndexFiles(*index);
    if (Keep(Cache(), index)) return true;
  }
  return CloseIndexHandle(index.release());
}

}  // namespace qmv
