/*
 * Takes the index keys of stored records out and puts them back around edits, deletes records, and
 * resets a database that has no live record left. WalkIndexes lends the caller's store to a new
 * indexing context and takes it back afterwards, while WalkWithoutMarks runs a context without a
 * lent store. Record sets come in as sorted range sets, and an empty one succeeds without touching
 * an index. For a deletion the order is fixed: delete, flush, then free the unique keys.
 */
#include "edit/record_upkeep.h"

#include "foundation/writer_hold.h"
#include "kit/ranges.h"
#include "load/context/indexing_context.h"
#include "maintenance/database.h"
#include "maintenance/resets.h"
#include "maintenance/stored_walk.h"
#include "storage/record/record_changes.h"

namespace qmv {
namespace {

// Runs `walk` in an indexing context that works through the caller's store, lest that miss what the walk writes.
template <typename Walk>
[[nodiscard]] bool WalkIndexes(const IndexingRequest& request, DBStorePtr& store, std::span<const uint32_t> recordIDs,
                               Walk walk) {
  if (request.columnIDs.empty() || recordIDs.empty()) return true;
  const IndexingContextPtr context = OpenIndexingContext(request);
  if (!context) return false;
  IndexWork& work = context->work;
  // The set is sorted, so its front is its lowest record. If that is 900 and the highest threshold
  // is 800, the indexes have not reached any of these records, and there is nothing to walk.
  if (work.columns.empty() || recordIDs.front() > context->highestThreshold) return true;
  work.store = std::move(store);
  // Declared after `context` and so destroyed before it: on every way out, an exception included,
  // the store is moved back while the context that holds it still exists.
  const ScopeExit giveBack([&] { store = std::move(work.store); });
  return walk(*context) && ReturnIndexHandles(work);
}

[[nodiscard]] bool ListIndexedColumns(uint32_t databaseID, bool unique, std::vector<uint32_t>& columnIDs) {
  const bool listed = ForEachIndexedColumn(databaseID, [&](const ZKS_ColumnDict& column) {
    if ((column.indexAtLoad != 0) == unique) columnIDs.push_back(column.columnId);
    return true;
  });
  std::ranges::sort(columnIDs);
  return listed;
}

// A walk of one phase in an indexing context of its own, in which no mark moves.
template <typename Walk>
[[nodiscard]] bool WalkWithoutMarks(uint32_t databaseID, std::span<const uint32_t> columnIDs, Walk walk) {
  const IndexingContextPtr context =
      OpenIndexingContext({.databaseID = databaseID, .unindexes = true, .columnIDs = columnIDs});
  // A context without columns counts as success. Otherwise the handles are returned only after the
  // walk has succeeded.
  return context && (context->work.columns.empty() || (walk(*context) && ReturnIndexHandles(context->work)));
}

}  // namespace

[[nodiscard]] bool ListLiveRecords(ZKS_DBStore& store, std::span<const uint32_t> recordIDs,
                                   std::vector<uint32_t>& liveIDs) {
  for (RangeWalk walk{recordIDs}; walk.Next();) {
    const RecordState state = TestRecordEntry(store.index, walk.number);
    // One unreadable entry fails the whole call, and `liveIDs` may by then hold the members before
    // it.
    if (state == kRecordUnreadable) return false;
    if (state == kRecordLive) AppendToRangeSet(liveIDs, walk.number);
  }
  return true;
}

[[nodiscard]] bool ListIndexAtLoadColumns(uint32_t databaseID, std::vector<uint32_t>& columnIDs) {
  return ListIndexedColumns(databaseID, true, columnIDs);
}

[[nodiscard]] bool ListSharedKeyColumns(uint32_t databaseID, std::vector<uint32_t>& columnIDs) {
  return ListIndexedColumns(databaseID, false, columnIDs);
}

[[nodiscard]] bool ReindexChangedColumns(ZKS_LoadContext& context, std::span<const uint32_t> columnIDs,
                                         std::span<const uint32_t> recordIDs, ReindexPhase phase) {
  IndexWork& work = context.work;
  const bool removes = phase == ReindexPhase::kRemoveKeys;
  // The load gives back its index handles before a second context opens to work on the same
  // indexes.
  if (!ReturnIndexHandles(work)) return false;
  // Keys remembered from earlier rewriting may no longer match the indexes once this walk has
  // changed them.
  for (ColumnWork& column : work.columns) column.rewrittenKeys.clear();

  const IndexingRequest request = {
      .databaseID = work.database.dbId, .unindexes = true, .progress = work.progress.callback, .columnIDs = columnIDs};
  return WalkIndexes(request, work.store, recordIDs, [&](ZKS_IndexingContext& indexing) {
    work.progress.Announce(removes ? "1" : "3");
    return (removes ? UnindexRecordRanges : IndexRecordRanges)(indexing, recordIDs, columnIDs);
  });
}

[[nodiscard]] bool RestoreSharedKeys(uint32_t databaseID, std::span<const uint32_t> recordIDs) {
  std::vector<uint32_t> columnIDs;
  // Covers two cases in one return: an empty set is a success and lists no columns, while a failed
  // listing of the columns is a failure.
  if (recordIDs.empty() || !ListSharedKeyColumns(databaseID, columnIDs)) return recordIDs.empty();
  if (columnIDs.empty()) return true;
  // Adding the keys back alone would list each record once, as a merge keeps the stored entry of a record that both
  // lists hold. They are taken out first all the same (where they are not, that changes nothing), so that the lists
  // do not rest on that rule of the merge.
  return WalkWithoutMarks(
             databaseID, columnIDs,
             [&](ZKS_IndexingContext& context) { return UnindexRecordRanges(context, recordIDs, columnIDs); }) &&
         WalkWithoutMarks(databaseID, columnIDs, [&](ZKS_IndexingContext& context) {
           return IndexRecordRanges(context, recordIDs, columnIDs);
         });
}

[[nodiscard]] bool UnindexDeletedRecords(DBStorePtr& store, std::span<const uint32_t> recordIDs) {
  std::vector<uint32_t> columnIDs;
  if (recordIDs.empty()) return true;
  if (!ListIndexAtLoadColumns(store->databaseID, columnIDs)) return false;
  // The context works through the store that made the deletion, and the caller has that store
  // again when this returns, also after a failure.
  return WalkIndexes({.databaseID = store->databaseID, .unindexes = true, .columnIDs = columnIDs}, store, recordIDs,
                     [&](ZKS_IndexingContext& context) { return UnindexRecordRanges(context, recordIDs, columnIDs); });
}

[[nodiscard]] bool DeleteAndFlush(ZKS_DBStore& store, std::span<const uint32_t> recordIDs) {
  // With no records, nothing is written or flushed.
  return recordIDs.empty() || (DeleteRecords(store, recordIDs) && FlushDBStore(store));
}

[[nodiscard]] bool DeleteAndUnindex(DBStorePtr& store, std::span<const uint32_t> recordIDs) {
  // Were the keys taken out first, a deletion that then failed would leave live records without
  // their unique keys.
  return DeleteAndFlush(*store, recordIDs) && UnindexDeletedRecords(store, recordIDs);
}

[[nodiscard]] bool ResetIfEmpty(const ZKS_DBStore& store, const std::function<void()>& closeFiles) {
  // The ID and the count are read now because `closeFiles` destroys the store, after which `store`
  // must not be touched.
  const uint32_t databaseID = store.databaseID;
  const bool isEmpty = store.index.liveCount == 0;
  // Taken while the store is still open and kept until the reset is over, so that no other writer
  // gets in between the closing and the reset.
  const TokenHold hold = HoldDatabaseWriter(databaseID, store.directory);
  closeFiles();
  // The hold matters only for a reset: if live records remain, the result is true even when the
  // hold was not obtained.
  return !isEmpty || (hold && ResetDatabase(databaseID) >= 0);
}

}  // namespace qmv
