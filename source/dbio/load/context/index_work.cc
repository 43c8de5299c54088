/*
 * Keeps the state of an operation that changes indexes, from opening the store to handing back the
 * last index handle. OpenIndexWork comes first, then AddColumnWork for each column; after that
 * QueueKeys and QueueText collect values for `currentRecord` until the batch ends. The queues and
 * the batch's keys are views into the pool, so they must be emptied before it is reset, as
 * DropQueues does. The destructor also clears up after an opening that failed halfway.
 */
#include "load/context/index_work.h"

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "index/handle/index_cache.h"
#include "kit/files.h"
#include "load/values/key_items.h"
#include "storage/read_window.h"
#include "storage/record/record_reader.h"

namespace qmv {
namespace {

constexpr size_t kPoolBlockSize = 0x40000;
// A CHAR column whose width code is 0 has this width.
constexpr uint8_t kWidestChar = 255;
constexpr uint32_t kMegabytesForPageCache = 512;

int32_t KeyWidthOf(const ZKS_ColumnDict& column) {
  const ColumnType type = ColumnTypeOf(column);
  if (type == ColumnType::kDate) return kPackedDateSize;
  return type == ColumnType::kNumber ? NumberCodeWidth(column.widthCode) : kTextElements;
}

// A copy with a NUL behind it; null without memory.
[[nodiscard]] char* CopyToPool(IndexWork& work, std::string_view bytes) {
  auto* copy = static_cast<char*>(Z_MemPoolAllot(work.pool.get(), bytes.size() + 1));
  // copy() returns the number of bytes copied, so the NUL lands right behind them: at index 5 for
  // 5 bytes.
  if (copy) copy[bytes.copy(copy, bytes.size())] = '\0';
  return copy;
}

void CountQueued(IndexWork& work, ColumnWork& column, uint64_t bytes) {
  column.queuedBytes += static_cast<double>(bytes);
  work.progress.queuedBytes += static_cast<double>(bytes);
}

// Goes on after a failure, and keeps the first error.
[[nodiscard]] bool ReturnHandles(IndexWork& work, IndexPtr ColumnWork::*handle, bool succeeded) {
  for (ColumnWork& column : work.columns) {
    std::optional<ErrorLock> lock;
    if (!succeeded) lock.emplace();
    // The call is made whatever `succeeded` holds, so one failed handle does not keep the others
    // from being returned.
    succeeded &= ReturnIndexToCache(std::move(column.*handle));
  }
  return succeeded;
}

}  // namespace

// The lock keeps the error that led here from being replaced during the clearing up. The queues
// are dropped while the pool still exists, because the names of the files to delete lie in it. The
// store is marked unchanged before its own destructor runs.
IndexWork::~IndexWork() {
  ErrorLock lock;
  Guarded([&] { (void)ReturnIndexHandles(*this); });
  for (ColumnWork& column : columns) {
    DropQueue(column);
    Z_CatalogClose(&column.weights);
  }
  ZKF_LexicalParseFree(&lexical);
  if (store) store->dirty = false;
}

[[nodiscard]] bool OpenIndexWork(IndexWork& work) {
  const ZKS_DatabaseDict& database = work.database;
  work.store = OpenDBStore(database.dbId, FieldText(database.dataPath), false, FileVariant::kLive, database.charset);
  // The store holds the database's token now, so what bears a temporary name of its files was left by a run that was
  // killed.
  if (!work.store ||
      (work.deletesLeftovers &&
       !DeleteDBLeftovers(FieldText(database.dataPath), database.dbId, FileVariant::kTemporary, Leftovers::kMayStay)) ||
      !ZKF_LexicalParseInit(&work.lexical, &work.database.wordParse))
    return false;
  work.pool.reset(Z_MemPoolBuild(kPoolBlockSize));
  if (!work.pool || !ZKF_GetFormatSuit(&work.formats)) return false;
  work.store->textFormatID = work.formats.text.formatId;
  return true;
}

[[nodiscard]] bool AgreesWithTable(ZKS_ColumnDict& column, const ZKS_ColumnEntry& entry) {
  if (!EqualsNoCase(FieldText(column.typeName), FieldText(entry.typeName))) return false;
  // The definition is adjusted while it is being compared, so it may have changed even when the
  // result is false.
  if (IsTextType(entry.type)) column.multiValue = 0;
  if (entry.type == ColumnType::kBit) column.noIndex = 1;
  if (entry.type == ColumnType::kNumber && column.widthCode != entry.numberCode) return false;
  if (entry.type == ColumnType::kChar && (column.widthCode ? column.widthCode : kWidestChar) != entry.width)
    return false;
  // Both sides are reduced to yes or no first, since any non-zero value means multi-valued.
  return !IsKeyType(entry.type) || !column.multiValue == !entry.multiValue;
}

[[nodiscard]] ColumnWork* AddColumnWork(IndexWork& work, const ZKS_ColumnDict& column) {
  ColumnFilterPtr filter;
  // The steps that can report failure come before the work is touched, so a column that fails
  // leaves no entry behind.
  if ((work.deletesLeftovers && !DeleteIndexLeftovers(FieldText(column.indexPath), work.database.dbId, column.columnId,
                                                      FileVariant::kTemporary, Leftovers::kMayStay)) ||
      !CompileColumnFilters(work.database, column, filter))
    return nullptr;
  work.columnSlots.resize(std::max<size_t>(work.columnSlots.size(), column.columnId + 1));
  work.columns.push_back(
      {.column = column, .type = ColumnTypeOf(column), .keyWidth = KeyWidthOf(column), .filter = std::move(filter)});
  // Taken after the column is added, so the size is its place plus one and 0 stays free for
  // columns not indexed. The first column added with identifier 7 puts 1 in slot 7.
  work.columnSlots[column.columnId] = static_cast<uint16_t>(work.columns.size());
  return &work.columns.back();
}

void SetMemoryLimits(IndexWork& work, uint32_t configuredMegabytes) {
  SetFlushThreshold(configuredMegabytes);
  const uint32_t megabytes = Z_MemDetect() ? Z_MemDetect() : configuredMegabytes;
  if (Settings().memoryMode > 0 && megabytes >= kMegabytesForPageCache) {
    // Half the memory in bytes, worked out in 64 bits and then capped: 1024 MB gives 536870912,
    // while 4096 MB would give 2147483648 and is held to INT32_MAX. Detected memory takes
    // precedence over the configured figure.
    work.memoryLimit = static_cast<int32_t>(std::min<uint64_t>(uint64_t{megabytes / 2} << 20, INT32_MAX));
  }
}

[[nodiscard]] IndexPtr OpenColumnIndex(const IndexWork& work, const ZKS_ColumnDict& column, IndexAccess access) {
  return OpenIndexCached(work.database.dbId, column.columnId, FieldText(column.indexPath), access);
}

void ReadKeyPagesAhead(ZKS_IndexHandle& index) {
  std::unique_ptr<ReadWindowSet>& windows = index.tree.readAhead;
  // A tree with a cache budget keeps its pages itself, so it gets no windows. Existing windows are
  // emptied rather than built anew.
  if (index.tree.cacheBudget != 0) {
    windows.reset();
  } else if (windows) {
    InvalidateWindows(*windows);
  } else {
    windows = std::make_unique<ReadWindowSet>();
    SpreadReadWindows(*windows);
  }
}

[[nodiscard]] bool ReadStoredValues(IndexWork& work, uint32_t recordID, std::span<const uint32_t> columnIDs,
                                    RecordSetPtr& set) {
  RecordRequest request;
  request.recordID = recordID;
  request.columns = columnIDs;
  request.style.textFormatID = work.formats.text.formatId;
  if (ReadRecord(*work.store, request) == ReadOutcome::kFailed) return false;
  set = std::move(work.store->lastSet);
  return true;
}

[[nodiscard]] bool QueueKeys(IndexWork& work, ColumnWork& column, std::string_view keys) {
  char* copy = CopyToPool(work, keys);
  if (!copy) return false;
  // Normalising works on the pool's copy, never on the caller's bytes, and may change the length;
  // the queue must take the length that results.
  keys = {copy, column.type == ColumnType::kChar ? NormalizeKeyValue(work.database, copy, keys.size()) : keys.size()};
  column.queue.push_back({keys, work.currentRecord});
  CountQueued(work, column, keys.size());
  while (column.column.indexAtLoad && !keys.empty()) column.batchKeys.insert(TakeItem(keys, column.keyWidth));
  return true;
}

[[nodiscard]] bool QueueText(IndexWork& work, ColumnWork& column, QueuedValue text) {
  const char* copy = CopyToPool(work, text.data);
  if (!copy) return false;
  text.data = {copy, text.data.size()};
  text.recordID = work.currentRecord;
  // Finding a file's size costs a call for each document, so it is done only when someone uses the
  // figure. Otherwise the size stays as the caller passed it.
  if (work.countsTexts || work.progress.callback) text.size = text.isFile ? Z_GetFileSizeEx(copy) : text.data.size();
  column.queue.push_back(text);
  CountQueued(work, column, text.size);
  return true;
}

void DropQueue(ColumnWork& column) {
  for (const QueuedValue& value : column.queue) {
    // A file that the queue does not own is left alone.
    if (value.isFile && value.ownsFile) DeleteFileQuietly(value.data.data());
  }
  column.queue.clear();
  column.batchKeys.clear();
  column.queuedBytes = 0;
}

void DropQueues(IndexWork& work) {
  std::ranges::for_each(work.columns, DropQueue);
  // Last, because DropQueue still reads file names from the pool.
  Z_MemPoolReset(work.pool.get());
}

[[nodiscard]] bool ReturnLookupHandles(IndexWork& work) { return ReturnHandles(work, &ColumnWork::lookupIndex, true); }

[[nodiscard]] bool ReturnIndexHandles(IndexWork& work) {
  // The lookup handles are returned first, as the argument. If that fails, the kept ones are still
  // returned and the result stays false.
  return ReturnHandles(work, &ColumnWork::keptIndex, ReturnLookupHandles(work));
}

}  // namespace qmv
