// What the loads, copies and indexing runs on a thread flow have in common: the batch in hand, its bounds and its
// progress.
#pragma once

#include "load/context/index_work.h"
#include "load/parallel/pipeline.h"

namespace qmv {

// Records travel in parcels, so that the threads seldom have to wake each other.
constexpr size_t kRecordsPerParcel = 32;
constexpr uint64_t kBytesPerParcel = 0x10000;

// What a record counts towards that. A value that names a file may stand for any number of bytes, so it ends its
// parcel.
inline uint64_t ParcelBytesOf(const ZKS_DATARecord& record) {
  uint64_t bytes = 0;
  for (const ZKS_DATAColumn& value : EntriesOf(record))
    bytes += value.isFile || value.isNull || value.isLink || value.further ? kBytesPerParcel : value.length;
  return bytes;
}

// The percent of a batch does not pass it.
constexpr int64_t kLastPercent = 95;

// The joined terms of a batch's largest text column, which the calling thread adds to the index while the next batch
// streams in (parallel_update.h). Destroying it discards what it did to the index.
struct DeferredAdd;
struct DeferredAddDeleter {
  void operator()(DeferredAdd* add) const;
};

struct StreamBatch {
  IndexWork& work;
  FlowControl control;
  uint32_t commitSize = kRecordsPerBatch;
  bool indexesAll = true;  // So the commit is most of the work.
  uint64_t memoryBudget = 0;

  // Published by the stage that queues, for stage 0 and for the poll.
  std::atomic<uint32_t> recordCount = 0;
  std::atomic<uint64_t> pendingBytes = 0;

  // A load may leave the adding of one text column to the next batch, whose records are then flushed only after that
  // index is saved. The committed batch counts as loaded from then on. After a failure `lostCount` holds its records,
  // for the caller to count once the workers are idle.
  bool defersTexts = false;
  std::unique_ptr<DeferredAdd, DeferredAddDeleter> deferred = nullptr;
  uint32_t lostCount = 0;

  // `count` may include records that are still on their way.
  [[nodiscard]] bool IsFullWith(uint32_t count) const { return count >= commitSize || pendingBytes >= memoryBudget; }
  [[nodiscard]] bool IsFull() const { return IsFullWith(recordCount); }
};

// Sets the memory budget, and has the work count its texts against it.
[[nodiscard]] bool PrepareStreamBatch(StreamBatch& batch);

// On the calling thread, while records stream in.
void ReportStreamProgress(StreamBatch& batch);

// Counts the waiting records as loaded, and begins the next batch.
void FinishStreamBatch(StreamBatch& batch);
// The same while the batch's deferred add is pending: returns the waiting records, which that add counts as loaded.
uint32_t SetStreamBatchAside(StreamBatch& batch);

}  // namespace qmv
