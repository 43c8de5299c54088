// Optimising a database: first its indexes lose the deleted records, then its data files.
//
// In that order no index ever lists a record that the data files no longer have. Readers are kept out only while files
// are swapped.

#include "foundation/settings.h"
#include "foundation/writer_hold.h"
#include "kit/files.h"
#include "kit/owned.h"
#include "load/context/indexing_context.h"
#include "maintenance/database.h"
#include "maintenance/stored_walk.h"
#include "storage/change_log.h"
#include "storage/rebuild/rebuild.h"
#include "storage/rebuild/swap_mark.h"

using namespace qmv;

namespace {

// One pass is the rule; a second follows an optimisation that was broken off.
constexpr int kMostPasses = 3;

struct Optimization {
  const ZKS_OptimizeDB& request;
  const ZKS_DatabaseDict& database;
  bool highestIDFell = false;
  uint32_t firstUnreadableID = 0;  // Of the live records whose data could not be read, which are deleted now.
  int32_t firstUnreadableCode = 0;
};

[[nodiscard]] const char* PickWorkDirectory(const ZKS_OptimizeDB& request, const char* home) {
  const char* offered = TextOr(request.workDirectory, home);
  return request.otherDeviceOnly && Z_IsSameFileDevice(offered, home) ? home : offered;
}

// Deletes the copies that `pattern` names as the scope ends, unless dismissed once they are swapped in: a rebuild that
// fails, or runs out of memory, leaves none behind.
[[nodiscard]] auto CopiesDiscarder(const char* workDirectory, std::string pattern) {
  return ScopeExit([workDirectory, pattern = std::move(pattern)] {
    ErrorLock lock;
    (void)Z_DeleteFiles(workDirectory, pattern.c_str());
  });
}

[[nodiscard]] bool OptimizeColumnIndex(const Optimization& run, const ZKS_ColumnDict& column) {
  const IndexLocation where = IndexOf(run.database.dbId, column);
  const char* workDirectory = PickWorkDirectory(run.request, column.indexPath);
  auto discard = CopiesDiscarder(workDirectory, IndexFilePath(where, IndexFileKind::kAll, FileVariant::kOptimized));
  if (!OptimizeIndex(where, {run.database.dataPath, workDirectory, run.request.otherDeviceOnly != 0,
                             run.request.progress, column.columnName}))
    return false;
  discard.Dismiss();
  return true;
}

[[nodiscard]] bool OptimizeIndexes(const Optimization& run, bool& leftOneOut) {
  return ForEachIndexedColumn(run.database.dbId, [&](const ZKS_ColumnDict& column) {
    if (IsColumnSelected(HostArray(run.request.columnRanges, run.request.rangeCount), column.columnId))
      return OptimizeColumnIndex(run, column);
    leftOneOut = true;
    return true;
  });
}

// Notes in the record index that all indexes are rid of its deleted records. `marked` tells that this was news.
[[nodiscard]] bool MarkDeletionsSeen(const ZKS_DatabaseDict& database, bool& marked) {
  ZKS_RecordIndex records;
  if (!OpenRecordIndex(records, database.dataPath, database.dbId, false)) return false;
  marked = HasDeletedEntries(records) && !(records.header.flags & kIndexDeletedMarked);
  if (!marked) return true;
  const TokenHold hold(TokenHold::Kind::kCommit, database.dbId);
  ChangeRecordIndexFlags(records, kIndexDeletedMarked);
  return hold && FlushRecordIndex(records);
}

[[nodiscard]] bool OptimizeDataFiles(Optimization& run) {
  const ZKS_DatabaseDict& database = run.database;
  const char* workDirectory = PickWorkDirectory(run.request, database.dataPath);
  const ZKF_ProgressProc progress = run.request.progress;
  const auto report = [progress](uint32_t percent) {
    if (progress) progress(0, percent);
  };
  RebuildLosses losses;
  auto discard =
      CopiesDiscarder(workDirectory, MakeDBFileName("", database.dbId, DBFileKind::kAll, FileVariant::kOptimized));
  const bool rebuilt = RebuildDataFiles(
      {database.dbId, database.dataPath, workDirectory, run.request.otherDeviceOnly != 0, report}, &losses);
  run.highestIDFell |= losses.highestIDFell;
  if (run.firstUnreadableID == 0 && !losses.unreadableIDs.empty()) {
    run.firstUnreadableID = losses.unreadableIDs.front();
    run.firstUnreadableCode = losses.firstUnreadableCode;
  }
  if (!rebuilt) return false;
  discard.Dismiss();

  // Until now the links kept superseded versions from being recovered. Whoever follows a change log still needs them.
  if (!HasChangeLog(database.dataPath, database.dbId))
    DeleteFileQuietly(MakeDBFileName(database.dataPath, database.dbId, DBFileKind::kLinks).c_str());
  return true;
}

[[nodiscard]] bool RunPasses(Optimization& run) {
  const ZKS_DatabaseDict& database = run.database;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    bool leftOneOut = false, marked = false;
    if (!OptimizeIndexes(run, leftOneOut)) return false;
    if (leftOneOut) break;
    ZKS_RecordIndex records;
    if (!MarkDeletionsSeen(database, marked) || !OptimizeDataFiles(run) ||
        !OpenRecordIndex(records, database.dataPath, database.dbId, true))
      return false;
    if (marked || !HasDeletedEntries(records)) break;
  }
  return true;
}

