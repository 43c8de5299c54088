// The process's cache of writers' index handles, which spares the loaders opening the same index again and again.
//
// A cached handle has no unsaved changes and holds no token. A thread of the cache's own closes those that have been
// kept long enough, and all of them once the cache has stood idle.
#pragma once

#include "index/handle/index_handle.h"

namespace qmv {

// Does nothing when the capacity is 0 or the cache runs already. An idle time of 0 is none.
[[nodiscard]] bool StartIndexCache(uint32_t capacity, uint32_t keepSeconds, uint32_t idleSeconds);
// Closes the cached handles and ends the thread.
void StopIndexCache();

// A cached handle, which is always a writer's, holding its token again; else as OpenKeyIndexHandle.
[[nodiscard]] IndexPtr OpenIndexCached(uint32_t database, uint32_t column, std::string_view directory,
                                       IndexAccess access, FileVariant variant = FileVariant::kLive);
// Caches the handle or closes it; null is harmless. False when changes could not be written.
[[nodiscard]] bool ReturnIndexToCache(IndexPtr index);

// Takes the index's handle out of the cache, without a token. Null, once any close of it has ended, when there is none.
[[nodiscard]] IndexPtr TakeCachedIndex(uint32_t database, uint32_t column, FileVariant variant = FileVariant::kLive);
// For work that needs the index's files to itself.
void DropCachedIndex(uint32_t database, uint32_t column, FileVariant variant = FileVariant::kLive);

// What the thread does every ten seconds.
void CloseExpiredIndexes();

}  // namespace qmv
