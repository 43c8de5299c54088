// The process-wide settings. The maintenance options fill them; any thread may read them at any time.
#pragma once

#include <cstdint>

namespace qmv {

struct EngineSettings {
  // Above 0 the loaders may use half the physical memory; below 0 indexes being updated get no page cache.
  int32_t memoryMode = -1;
  uint32_t flushToDisk = 0;       // Z_FlushFile's mode for data files,
  uint32_t flushIndexToDisk = 1;  // and for index and postings files.
  uint32_t reuseFreeSpace = 1;
  uint32_t recordStateMap = 0;
  uint32_t storageMode = 3;  // 1 to 4: the weight scale of new data files; 3 sets no scale bit.
  uint32_t maskFilterErrors = 0;
  uint32_t postingWeights = 0;       // New text indexes keep weight bytes,
  uint32_t postingCatalogBytes = 0;  // and catalog bytes.
  uint32_t columnKey = 0;            // of scrambled TRANS columns
};

// A copy. Taking it locks nothing.
EngineSettings Settings();
void SetSettings(const EngineSettings& settings);

// How many queued bytes make a writer flush.
uint64_t FlushThreshold();
// Derives the threshold from the configured memory, and returns it.
uint64_t SetFlushThreshold(uint32_t configuredMegabytes);

}  // namespace qmv