[[nodiscard]] bool ForgetTrailingIDs(uint32_t databaseID) {
  const IndexingContextPtr context = OpenIndexingContext({.databaseID = databaseID});
  return context && ForgetDroppedIDs(*context);
}

// Such marks are left when an earlier optimisation was broken off between its swap and the lowering of the marks. A
// look that fails answers yes: lowering marks that stand right is harmless, and a lowering that cannot be done either
// reports its own failure.
[[nodiscard]] bool MayHaveMarkAboveHighestID(const ZKS_DatabaseDict& database) {
  ErrorLock lock;
  ZKS_RecordIndex records;
  if (!OpenRecordIndex(records, database.dataPath, database.dbId, true)) return true;
  bool found = false;
  // An index that cannot be opened has no mark to lower.
  const bool walked = ForEachIndexedColumn(database.dbId, [&](const ZKS_ColumnDict& column) {
    const IndexPtr index = OpenIndexForReading(database.dbId, column);
    found = index && index->header.recordMark > records.highestID;
    return !found;
  });
  return found || !walked;
}

// Deletes the leftovers of both variants where a set of files lies and where its copies are made.
template <typename DeleteVariant>
[[nodiscard]] bool DeleteLeftoversOfSet(const Optimization& run, const char* home, DeleteVariant deleteVariant) {
  for (const FileVariant variant : {FileVariant::kOptimized, FileVariant::kTemporary}) {
    if (!deleteVariant(home, variant) || !deleteVariant(PickWorkDirectory(run.request, home), variant)) return false;
  }
  return true;
}

// Copies and temporary files that an optimisation or another run left when it was killed.
[[nodiscard]] bool DeleteLeftovers(const Optimization& run) {
  const uint32_t databaseID = run.database.dbId;
  return SettleSwaps(run.database.dataPath, databaseID) &&
         DeleteLeftoversOfSet(run, run.database.dataPath,
                              [&](const char* directory, FileVariant variant) {
                                return DeleteDBLeftovers(directory, databaseID, variant, Leftovers::kMayStay);
                              }) &&
         ForEachIndexedColumn(databaseID, [&](const ZKS_ColumnDict& column) {
           return SettleIndexSwaps(column.indexPath, databaseID, column.columnId) &&
                  DeleteLeftoversOfSet(run, column.indexPath, [&](const char* directory, FileVariant variant) {
                    return DeleteIndexLeftovers(directory, databaseID, column.columnId, variant, Leftovers::kMayStay);
                  });
         });
}

[[nodiscard]] bool RunAll(Optimization& run) {
  const ZKS_DatabaseDict& database = run.database;
  if (DeleteLeftovers(run) && RebuildRecordFilter(database.dataPath, database.dbId, false) && RunPasses(run))
    return !(run.highestIDFell || MayHaveMarkAboveHighestID(database)) || ForgetTrailingIDs(database.dbId);
  ErrorLock lock;
  if (run.highestIDFell) (void)ForgetTrailingIDs(database.dbId);
  return false;
}

[[nodiscard]] bool Optimize(const ZKS_OptimizeDB& request) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(request.databaseID, database)) return false;
  const TokenHold hold = HoldDatabaseWriter(database.dbId, FieldText(database.dataPath));
  if (!hold) return false;
  if (uint32_t megabytes = 0; ZKF_GetConfigMemsize(&megabytes)) SetFlushThreshold(megabytes);

  Optimization run = {request, database};
  const bool finished = RunAll(run);
  // Records that could not be read are gone for good, and only this call can tell of them. A later failure leaves what
  // it was rebuilding as it was, and the next run mends it, so the loss is told before it.
  if (run.firstUnreadableID != 0) return FailWithMark(run.firstUnreadableCode, run.firstUnreadableID);
  return finished;
}

}  // namespace

ZKF_NODISCARD int ZKF_OptimizeDB(const ZKS_OptimizeDB* request) {
  return Require(request && request->databaseID != 0, BadRequest::kOptimize) &&
         Guarded(false, [&] { return Optimize(*request); });
}
