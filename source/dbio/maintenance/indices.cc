// Filling, emptying and validating the indexes of a database.

#include <array>
#include <vector>

#include "foundation/errors.h"
#include "load/parallel/load_stream.h"
#include "maintenance/database.h"
#include "maintenance/resets.h"
#include "maintenance/stored_walk.h"

using namespace qmv;

namespace {

// A range set of one run.
std::array<uint32_t, 3> RunOfRecords(uint32_t first, uint32_t last) { return {first, 0, last}; }

// Fills the selected indexes from the record after the context's lowest threshold up to
// `request.endID`. With a threshold of 500 and an end of 800, records 501 to 800 are indexed; with
// an end of 500 there is nothing to do, which counts as success.
[[nodiscard]] bool CreateIndices(ZKS_CreateDBIndex& request) {
  std::vector<uint32_t> columnIDs;
  // Runs parallel to `columnIDs`: entry i belongs to column i, and a column without a text keeps
  // its place as null. The pointers are borrowed from the request.
  std::vector<const char*> frameTexts;
  for (const ZKS_CreateDBIndexColumn& column : HostArray(request.columns, request.columnCount)) {
    columnIDs.push_back(uint32_t{column.columnID});
    frameTexts.push_back(TextOr(column.frameText, nullptr));
  }
  const IndexingContextPtr context = OpenIndexingContext({.databaseID = request.databaseID,
                                                          .progress = request.progress,
                                                          .columnIDs = columnIDs,
                                                          .frameTexts = frameTexts.data(),
                                                          .deletesLeftovers = true});
  if (!context) return false;
  IndexWork& work = context->work;
  if (!work.store) return true;

  work.checksCompaction = true;
  // 0 stands for the highest record there is. The resolved number is written into the host's own
  // request, where it can be read after the call.
  if (request.endID == 0) request.endID = work.store->index.highestID;
  if (work.columns.empty() || request.endID <= context->lowestThreshold) return true;
  if (CanRunLoadStream(request.threadFlow)) return RunIndexStream(*context, request.endID, request.threadFlow);
  return IndexRecordRanges(*context, RunOfRecords(context->lowestThreshold + 1, request.endID), columnIDs) &&
         ReturnIndexHandles(work);
}

// The marks fall first: whatever happens afterwards, the indexes ask for these records again.
[[nodiscard]] bool UnindexFrom(ZKS_IndexingContext& context, uint32_t firstID, uint32_t lastID,
                               std::span<const uint32_t> columnIDs) {
  // `firstID` must be above 0, or this would wrap around. RemoveIndices comes here only from 2
  // upwards: for 301 to 800 the threshold and the marks fall to 300, then the 500 records are
  // taken out.
  context.lowestThreshold = firstID - 1;
  return LowerIndexMarks(context, firstID - 1) &&
         UnindexRecordRanges(context, RunOfRecords(firstID, lastID), columnIDs) && ReturnIndexHandles(context.work);
}

[[nodiscard]] bool RemoveIndices(const ZKS_RemoveDBIndex& request) {
  const std::span<const uint32_t> columnIDs = HostArray(request.columnIDs, request.columnCount);
  IndexingContextPtr context = OpenIndexingContext({.databaseID = request.databaseID,
                                                    .removes = true,
                                                    .progress = request.progress,
                                                    .columnIDs = columnIDs,
                                                    .deletesLeftovers = true});
  if (!context) return false;
  // Kept in a local because the context is gone by the time progress is reported.
  const uint32_t lastIndexed = context->highestThreshold;
  if (context->work.columns.empty() || request.startID > lastIndexed) return true;
  // A start of 0 or 1 covers every indexed record, so the indexes are reset as a whole below
  // instead of being emptied record by record.
  if (request.startID > 1) return UnindexFrom(*context, request.startID, lastIndexed, columnIDs);

  // The context goes first, so that it no longer holds the indexes open while they are reset.
  // `columnIDs` views the request's memory and outlives it.
  context.reset();
  if (!ResetColumnIndexes(request.databaseID, columnIDs)) return false;
  if (request.progress) request.progress(static_cast<int32_t>(lastIndexed), 0);
  return true;
}

// Leaves `filter` null when no record has been removed.
[[nodiscard]] bool OpenRemovedFilter(ZKS_RecordIndex& records, RecordFilterPtr& filter) {
  if (!HasRemovedEntries(records)) return true;
  filter = OpenRecordFilterRead(records);
  if (!filter || !LoadFilterMap(*filter, FilterMapKind::kRemovedOnly)) return false;
  // A filter without a map is dropped, so that callers have just one sign, null, for nothing
  // removed.
  if (!filter->HasMap()) filter.reset();
  return true;
}

// An index that lists removed records is noted in `disagreeing`; any other fault ends the search.
[[nodiscard]] bool FindFaultyIndexes(const ZKS_ValidateDBIndex& request, const ZKS_DatabaseDict& database,
                                     std::vector<ZKS_ColumnDict>& disagreeing) {
  // Covers the record index, the filter and the whole walk, and is given up on return, before
  // ValidateIndices touches any header.
  const TokenHold hold(TokenHold::Kind::kReader, database.dbId);
  ZKS_RecordIndex records;
  RecordFilterPtr filter;
  if (!hold || !OpenRecordIndex(records, database.dataPath, database.dbId, true) || !OpenRemovedFilter(records, filter))
    return false;
  return ForEachIndexedColumn(database.dbId, [&](const ZKS_ColumnDict& column) {
    // A column outside the requested ranges is passed over without its index being opened here;
    // true moves the walk on.
    if (!IsColumnSelected(HostArray(request.columnRanges, request.rangeCount), column.columnId) ||
        ValidateIndexPostings(IndexOf(database.dbId, column), request.progress, filter.get(), column.columnName))
      return true;
    if (Z_GetLastError() != kErrIndexDisagrees) return false;
    // Noted, not marked at once: the search goes on, so that one run finds all the selected
    // indexes that disagree.
    disagreeing.push_back(column);
    return true;
  });
}

[[nodiscard]] bool ValidateIndices(const ZKS_ValidateDBIndex& request) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(request.databaseID, database)) return false;
  std::vector<ZKS_ColumnDict> disagreeing;
  const auto markForRebuild = [&] {
    return std::ranges::all_of(
        disagreeing, [&](const ZKS_ColumnDict& column) { return TouchIndexHeader(IndexOf(database.dbId, column)); });
  };
  // The search may break off after some indexes were noted. Those are still marked, while the lock
  // keeps the error that ended the search as the one reported.
  if (!FindFaultyIndexes(request, database, disagreeing)) {
    ErrorLock lock;
    markForRebuild();
    return false;
  }
  // Disagreement fails the call even when all marks were made, and the error names only the first
  // such column. If marking itself fails, kErrIndexDisagrees is not raised.
  return disagreeing.empty() ||
         (markForRebuild() && Fail(kErrIndexDisagrees, std::string(FieldText(disagreeing.front().columnName))));
}

}  // namespace

// The request is checked before the guarded part dereferences it, so a null pointer ends in
// Require. The two functions below rely on the same order.
ZKF_NODISCARD int ZKF_CreateDBIndices(ZKS_CreateDBIndex* request) {
  return Require(request && request->databaseID != 0, BadRequest::kCreateIndices) &&
         Guarded(false, [&] { return CreateIndices(*request); });
}

ZKF_NODISCARD int ZKF_RemoveDBIndices(const ZKS_RemoveDBIndex* request) {
  return Require(request && request->databaseID != 0, BadRequest::kRemoveIndices) &&
         Guarded(false, [&] { return RemoveIndices(*request); });
}

// A false result covers both a search that broke off and indexes found to disagree; the last error
// tells them apart.
ZKF_NODISCARD int ZKF_ValidateDBIndices(const ZKS_ValidateDBIndex* request) {
  return Require(request && request->databaseID != 0, BadRequest::kValidateIndices) &&
         Guarded(false, [&] { return ValidateIndices(*request); });
}
