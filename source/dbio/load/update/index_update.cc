#include "load/update/index_update.h"

#include "foundation/settings.h"
#include "index/handle/index_cache.h"
#include "load/update/column_pass.h"
#include "load/update/compaction.h"
#include "load/update/index_space.h"

namespace qmv {
namespace {

// A batch's progress begins at one of the first two; its columns share the third by their bytes.
constexpr int kFirstPercentAdding = 5, kFirstPercentRemoving = 2, kColumnPoints = 91;

// How a batch moves one index's mark, when it does.
using NewMark = std::optional<uint32_t>;

struct BatchUpdate {
  ZKS_IndexBatch batch;
  double carriedBytes = 0;  // Of columns too small for a point of their own.
  uint64_t largestKeyFile = 0;
  bool largestWantsCompaction = false;
};

// Of the text columns that may still keep their handles, the last of those with the most to do.
[[nodiscard]] ColumnWork* FindBusiestTextColumn(IndexWork& work) {
  ColumnWork* busiest = nullptr;
  for (ColumnWork& entry : work.columns) {
    const bool mayKeep = IsTextType(entry.type) && !entry.keepsIndex && !entry.wasReleased;
    if (mayKeep && (!busiest || entry.queuedBytes >= busiest->queuedBytes)) busiest = &entry;
  }
  return busiest;
}

// The one or two text columns with the most to do keep their handles, while their page caches stay within the limit.
[[nodiscard]] bool PlanIndexPasses(IndexWork& work) {
  int64_t used = 0;
  for (ColumnWork& entry : work.columns) {
    if (entry.keptIndex) used += static_cast<int64_t>(KeyTreeCacheUsage(entry.keptIndex->tree));
    entry.keepsIndex = false;
  }
  const bool isShort = used >= work.memoryLimit;
  for (int left = isShort ? 1 : 2; left > 0; --left) {
    ColumnWork* busiest = FindBusiestTextColumn(work);
    if (busiest) busiest->keepsIndex = true;
  }
  return !isShort || std::ranges::all_of(work.columns, [](ColumnWork& entry) {
    entry.wasReleased |= !entry.keepsIndex;
    return entry.keepsIndex || ReturnIndexToCache(std::move(entry.keptIndex));
  });
}

int TakeProgressPoints(BatchUpdate& update, const ColumnWork& entry) {
  const ProgressBlock& progress = update.batch.work.progress;
  if (!progress.callback || progress.queuedBytes == 0) return 0;
  update.carriedBytes += entry.queuedBytes;
  const auto points = static_cast<int>(update.carriedBytes * kColumnPoints / progress.queuedBytes);
  if (points > 0) update.carriedBytes = 0;
  return points;
}

[[nodiscard]] IndexPtr TakeColumnIndex(const IndexWork& work, ColumnWork& entry) {
  IndexPtr index = std::move(entry.keptIndex);
  if (!index) {
    index = OpenColumnIndex(work, entry.column);
    if (index && (entry.keepsIndex || Settings().memoryMode < 0))
      index->tree.cacheBudget = entry.keepsIndex ? work.memoryLimit : 0;
  }
  if (index) ReadKeyPagesAhead(*index);
  return index;
}

// The mark moves with the pass's last merge, and with no earlier one.
[[nodiscard]] bool RunColumnPass(BatchUpdate& update, ColumnWork& entry, ZKS_IndexHandle& index, NewMark newMark,
                                 int points) {
  ZKS_IndexBatch& batch = update.batch;
  IndexHeader& header = index.header;
  const bool wasFlagged = header.flags & kIndexWantsCompaction;
  if (!batch.IsRemoval()) header.flags &= ~kIndexWantsCompaction;
  int64_t seconds = 0;
  if (!(IsTextType(entry.type) ? UpdateTextColumnIndex : UpdateValueColumnIndex)(batch, entry, index, points, seconds))
    return false;

  if (newMark && (batch.IsRemoval() ? header.recordMark > *newMark : header.recordMark < *newMark)) {
    header.recordMark = *newMark;
    index.dirty = true;
  }
  if (batch.work.checksCompaction && !batch.IsRemoval()) {
    JudgeInsertionRate(entry, index, entry.queuedBytes, seconds, wasFlagged);
    if (index.space.end > update.largestKeyFile) {
      update.largestKeyFile = index.space.end;
      update.largestWantsCompaction = entry.wantsCompaction;
    }
  }
  return !HasUnsavedChanges(index) || SaveIndexHandle(index);
}

[[nodiscard]] bool UpdateColumn(BatchUpdate& update, ColumnWork& entry, NewMark newMark) {
  entry.wantsCompaction = false;
  if (entry.queue.empty() && !newMark) return true;
  const int points = TakeProgressPoints(update, entry);
  IndexPtr index = TakeColumnIndex(update.batch.work, entry);
  if (!index) {
    if (!ForgiveMissingIndex()) return false;
    entry.threshold = 0;
    return true;
  }
  if (!RunColumnPass(update, entry, *index, newMark, points)) {
    ErrorLock lock;
    (void)ReturnIndexToCache(std::move(index));
    return false;
  }
  DropQueue(entry);
  if (!entry.keepsIndex) return ReturnIndexToCache(std::move(index));
  entry.keptIndex = std::move(index);
  return true;
}

// `markOf(entry)` gives each column's new mark.
template <typename MarkOf>
[[nodiscard]] bool UpdateColumnIndexes(ZKS_IndexBatch batch, MarkOf markOf) {
  IndexWork& work = batch.work;
  ProgressBlock& progress = work.progress;
  if (!ReturnLookupHandles(work) || !PlanIndexPasses(work)) return false;
  progress.percent = 0;
  progress.Advance(batch.IsRemoval() ? kFirstPercentRemoving : kFirstPercentAdding);
  batch.rebuildsImages = !batch.IsRemoval() && std::ranges::any_of(work.columns, [&](const ColumnWork& entry) {
    return IsWeightImageColumn(work, entry);
  });

  BatchUpdate update = {batch};
  if (!std::ranges::all_of(work.columns,
                           [&](ColumnWork& entry) { return UpdateColumn(update, entry, markOf(entry)); })) {
    // The indexes that were finished keep their weights.
    ErrorLock lock;
    if (batch.rebuildsImages) (void)RebuildColumnImages(work);
    return false;
  }
  if (batch.rebuildsImages && !RebuildColumnImages(work)) return false;
  if (work.checksCompaction && !batch.IsRemoval()) CompactSlowedIndexes(work, update.largestWantsCompaction);

  progress.EndBatch();
  return true;
}

}  // namespace

[[nodiscard]] bool CommitLoadBatch(ZKS_LoadContext& context) {
  IndexWork& work = context.work;
  const ScopeExit endBatch([&] { DropQueues(work); });
  if (!CheckIndexSpace(work, true)) {
    MarkDBStoreFailed(*work.store);
    return false;
  }
  return FlushDBStore(*work.store) &&
         UpdateColumnIndexes({work, context.raw->maskOEMFilterError != 0}, [&](const ColumnWork& entry) {
           return entry.threshold == kIndexAllRecords ? NewMark(work.currentRecord) : std::nullopt;
         });
}

[[nodiscard]] bool CommitIndexingBatch(ZKS_IndexingContext& context) {
  IndexWork& work = context.work;
  const ScopeExit endBatch([&] { DropQueues(work); });
  const uint32_t highest = std::min(work.currentRecord, work.store->index.highestID);
  // Keys that return after a change in place say nothing about the records between them.
  return CheckIndexSpace(work, false) &&
         UpdateColumnIndexes({work, Settings().maskFilterErrors != 0}, [&](const ColumnWork& entry) {
           return entry.threshold < highest && !context.unindexes ? NewMark(highest) : std::nullopt;
         });
}

[[nodiscard]] bool RemoveFromColumnIndexes(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs) {
  IndexWork& work = context.work;
  const ScopeExit endBatch([&] { DropQueues(work); });
  if (recordIDs.empty()) return true;
  // An index whose last record has gone falls back to the low mark.
  return CheckIndexSpace(work, false) &&
         UpdateColumnIndexes({work, Settings().maskFilterErrors != 0, recordIDs}, [&](ColumnWork& entry) {
           const bool falls =
               !context.unindexes && entry.threshold > context.lowestThreshold && entry.threshold <= work.currentRecord;
           return falls ? NewMark(entry.threshold = context.lowestThreshold) : std::nullopt;
         });
}

}  // namespace qmv
