/*
 * Decides which values of records already in the store go into column indexes or come out of them,
 * and queues those values. OpenIndexingContext builds the shared IndexWork with an entry and a
 * threshold for each index it will work on, and must succeed first. The caller then passes values
 * one at a time to CollectStoredColumn or QueueStoredColumn, which test the threshold and queue
 * either keys or text. FetchOutsideDocument prepares a document value for that, and
 * LowerIndexMarks rewrites the marks saved in the indexes.
 */
#include "load/context/indexing_context.h"

#include <zunkit/range.h>

#include "foundation/errors.h"
#include "foundation/host.h"
#include "foundation/settings.h"
#include "index/dbidxkit.h"
#include "load/values/document_filter.h"
#include "storage/record/record_set.h"

namespace qmv {
namespace {

[[nodiscard]] bool IsSelected(const IndexingRequest& request, uint32_t columnID) {
  return request.columnIDs.empty() ||
         Z_CheckRangeNo(request.columnIDs.data(), static_cast<uint32_t>(request.columnIDs.size()), columnID);
}

// Matches the identifier as a word of `columnIDs`, not as a member of a run. With the words 3, 0,
// 7, which stand for 3 to 7, column 7 gets frameTexts[2], while column 5 is selected but gets
// null.
[[nodiscard]] const char* FrameTextOf(const IndexingRequest& request, uint32_t columnID) {
  const auto found = std::ranges::find(request.columnIDs, columnID);
  return request.frameTexts && found != request.columnIDs.end() ? request.frameTexts[found - request.columnIDs.begin()]
                                                                : nullptr;
}

[[nodiscard]] bool CreateColumnIndex(uint32_t databaseID, const ZKS_ColumnDict& column, const char* frameText) {
  const uint8_t numberKind = ColumnTypeOf(column) == ColumnType::kNumber ? NumberTypeOf(column.widthCode).kind : 0;
  return CreateIndexFiles({databaseID, column.columnId, column.indexPath}, FileVariant::kLive,
                          {.typeName = column.typeName, .frameText = frameText, .numberKind = numberKind});
}

// Finds the column's threshold and adds its entry to the work. An index created here keeps
// threshold 0, so that each record already stored lies above it and is indexed.
[[nodiscard]] bool AddIndexedColumn(ZKS_IndexingContext& context, const IndexingRequest& request,
                                    const ZKS_ColumnDict& column) {
  IndexWork& work = context.work;
  uint32_t threshold = 0;
  if (IndexPtr index = OpenColumnIndex(work, column)) {
    // The mark may lie above the last record. With a mark of 120 and a highestID of 100 the
    // threshold is 100.
    threshold = std::min(index->header.recordMark, work.store->index.highestID);
    if (!ReturnIndexToCache(std::move(index))) return false;
  } else if (!ForgiveMissingIndex()) {  // NOLINT(bugprone-branch-clone): two steps' failures end alike
    return false;
  } else if (request.removes) {
    // There is nothing to take out of a missing index. Without an entry in the work, the column's
    // values are later passed over as successes.
    return true;
  } else if (!CreateColumnIndex(work.database.dbId, column, FrameTextOf(request, column.columnId))) {
    return false;
  }
  ColumnWork* entry = AddColumnWork(work, column);
  if (!entry) return false;
  entry->threshold = threshold;
  // With thresholds 40 and 100, record 70 lies between the two bounds and is new only to the first
  // column. If no column is added, the bounds keep their initial values, the lowest above the
  // highest.
  context.lowestThreshold = std::min(context.lowestThreshold, threshold);
  context.highestThreshold = std::max(context.highestThreshold, threshold);
  return true;
}

[[nodiscard]] bool AddIndexedColumns(ZKS_IndexingContext& context, const IndexingRequest& request) {
  for (const ZKS_ColumnEntry& entry : context.work.store->data.columns) {
    // A zero identifier marks a table slot without a column.
    if (entry.columnID == 0) continue;
    ZKS_ColumnDict column = {};
    if (!ZKF_GetColumnDict(request.databaseID, entry.columnID, nullptr, 0, &column, nullptr)) return false;
    // Dictionary and store must agree even on columns that are not selected or have no index, so
    // the test comes before those conditions.
    if (!AgreesWithTable(column, entry)) return Fail(kErrColumnMismatch, std::string(FieldText(column.columnName)));
    if (!column.noIndex && IsSelected(request, entry.columnID) && !AddIndexedColumn(context, request, column))
      return false;
  }
  return true;
}

// A deleted record may come back, so it is indexed; but not under a unique key, which may have a new owner.
[[nodiscard]] bool TakesRecord(const ZKS_IndexingContext& context, const ColumnWork& column, uint32_t recordID,
                               bool isDeleted) {
  // With a threshold of 100, removal takes records up to 100 and adding takes those from 101.
  // Removal ignores `isDeleted`, since a deleted record's keys have to leave as well.
  if (context.removes || context.unindexes) return recordID <= column.threshold;
  return recordID > column.threshold && !(column.column.indexAtLoad && isDeleted);
}

// A document that the engine cannot read itself is indexed by its filtered text.
[[nodiscard]] bool ConvertStoredDocument(ZKS_IndexingContext& context, ColumnWork& column,
                                         const ZKS_DATAColumn& value) {
  IndexWork& work = context.work;
  const FilterRequest request = {.data = AsText(ValueBytes(value)),
                                 .isFile = value.isFile != 0,
                                 .formatID = value.formatID,
                                 .charset = work.database.charset,
                                 .masksFailure = Settings().maskFilterErrors != 0};
  TempFile text;
  if (!FilterDocumentFile(context.formats, request, text)) return false;
  // A filter may succeed without yielding a file; then nothing is queued and the value still
  // counts as done.
  if (text &&
      !QueueText(work, column,
                 {.data = text.path(), .formatID = work.formats.text.formatId, .isFile = true, .ownsFile = true}))
    return false;
  // The queue owns the file from here on. Until QueueText has succeeded, `text` stays responsible
  // for it.
  text.Keep();
  return true;
}

[[nodiscard]] bool CollectStoredText(ZKS_IndexingContext& context, ColumnWork& column, ZKS_DATAColumn& value) {
  IndexWork& work = context.work;
  // Only the first of successive values of a text column is considered. The column is noted before
  // the other tests, so a first value that is a link or empty also shuts out those that follow it
  // in the same record.
  if (std::exchange(work.lastTextColumn, value.columnID) == value.columnID || value.isLink || value.length == 0)
    return true;
  // A document that needs the filter is converted only if it has no further values; otherwise it
  // is passed over without error.
  if (!IsTextFormat(context.formats, value.formatID))
    return value.further || ConvertStoredDocument(context, column, value);
  const QueuedValue text = {.data = AsText(ValueBytes(value)),
                            .formatID = value.formatID,
                            .isFile = value.isFile != 0,
                            .ownsFile = !value.keepFile};
  if (!QueueText(work, column, text)) return false;
  // Set only after queuing has succeeded, because the queue now owns a temporary file. After a
  // failure the value still has it.
  value.keepFile = 1;
  return true;
}

}  // namespace

[[nodiscard]] IndexingContextPtr OpenIndexingContext(const IndexingRequest& request) {
  auto context = std::make_unique<ZKS_IndexingContext>();
  IndexWork& work = context->work;
  context->removes = request.removes;
  context->unindexes = request.unindexes;
  work.progress.callback = request.progress;
  work.deletesLeftovers = request.deletesLeftovers;
  if (!ZKF_GetDatabaseDict(request.databaseID, nullptr, nullptr, &work.database)) return nullptr;
  // Such a context has neither an open store nor columns, so QueueStoredColumn finds no entry and
  // takes nothing.
  if (IsLexiconDatabase(work.database.dbType)) return context;

  uint32_t megabytes = 0;
  // The order matters: AddIndexedColumns walks the column table of the store that OpenIndexWork
  // opens.
  if (!OpenIndexWork(work) || !AddIndexedColumns(*context, request) || !ZKF_GetConfigMemsize(&megabytes))
    return nullptr;
  context->formats = {work.formats, work.formats.text};
  SetMemoryLimits(work, megabytes);
  return context;
}

[[nodiscard]] bool CollectStoredColumn(ZKS_IndexingContext& context, ZKS_DATAColumn& value, uint32_t recordID) {
  if (Interrupted(kInterruptRecordWork)) return false;
  // Deletion matters only to unique columns, so the record's entry is not looked up for others.
  const bool isUnique = IsUniqueColumn(context.work, value.columnID);
  return QueueStoredColumn(context, value, recordID,
                           isUnique && TestRecordEntry(context.work.store->index, recordID) == kRecordDeleted);
}

[[nodiscard]] bool QueueStoredColumn(ZKS_IndexingContext& context, ZKS_DATAColumn& value, uint32_t recordID,
                                     bool isDeleted) {
  IndexWork& work = context.work;
  ColumnWork* column = FindColumnWork(work, value.columnID);
  // This comes before the record is counted, so a record from which no column takes a value never
  // becomes the current one.
  if (!column || !TakesRecord(context, *column, recordID, isDeleted)) return true;
  // A record is counted at its first accepted value: values of records 7, 7, 8 raise the count by
  // two. The values of one record must therefore arrive together.
  if (std::exchange(work.currentRecord, recordID) != recordID) {
    ++work.progress.waitingCount;
    work.lastTextColumn = 0;
  }
  if (IsTextType(column->type)) return CollectStoredText(context, *column, value);
  return QueueKeys(work, *column, AsText(ValueBytes(value)));
}

[[nodiscard]] bool FetchOutsideDocument(ZKS_DATAColumn& value) {
  const auto isOutside = [&] { return value.isLink || value.isNull; };
  if (!isOutside() || ColumnTypeOf(FieldText(value.typeName)) != ColumnType::kDocument) return true;
  ErrorLock lock;
  // A successful call is not enough. `isOutside` reads the value again, which by now must be
  // neither a link nor null.
  return RefileDataColumn(value, nullptr, value.isNull != 0) && !isOutside();
}

[[nodiscard]] bool LowerIndexMarks(ZKS_IndexingContext& context, uint32_t mark) {
  if (!ReturnIndexHandles(context.work)) return false;
  // Stops at the first failure, with earlier columns already lowered and saved. Repeating the call
  // does no harm: for a `mark` of 60, an index at 100 goes to 60 and one at 40 stays as it is.
  return std::ranges::all_of(context.work.columns, [&](const ColumnWork& entry) {
    IndexPtr index = OpenColumnIndex(context.work, entry.column);
    if (!index) return ForgiveMissingIndex();
    if (index->header.recordMark > mark) {
      index->header.recordMark = mark;
      index->dirty = true;
      if (!SaveIndexHandle(*index)) return false;
    }
    return ReturnIndexToCache(std::move(index));
  });
}

}  // namespace qmv
