/*
 * Takes a selection of records out of a store and notes the changes, by one of three routes.
 * Without column work the whole selection is removed at once, and with a format string it goes at
 * once as deleted or removed. Otherwise a walk gathers records into batches, and each batch leaves
 * the column indexes before the store. Records that lack their document are set aside and taken
 * out after the last batch. The walk's state is shared between its steps, and a failed step stops
 * those after it.
 */
#include "edit/removal.h"

#include "edit/record_upkeep.h"
#include "foundation/host.h"
#include "foundation/settings.h"
#include "load/update/index_update.h"
#include "maintenance/stored_walk.h"
#include "storage/record/record_changes.h"

namespace qmv {
namespace {

struct Removal {
  ZKS_IndexingContext& context;
  ChangeNotes& notes;
  // Stays 0 until a record joins a batch, and outlives the batch, so that a run of identifiers may
  // span two commits.
  uint32_t lastRemoved = 0;
  std::vector<RecordChange> leftInPlace = {};

  std::vector<RecordChange> batch = {};
  uint64_t batchBytes = 0;
};

std::vector<uint32_t> OldIDsOf(std::span<const RecordChange> changes) {
  std::vector<uint32_t> ids;
  for (const RecordChange& change : changes) AppendToRangeSet(ids, change.oldID);
  return ids;
}

[[nodiscard]] bool RemoveAndFlush(ZKS_DBStore& store, std::span<const uint32_t> ids) {
  return RemoveRecords(store, ids) && FlushDBStore(store);
}

// A flush that fails may have written some of the change all the same; what a read meets of it is told.
[[nodiscard]] bool TakeOutAndNote(ZKS_DBStore& store, std::span<const RecordChange> changes, GoneAs gone,
                                  ChangeNotes& notes) {
  const std::vector<uint32_t> ids = OldIDsOf(changes);
  const bool isTakenOut = gone == GoneAs::kRemoved ? RemoveAndFlush(store, ids) : DeleteAndFlush(store, ids);
  if (isTakenOut) return WriteChangeNotes(notes, changes);
  NoteChangesReadGone(notes, store, changes, gone);
  return false;
}

[[nodiscard]] bool TakeOutAndNote(ZKS_DBStore& store, const RecordSelection& selection, GoneAs gone,
                                  ChangeNotes& notes) {
  const bool isTakenOut =
      gone == GoneAs::kRemoved ? RemoveAndFlush(store, selection.ids) : DeleteAndFlush(store, selection.ids);
  if (isTakenOut) return NoteSelectionGone(notes, selection);
  NoteSelectionReadGone(notes, store, selection, gone);
  return false;
}

[[nodiscard]] bool CommitBatch(Removal& removal) {
  // Emptied before any step can fail, so a batch is never committed twice.
  const std::vector<RecordChange> batch = std::exchange(removal.batch, {});
  removal.batchBytes = 0;
  return RemoveFromColumnIndexes(removal.context, OldIDsOf(batch)) &&
         TakeOutAndNote(*removal.context.work.store, batch, GoneAs::kRemoved, removal.notes);
}

// An index whose mark lies in the run of records being removed falls back to the record before that run.
[[nodiscard]] bool AddToBatch(Removal& removal, const RecordChange& change) {
  ZKS_IndexingContext& context = removal.context;
  const uint32_t id = change.oldID;
  // Tested only while no batch is in hand, so an interruption does not drop records already
  // collected.
  if (removal.batch.empty() && Interrupted(kInterruptRecordWork)) return false;
  if (id > context.work.store->index.highestID) return true;
  // Removing 5, 6, 7 and 10 sets the threshold to 4 at record 5, leaves it there for 6 and 7, and
  // sets it to 9 at record 10.
  if (removal.lastRemoved == 0 || id != removal.lastRemoved + 1) context.lowestThreshold = id - 1;

  const int64_t bytes = CollectStoredRecord(context, id, {}, false);
  if (bytes == kCollectFailed) return false;
  if (bytes == kCollectLacksDocument) {
    // This record keeps its postings, so the threshold may stand on it. As `lastRemoved` is not
    // moved, the next record starts a new run.
    context.lowestThreshold = id;
    removal.leftInPlace.push_back(change);
    return true;
  }
  removal.lastRemoved = id;
  removal.batch.push_back(change);
  removal.batchBytes += bytes;
  // Commits as soon as either limit is reached, the record count or the bytes collected.
  return (removal.batch.size() < kRecordsPerBatch && removal.batchBytes < FlushThreshold()) || CommitBatch(removal);
}

[[nodiscard]] bool RemoveIndexedRecords(ZKS_IndexingContext& context, const RecordSelection& selection,
                                        ChangeNotes& notes) {
  Removal removal = {context, notes};
  // The walk may end with a batch that reached no limit, which is committed here.
  return ForEachSelected(selection, [&](const RecordChange& change) { return AddToBatch(removal, change); }) &&
         CommitBatch(removal) &&
         TakeOutAndNote(*context.work.store, removal.leftInPlace, GoneAs::kDeletedOrRemoved, notes);
}

}  // namespace

[[nodiscard]] bool RemoveSelection(ZKS_IndexingContext& context, const RecordSelection& selection, ChangeNotes& notes) {
  ZKS_DBStore& store = *context.work.store;
  const bool hasIndexes = !context.work.columns.empty();
  if (hasIndexes && !store.data.formatString.empty())
    return TakeOutAndNote(store, selection, GoneAs::kDeletedOrRemoved, notes);

  const bool removed = Guarded(false, [&] {
    return hasIndexes ? RemoveIndexedRecords(context, selection, notes)
                      : TakeOutAndNote(store, selection, GoneAs::kRemoved, notes);
  });
  std::optional<ErrorLock> lock;
  if (!removed) lock.emplace();
  // Called first so that it runs after a failure too, under the lock that keeps the earlier error.
  return ForgetDroppedIDs(context) && removed;
}

}  // namespace qmv
