// The maintenance options of the process.

#include <qmvkernel/maintenance.h>

#include "foundation/settings.h"
#include "index/handle/index_cache.h"

using namespace qmv;

namespace {

constexpr uint32_t kFirstWeightScale = 1, kLastWeightScale = 4;

EngineSettings SettingsOf(const ZKS_MaintDBOption& options) {
  // A scale from 1 to 4 becomes the storage mode, so 3 is taken as it stands. With 0 or 5 the mode
  // that Settings() reports at this moment stays, which is why the new settings are built before
  // SetSettings runs.
  const bool namesScale = options.weightScale >= kFirstWeightScale && options.weightScale <= kLastWeightScale;
  // A capacity or a keep time is enough to count as caching, and the index flush is then
  // kFlushToSystem whatever flushToDisk says. The idle time has no part in this choice.
  const bool cachesIndexes = options.cacheCapacity != 0 || options.cacheKeepSeconds != 0;
  return {.memoryMode = options.memoryMode,
          .flushToDisk = options.flushToDisk,
          .flushIndexToDisk = cachesIndexes ? uint32_t{kFlushToSystem} : options.flushToDisk,
          .reuseFreeSpace = options.reuseFreeSpace,
          .recordStateMap = options.recordStateMap,
          .storageMode = namesScale ? options.weightScale : Settings().storageMode,
          .maskFilterErrors = options.maskFilterErrors,
          .postingWeights = options.postingWeights,
          .postingCatalogBytes = options.postingCatalogBytes,
          .columnKey = options.columnKey};
}

}  // namespace

ZKF_NODISCARD int ZKF_SetDBMaintOption(const ZKS_MaintDBOption* options) {
  // Null options succeed and change nothing.
  return !options || Guarded(false, [&] {
    // The cache comes first, so that a failed start leaves the settings as they were.
    if (!StartIndexCache(options->cacheCapacity, options->cacheKeepSeconds, options->cacheIdleSeconds)) return false;
    SetSettings(SettingsOf(*options));
    return true;
  });
}

int ZKF_AuditDBMaint(void) {
  Guarded(StopIndexCache);
  return 1;
}

ZKF_NODISCARD int ZKF_CommitDBMaint(uint32_t, uint32_t) { return 1; }
ZKF_NODISCARD int ZKF_RollbackDBMaint(uint32_t, uint32_t) { return 1; }
