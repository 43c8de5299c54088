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

[[nodiscard]] bool CommitBatch(Removal& removal) {
  const std::vector<RecordChange> batch = std::exchange(removal.batch, {});
  const std::vector<uint32_t> ids = OldIDsOf(batch);
  removal.batchBytes = 0;
  return RemoveFromColumnIndexes(removal.context, ids) && RemoveAndFlush(*removal.context.work.store, ids) &&
         WriteChangeNotes(removal.notes, batch);
}

// An index whose mark lies in the run of records being removed falls back to the record before that run.
[[nodiscard]] bool AddToBatch(Removal& removal, const RecordChange& change) {
  ZKS_IndexingContext& context = removal.context;
  const uint32_t id = change.oldID;
  if (removal.batch.empty() && Interrupted(kInterruptRecordWork)) return false;
  if (id > context.work.store->index.highestID) return true;
  if (removal.lastRemoved == 0 || id != removal.lastRemoved + 1) context.lowestThreshold = id - 1;

  const int64_t bytes = CollectStoredRecord(context, id, {}, false);
  if (bytes == kCollectFailed) return false;
  if (bytes == kCollectLacksDocument) {
    context.lowestThreshold = id;
    removal.leftInPlace.push_back(change);
    return true;
  }
  removal.lastRemoved = id;
  removal.batch.push_back(change);
  removal.batchBytes += bytes;
  return (removal.batch.size() < kRecordsPerBatch && removal.batchBytes < FlushThreshold()) || CommitBatch(removal);
}

[[nodiscard]] bool RemoveIndexedRecords(ZKS_IndexingContext& context, const RecordSelection& selection,
                                        ChangeNotes& notes) {
  Removal removal = {context, notes};
  return ForEachSelected(selection, [&](const RecordChange& change) { return AddToBatch(removal, change); }) &&
         CommitBatch(removal) && DeleteAndFlush(*context.work.store, OldIDsOf(removal.leftInPlace)) &&
         WriteChangeNotes(notes, removal.leftInPlace);
}

}  // namespace

bool RemoveSelection(ZKS_IndexingContext& context, const RecordSelection& selection, ChangeNotes& notes) {
  ZKS_DBStore& store = *context.work.store;
  const bool hasIndexes = !context.work.columns.empty();
  if (hasIndexes && !store.data.formatString.empty())
    return DeleteAndFlush(store, selection.ids) && NoteSelectionGone(notes, selection);

  const bool removed = Guarded(false, [&] {
    return hasIndexes ? RemoveIndexedRecords(context, selection, notes)
                      : RemoveAndFlush(store, selection.ids) && NoteSelectionGone(notes, selection);
  });
  std::optional<ErrorLock> lock;
  if (!removed) lock.emplace();
  return ForgetDroppedIDs(context) && removed;
}

}  // namespace qmv
