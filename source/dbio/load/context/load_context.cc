/*
 * Prepares everything that new or changed records need to be converted and indexed, and then sorts
 * their values by whether an index takes them. OpenLoadContext joins the input descriptor, the
 * store and the column entries, and fixes a threshold for each indexed column. CollectColumnValue
 * compares those thresholds with `work.currentRecord`, which the caller must have set to the
 * record just stored. ClearIndexAllThresholds changes them for an operation that is not to index
 * as it goes.
 */
#include "load/context/load_context.h"

#include <zunkit/charset.h>
#include <zunkit/thread.h>

#include "foundation/errors.h"
#include "index/handle/index_cache.h"
#include "load/context/unique_keys.h"
#include "raw/column_controls.h"
#include "storage/data/record_serial.h"
#include "terms/column_terms.h"

namespace qmv {
namespace {

constexpr uint32_t kAnyCharset = UINT32_MAX;
constexpr uint32_t kReservedFiles = 8;
constexpr uint32_t kFilesPerIndex = 2;

[[nodiscard]] RawDescPtr OpenInput(const ZKS_LoadDBRec& request, const ZKS_DatabaseDict& database) {
  // A number outside this range names no charset, and the input is then read in the database's
  // own.
  const bool namesCharset = request.inputCharset >= kCharsetGB18030 && request.inputCharset <= kCharsetUTF8;
  return RawDescPtr(ZKF_OpenRawDesc(database.dbId, request.dataPath, request.controlPath, request.isList != 0,
                                    database.charset, namesCharset ? request.inputCharset : database.charset,
                                    request.formatName));
}

// Without a control file, documents go on being stored the way the database has them.
void AdaptOptions(ZKS_RAWDesc& raw, const ZKS_LoadDBRec& request, const ZKS_DBStore& store) {
  // Without live records there is no practice to follow, and the descriptor keeps its own
  // settings.
  if (TextOrEmpty(request.controlPath).empty() && store.index.liveCount > 0) {
    raw.classDocumentStore = (store.data.headed.header.flags & kDataHasTextFile) != 0;
    raw.classBitStore = (store.data.headed.header.flags & kDataHasBitFile) != 0;
  }
  const std::string_view directory = TextOrEmpty(request.dataDirectory);
  // `sizeof "/"` is 2, room for the separator and the closing zero: a 256-byte field takes a
  // directory of up to 254 characters. A directory that is too long or invalid is ignored without
  // an error.
  if (directory.size() + sizeof "/" <= sizeof raw.dataPath && Z_IsValidFilePath(request.dataDirectory, 0)) {
    SetFieldText(raw.dataPath, directory);
    raw.dataPathLength = Z_AppendSubdirSymbol(raw.dataPath);
    raw.pathFromFile = 0;
  }
}

// Every stored column gets a control, if only for its built value.
[[nodiscard]] bool CheckColumnControls(ZKS_RAWDesc& raw, const ColumnTable& table) {
  for (const ZKS_ColumnEntry& entry : table) {
    if (entry.columnID == 0) continue;
    if (!FindControlById(raw, entry.columnID)) {
      ZKS_ColumnDict column = {};
      if (!ZKF_GetColumnDict(raw.dbId, entry.columnID, nullptr, 0, &column, nullptr)) return false;
      if (!AddHostColumnCtrl(raw, column, false)) return false;
    }
    // Looked up again because the control may just have been added. One that was there before has
    // to pass the same test against the store's table.
    ZKS_RawColumnCtrl* control = FindControlById(raw, entry.columnID);
    if (!control || !AgreesWithTable(control->column, entry))
      return Fail(kErrColumnMismatch, "ID=" + std::to_string(entry.columnID));
  }
  return true;
}

// An index that lags behind the records takes no new ones; that of a unique column may not lag.
[[nodiscard]] bool SetThreshold(IndexWork& work, ColumnWork& entry) {
  // The threshold works the other way round than in an indexing context: here records up to it are
  // queued and those above it are not.
  const ZKS_ColumnDict& column = entry.column;
  IndexPtr index = OpenColumnIndex(work, column);
  // An ordinary column may lack its index and keeps the threshold that its entry was made with. A
  // unique column cannot do without, as its keys are checked there.
  if (!index) return !column.indexAtLoad && ForgiveMissingIndex();
  const bool lags = index->header.recordMark < work.store->index.highestID;
  // With a mark of 80 and a highestID of 100, a rewritten record 50 is still indexed but a new
  // record 101 is not. With a mark of 100 the index takes them all.
  entry.threshold = lags ? index->header.recordMark : kIndexAllRecords;
  if (!ReturnIndexToCache(std::move(index))) return false;
  return !lags || !column.indexAtLoad || Fail(kErrIndexLags, column.columnName);
}

[[nodiscard]] bool AddIndexedColumns(IndexWork& work, ZKS_RAWDesc& raw) {
  for (const ZKS_RawColumnCtrl& control : ControlsOf(raw)) {
    const ZKS_ColumnDict& column = control.column;
    // Unique columns are always indexed during the operation, others only if the descriptor asks
    // for it.
    if (column.noIndex || !(raw.syncCreateIndex || column.indexAtLoad) ||
        !FindColumnEntry(work.store->data.columns, column.columnId))
      continue;
    ColumnWork* entry = AddColumnWork(work, column);
    if (!entry || !SetThreshold(work, *entry)) return false;
    // The name is shown beside values of the database.
    ErrorLock nameMayStay;
    (void)ConvertRawName(entry->column.columnName, raw.inputCharset, raw.dbCharset);
  }
  return true;
}

// The indexes of unique columns stay open as far as this thread's share of the process's files reaches.
void ShareOpenFiles(IndexWork& work, const ZKS_ConfigInfo& config) {
  // Taking the maximum first keeps the unsigned subtraction from wrapping: a limit of 5 gives 0
  // files, not some four billion.
  uint32_t files = std::max(Z_GetFileOpenLimit(), kReservedFiles) - kReservedFiles;
  if (Z_MultithreadEnable()) files /= config.fileShareCount ? config.fileShareCount : 2;
  // A limit of 1024 leaves 1016 files; shared by 4 they are 254, enough for 127 indexes. At least
  // one index may stay open however small the share.
  uint32_t indexes = std::max(files / kFilesPerIndex, 1u);
  for (ColumnWork& entry : work.columns) {
    // The places go to unique columns in the order of the work. Once they are used up,
    // CheckUniqueValue gives a column's index back after each check.
    entry.keepsLookupOpen = entry.column.indexAtLoad && indexes > 0;
    indexes -= entry.keepsLookupOpen;
  }
}

[[nodiscard]] bool PrepareConversion(ZKS_LoadContext& context) {
  ZKS_UserDict user = {};
  if (!ZKF_GetUserDict(0, "$USER", &user)) return false;
  context.userName = FieldText(user.userName);

  const ZKS_RAWDesc& raw = *context.raw;
  // The converter only points to the descriptor, so `context.raw` must not be replaced while it is
  // in use.
  context.documents.options = &raw;
  NoteInputFile(context.documents.input, raw);
  // `suit` refers to the converter's copy. Another bit format set below therefore leaves the
  // formats of the index work alone.
  ZKS_FormatSuit& suit = context.documents.formats.suit = context.work.formats;
  if (raw.bitFormatId != 0 && raw.bitFormatId != suit.bit.formatId &&
      !ZKF_GetFormatDict(raw.bitFormatId, nullptr, nullptr, &suit.bit))
    return false;
  context.documents.formats.current = suit.bit;
  return true;
}

}  // namespace

[[nodiscard]] LoadContextPtr OpenLoadContext(const ZKS_LoadDBRec& request, RawDescPtr raw, uint32_t loadNumber,
                                             bool deletesLeftovers) {
  auto context = std::make_unique<ZKS_LoadContext>();
  IndexWork& work = context->work;
  context->loadNumber = loadNumber;
  work.deletesLeftovers = deletesLeftovers;
  work.progress.callback = request.progress;
  if (!ZKF_GetDatabaseDict(request.databaseID, nullptr, nullptr, &work.database)) return nullptr;
  // Leaves before a descriptor is taken over or opened, so `raw` stays null in the context.
  if (IsLexiconDatabase(work.database.dbType)) return context;

  context->raw = raw ? std::move(raw) : OpenInput(request, work.database);
  if (!context->raw || !OpenIndexWork(work)) return nullptr;
  AdaptOptions(*context->raw, request, *work.store);
  // The controls come first, because AddIndexedColumns walks only them and would miss a stored
  // column that has none.
  if (!CheckColumnControls(*context->raw, work.store->data.columns) || !AddIndexedColumns(work, *context->raw))
    return nullptr;

  ZKS_ConfigInfo config = {};
  if (!ZKF_GetConfigInfo(0, kAnyCharset, nullptr, &config) || !PrepareConversion(*context)) return nullptr;
  // Needs the complete list of columns, among which it divides the files.
  ShareOpenFiles(work, config);
  SetMemoryLimits(work, config.memorySize);
  return context;
}

[[nodiscard]] bool AdvanceRecordSerial(ZKS_LoadContext& context) {
  // Marked before the step, so that the store counts as changed even if the step fails.
  context.work.store->dirty = true;
  return StepRecordSerial(context.work.store->data, 0, true);
}

[[nodiscard]] bool CollectColumnValue(IndexWork& work, ZKS_ColumnValue& value) {
  ColumnWork* column = FindColumnWork(work, value.columnID);
  if (!column || value.length == 0) return true;
  // The index will not get this value now. A unique column's keys are noted instead, so that
  // CheckUniqueValue still finds them taken.
  if (work.currentRecord > column->threshold) {
    if (column->column.indexAtLoad) NoteRewrittenKeys(work, *column, AsText(value.bytes()));
    return true;
  }
  if (!IsTextType(column->type)) return QueueKeys(work, *column, AsText(value.bytes()));

  if (std::exchange(work.lastTextColumn, value.columnID) == value.columnID) return true;
  // No filter is run here: a link, or a format without a term extractor, stays out of the index
  // without an error.
  if (value.storageKind == kStoredAsLink || !PickTermExtractor(work.formats, value.formatID)) return true;
  const QueuedValue text = {.data = AsText(value.bytes()),
                            .formatID = value.formatID,
                            .isFile = value.isFile != 0,
                            .ownsFile = (value.flags & kValueOwnsFile) != 0};
  if (!QueueText(work, *column, text)) return false;
  // Cleared only once the queue has the file, so that it has one owner at any time.
  value.flags &= ~kValueOwnsFile;
  return true;
}

void ClearIndexAllThresholds(ZKS_LoadContext& context, std::optional<std::span<const uint32_t>> columnIDs,
                             bool sparesUnique) {
  for (ColumnWork& entry : context.work.columns) {
    // A lagging column has a threshold of its own and keeps it. For the others 0 lies below every
    // record identifier, so nothing is queued.
    if (entry.threshold != kIndexAllRecords || (sparesUnique && entry.column.indexAtLoad)) continue;
    // The list is compared word by word, not as a range set. An empty list matches no column,
    // whereas a missing one stands for all.
    if (!columnIDs || std::ranges::count(*columnIDs, entry.column.columnId) > 0) entry.threshold = 0;
  }
}

}  // namespace qmv
