/*
 * Puts stored records into column indexes, or takes them out, without gathering the whole set at
 * once. IndexRecordRanges and UnindexRecordRanges share WalkInBatches, which has
 * CollectStoredRecord queue the values in the context and calls a commit step for each batch. The
 * batch itself holds just identifiers and totals. ForgetDroppedIDs stands apart from the walk and
 * clears away what indexes and links still know of identifiers above the stored highest.
 */
#include "maintenance/stored_walk.h"

#include "foundation/host.h"
#include "foundation/settings.h"
#include "kit/ranges.h"
#include "load/update/index_update.h"
#include "storage/ids/link_map.h"

namespace qmv {
namespace {

struct StoredBatch {
  std::vector<uint32_t> recordIDs;  // Of those that gave values, as a range set.
  uint32_t records = 0;
  uint64_t bytes = 0;
  bool begun = false;

  void Add(uint32_t recordID, uint64_t size) {
    AppendToRangeSet(recordIDs, recordID);
    ++records;
    bytes += size;
  }
  bool IsFull() const { return records >= kRecordsPerBatch || bytes >= FlushThreshold(); }
};

// Collects the records. `begin()` comes before each batch and `commit(batch)` after it; either may stop the walk.
template <typename Begin, typename Commit>
[[nodiscard]] bool WalkInBatches(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs,
                                 std::span<const uint32_t> columnIDs, Begin begin, Commit commit) {
  StoredBatch batch;
  // The set may reach past the highest identifier. If it asks for 1 to 100 and the highest is 40,
  // the walk ends on reaching 41.
  for (RangeWalk walk{recordIDs}; walk.Next() && walk.number <= context.work.store->index.highestID;) {
    // `begin` waits for the first record of a batch, so an empty walk calls neither callback.
    if (!std::exchange(batch.begun, true) && !begin()) return false;
    const int64_t bytes = CollectStoredRecord(context, walk.number, columnIDs);
    if (bytes < 0) return false;
    // A record without bytes is left out of the batch's identifiers, but the batch still counts as
    // begun and is committed at the end.
    if (bytes == 0) continue;
    batch.Add(walk.number, bytes);
    // The exchange leaves a fresh batch behind, so the next record calls `begin` again.
    if (batch.IsFull() && !commit(std::exchange(batch, {}))) return false;
  }
  // Commits the partial rest. If the last record filled its batch, `begun` is false again and
  // nothing is committed twice.
  return !batch.begun || commit(batch);
}

// Queues one value of the record: the bytes that it adds, 0 for a value that is not queued, or a failure.
[[nodiscard]] int64_t CollectStoredValue(ZKS_IndexingContext& context, ZKS_DATAColumn& value, uint32_t recordID,
                                         bool toleratesLostDocuments) {
  IndexWork& work = context.work;
  if (!FindColumnWork(work, value.columnID)) return 0;
  if (!FetchOutsideDocument(value)) return toleratesLostDocuments ? 0 : kCollectLacksDocument;
  if (!CollectStoredColumn(context, value, recordID)) return kCollectFailed;
  if (work.currentRecord != recordID) return 0;
  // No file is large enough for its size to read as a failure.
  return value.isFile ? static_cast<int64_t>(Z_GetFileSizeEx(value.value)) : value.length;
}

}  // namespace

[[nodiscard]] int64_t CollectStoredRecord(ZKS_IndexingContext& context, uint32_t recordID,
                                          std::span<const uint32_t> columnIDs, bool toleratesLostDocuments) {
  IndexWork& work = context.work;
  RecordSetPtr set;
  if (!ReadStoredValues(work, recordID, columnIDs, set)) return kCollectFailed;

  int64_t bytes = 0;
  // No set means that the record is gone; the loop then has nothing to do and the result is 0.
  for (ZKS_DATAColumn& value : set ? EntriesOf(*set) : std::span<ZKS_DATAColumn>()) {
    const int64_t valueBytes = CollectStoredValue(context, value, recordID, toleratesLostDocuments);
    // Passed on unchanged, so that the caller can tell a missing document from another failure.
    if (valueBytes < 0) return valueBytes;
    bytes += valueBytes;
  }
  // When adding, the record becomes the current one even if none of its values was queued.
  if (!context.removes) work.currentRecord = recordID;
  return bytes;
}

[[nodiscard]] bool IndexRecordRanges(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs,
                                     std::span<const uint32_t> columnIDs) {
  // An interruption is asked for before each batch and again when one is full, before it is
  // committed. The partial batch at the end is committed without the second question.
  return WalkInBatches(
      context, recordIDs, columnIDs, [] { return !Interrupted(); },
      [&](const StoredBatch& batch) { return !(batch.IsFull() && Interrupted()) && CommitIndexingBatch(context); });
}

[[nodiscard]] bool UnindexRecordRanges(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs,
                                       std::span<const uint32_t> columnIDs) {
  // Here the question comes once, before the walk; `begin` then lets each batch start.
  return !Interrupted(kInterruptRecordWork) &&
         WalkInBatches(
             context, recordIDs, columnIDs, [] { return true; },
             [&](const StoredBatch& batch) { return RemoveFromColumnIndexes(context, batch.recordIDs); });
}

[[nodiscard]] bool ForgetDroppedIDs(ZKS_IndexingContext& context) {
  const ZKS_DBStore& store = *context.work.store;
  const uint32_t highest = store.index.storedHighestID;
  // The marks are lowered even if there is no link file, which is a normal state and ends the work
  // with success.
  if (!LowerIndexMarks(context, highest)) return false;
  if (!Z_IsValidFileName(MakeDBFileName(store.directory, store.databaseID, DBFileKind::kLinks).c_str())) return true;
  const IDLinkMapPtr links = OpenIDLinkMap(store.directory, store.databaseID, false);
  return links && CutLinksAbove(*links, highest) && FlushIDLinkMap(*links);
}

}  // namespace qmv
