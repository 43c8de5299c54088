// The exports that take records out of a database: deleted ones until they are recovered, removed ones for good.

#include <qmvkernel/editing.h>

#include "edit/record_upkeep.h"
#include "edit/removal.h"
#include "maintenance/database.h"
#include "maintenance/resets.h"

namespace qmv {
namespace {

// Selects the request's records and calls `takeOut(selection, notes)`. `closeStore` ends the use of `store`.
template <typename Request, typename TakeOut>
[[nodiscard]] int32_t TakeRecordsOut(Request& request, LogBlockKind kind, const ZKS_DatabaseDict& database,
                                     const ZKS_DBStore& store, uint32_t* liveCount, TakeOut takeOut,
                                     const std::function<void()>& closeStore) {
  ChangeNotes notes;
  RecordSelection selection;
  if (!OpenChangeNotes(notes, database, {kind, request.isMirror != 0}) ||
      !SelectRecords(selection, notes, store, request.ids, request.idCount))
    return -1;
  if (selection.count == 0) return 0;

  // Counted as they go, not as the drop of the live count, which a recount on the way may correct.
  const uint32_t takenOutBefore = store.index.takenOutCount;
  const bool succeeded = takeOut(selection, notes);
  const uint32_t takenOut = store.index.takenOutCount - takenOutBefore;
  if (liveCount) *liveCount = store.index.liveCount;
  notes = {};
  return succeeded && ResetIfEmpty(store, closeStore) ? static_cast<int32_t>(takenOut) : -1;
}

[[nodiscard]] int32_t Delete(ZKS_DeleteDBRec& request, uint32_t* liveCount) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(request.databaseID, database)) return -1;
  DBStorePtr store =
      OpenDBStore(database.dbId, FieldText(database.dataPath), false, FileVariant::kLive, database.charset);
  if (!store) return -1;
  // Once the deletion is written, a failure to unindex it, or one of a flush that wrote it all the same, takes nothing
  // back: what a read meets is told.
  const auto deleteRecords = [&](const RecordSelection& selection, ChangeNotes& notes) {
    if (!DeleteAndFlush(*store, selection.ids)) {
      NoteSelectionReadGone(notes, *store, selection, GoneAs::kDeletedOrRemoved);
      return false;
    }
    const bool isUnindexed = UnindexDeletedRecords(store, selection.ids);
    std::optional<ErrorLock> keepsError;
    if (!isUnindexed) keepsError.emplace();
    return NoteSelectionGone(notes, selection) && isUnindexed;
  };
  return TakeRecordsOut(request, LogBlockKind::kDelete, database, *store, liveCount, deleteRecords,
                        [&] { store.reset(); });
}

[[nodiscard]] int32_t Remove(ZKS_RemoveDBRec& request, uint32_t* liveCount) {
  IndexingContextPtr context =
      OpenIndexingContext({.databaseID = request.databaseID, .removes = true, .progress = request.progress});
  if (!context) return -1;
  if (!context->work.store) return 0;
  const auto removeRecords = [&](const RecordSelection& selection, ChangeNotes& notes) {
    return RemoveSelection(*context, selection, notes);
  };
  return TakeRecordsOut(request, LogBlockKind::kRemove, context->work.database, *context->work.store, liveCount,
                        removeRecords, [&] { context.reset(); });
}

template <typename Request>
[[nodiscard]] int32_t RunRequest(Request* request, BadRequest mark, uint32_t* liveCount,
                                 int32_t (*operation)(Request&, uint32_t*)) {
  if (liveCount) *liveCount = 0;
  if (!Require(request && request->databaseID != 0, mark)) return -1;
  Z_ClearError();
  return Guarded(-1, [&] {
    if (!request->ids) return ResetDatabase(request->databaseID);
    return static_cast<int32_t>(request->idCount) > 0 ? operation(*request, liveCount) : 0;
  });
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_DeleteDBRecords(ZKS_DeleteDBRec* request, uint32_t, int, uint32_t* liveCount) {
  return RunRequest(request, BadRequest::kDelete, liveCount, Delete);
}

ZKF_NODISCARD int32_t ZKF_RemoveDBRecords(ZKS_RemoveDBRec* request, uint32_t* liveCount) {
  return RunRequest(request, BadRequest::kRemoveRecords, liveCount, Remove);
}
