#include "storage/rebuild/rebuild.h"

#include <zunkit/token.h>

#include <algorithm>
#include <array>

#include "foundation/host.h"
#include "foundation/settings.h"
#include "kit/files.h"
#include "kit/owned.h"
#include "storage/data/schema.h"
#include "storage/ids/record_filter.h"
#include "storage/rebuild/record_copy.h"
#include "storage/rebuild/swap_mark.h"

namespace qmv {
namespace {

constexpr uint32_t kPercentStep = 5;
constexpr uint32_t kPercentCopied = 95;
constexpr uint32_t kPercentDone = 100;

// The files that a rebuild replaces; the last only where there are column images.
constexpr DBFileKind kRebuiltFiles[] = {DBFileKind::kData, DBFileKind::kRecordIndex, DBFileKind::kText,
                                        DBFileKind::kBit, DBFileKind::kColumnImages};

struct Rebuild {
  const RebuildRequest& request;
  std::vector<std::string> unneededFiles{};
  bool hasImages = false;
  RebuildLosses losses{};

  void Report(uint32_t percent) const {
    if (request.progress) request.progress(percent);
  }
  std::string CurrentPath(DBFileKind kind) const { return MakeDBFileName(request.directory, request.databaseID, kind); }
  std::string CopyPath(DBFileKind kind) const {
    return MakeDBFileName(request.workDirectory, request.databaseID, kind, FileVariant::kOptimized);
  }
};

[[nodiscard]] DBStorePtr OpenSource(const RebuildRequest& request) {
  DBStorePtr source = OpenDBStore(request.databaseID, request.directory, true);
  if (source && (source->index.header.flags & kIndexImagesStale)) {
    source.reset();
    // An exclusive store refreshes the list of image columns as it opens.
    if (!OpenDBStore(request.databaseID, request.directory, false)) return nullptr;
    source = OpenDBStore(request.databaseID, request.directory, true);
  }
  return source && NeedDataFile(*source) ? std::move(source) : nullptr;
}

[[nodiscard]] bool IsRemovedSlot(const ZKS_ColumnEntry& column) { return column.columnID == 0; }

[[nodiscard]] bool HasSpaceToGain(const ZKS_DBStore& store) {
  const HeadedFile& data = store.data.headed;
  // A record index that ends before its header says takes no new records until it is rebuilt.
  return HasDeletedEntries(store.index) || store.index.entriesMissing || (data.header.flags & kFileLostSpace) ||
         data.chunks.space.chainHead != 0 || std::ranges::any_of(store.data.columns, IsRemovedSlot);
}

// A device that tells nothing passes.
[[nodiscard]] bool CheckDeviceSpace(std::string_view directory, uint64_t needed) {
  const std::string path(directory);
  uint64_t freeUnits = 0;
  uint32_t unitSize = 0;
  if (!Z_GetFileDeviceFree(path.c_str(), &freeUnits, &unitSize) || unitSize == 0) return true;
  return freeUnits > needed / unitSize || FailOnFile(kErrNoFreeSpace, path);
}

[[nodiscard]] bool CheckOptimizeSpace(const Rebuild& rebuild, const ZKS_DBStore& source) {
  uint64_t needed = source.data.headed.chunks.space.end;
  for (const DBFileKind kind : {DBFileKind::kRecordIndex, DBFileKind::kText, DBFileKind::kBit}) {
    needed += Z_GetFileSizeEx(rebuild.CurrentPath(kind).c_str());
  }
  const RebuildRequest& request = rebuild.request;
  return (!request.checkOwnDevice || CheckDeviceSpace(request.directory, needed)) &&
         CheckDeviceSpace(request.workDirectory, needed);
}

[[nodiscard]] bool CreateEmptyCopies(const Rebuild& rebuild, const ZKS_DBStore& source) {
  std::vector<ZKS_CreateDBColumn> columns;
  for (const ZKS_ColumnEntry& column : source.data.columns) {
    if (!IsRemovedSlot(column)) columns.push_back(DefinitionOfEntry(column));
  }
  const std::string directory(rebuild.request.workDirectory);
  ZKS_CreateDB creation{};
  creation.databaseID = source.databaseID;
  creation.dataPath = directory.c_str();
  creation.formatString = source.data.formatString.c_str();
  creation.columnCount = static_cast<int32_t>(columns.size());
  creation.columns = columns.data();
  return CreateDBFiles(creation, FileVariant::kOptimized, source.index.header.modified.data());
}

// The copy of the record index keeps every identifier, state and weight; only positions are yet to change.
[[nodiscard]] bool PrepareOptimizeFiles(const Rebuild& rebuild, ZKS_DBStore& source) {
  if (!CreateEmptyCopies(rebuild, source) || !Z_CopyFile(rebuild.CurrentPath(DBFileKind::kRecordIndex).c_str(),
                                                         rebuild.CopyPath(DBFileKind::kRecordIndex).c_str())) {
    return false;
  }
  if (!(source.index.header.flags & kIndexHasImages)) return true;
  if (!NeedColumnImageFile(source)) return false;
  ColumnTable imageColumns = source.images.columns;
  std::erase_if(imageColumns, IsRemovedSlot);
  return CreateColumnImageFile(rebuild.request.workDirectory, source.databaseID, FileVariant::kOptimized, imageColumns);
}

void CarryHeaderOver(const DataFile& source, ZKS_DBStore& copy) {
  ZKS_DataFileHeader& tail = copy.data.tail;
  if (source.headed.header.flags & kDataSerialStarted) {
    copy.data.headed.header.flags |= source.headed.header.flags & (kDataSerialStarted | kDataSerialOverflowed);
    tail.serial = source.tail.serial;
  }
  SetFieldText(tail.byteMethod, FieldText(source.tail.byteMethod));  // Compressed values are copied as they are.
  tail.storageMode = (tail.storageMode & ~kStorageModeBits) | (source.tail.storageMode & kStorageModeBits);
  const uint32_t limitFlag = tail.storageMode & kAddressLimit28 ? kIndexAddressLimit28 : 0;
  ChangeRecordIndexFlags(copy.index, limitFlag, limitFlag ^ kIndexAddressLimit28);
  copy.dirty = true;
}

void NoteUnreadable(RebuildLosses& losses, uint32_t recordID) {
  if (losses.unreadableIDs.empty()) losses.firstUnreadableCode = Z_GetLastError();
  losses.unreadableIDs.push_back(recordID);
  Z_ClearError();
}

[[nodiscard]] bool CopyRecords(Rebuild& rebuild, ZKS_DBStore& source, ZKS_DBStore& copy) {
  const uint32_t highestID = source.index.highestID;
  const uint32_t recordsPerStep = highestID / (kPercentCopied / kPercentStep) + 1;
  for (uint32_t copied = 0; copied < highestID;) {
    if (Interrupted()) return false;
    const RecordCopyOutcome outcome = CopyStoredRecord(source, ++copied, copy, rebuild.unneededFiles);
    if (outcome == RecordCopyOutcome::kFailed) return false;
    if (outcome == RecordCopyOutcome::kLostLive) NoteUnreadable(rebuild.losses, copied);
    const uint64_t queued = QueuedStoreBytes(copy) + copy.images.headed.chunks.queuedBytes;
    if (queued >= FlushThreshold() && !FlushDBStore(copy)) return false;
    if (copied % recordsPerStep == 0) rebuild.Report(copied / recordsPerStep * kPercentStep);
  }
  return true;
}

[[nodiscard]] bool WriteCopies(Rebuild& rebuild, ZKS_DBStore& source) {
  if (!PrepareOptimizeFiles(rebuild, source)) return false;
  const DBStorePtr copy =
      OpenDBStore(source.databaseID, rebuild.request.workDirectory, false, FileVariant::kOptimized, source.charset);
  if (!copy) return false;
  ScopeExit discard([&] { MarkDBStoreFailed(*copy); });
  CarryHeaderOver(source.data, *copy);
  if (!CopyRecords(rebuild, source, *copy) || !FlushDBStore(*copy)) return false;
  discard.Dismiss();
  rebuild.hasImages = IsColumnImageFileOpen(copy->images);
  rebuild.losses.highestIDFell = copy->index.highestID < source.index.highestID;
  return true;
}

// The old filter may name the dropped identifiers, which new records will get, so it is put aside before the swap:
// should the process end before the new one is written, readers ask the record index. The new one counts on from its
// generation: records that could not be copied are gone now too, and an index must not take it for one it applied.
struct ParkedFilter {
  explicit ParkedFilter(const Rebuild& rebuild)
      : path(rebuild.CurrentPath(DBFileKind::kFilter)),
        parked(MakeDBFileName(rebuild.request.directory, rebuild.request.databaseID, DBFileKind::kFilter,
                              FileVariant::kOptimized)),
        exists(Z_IsValidFileName(path.c_str())),
        nextGeneration(exists ? NextFilterGeneration(StoredFilterGeneration(path)) : 0) {}

  [[nodiscard]] bool Park() const { return !exists || Z_RenameFile(path.c_str(), parked.c_str()); }
  // After a failed swap; the cause of the failure stays.
  void PutBack() const {
    const ErrorLock keepCause;
    if (exists) (void)Z_RenameFile(parked.c_str(), path.c_str());
  }
  // After the swap.
  void Drop() const {
    if (exists) DeleteFileQuietly(parked.c_str());
  }

  const std::string path;
  const std::string parked;
  const bool exists;
  const uint32_t nextGeneration;
};

[[nodiscard]] bool PutCopiesInPlace(Rebuild& rebuild, RebuildLosses* losses) {
  constexpr size_t kMostFiles = std::size(kRebuiltFiles);
  const size_t count = rebuild.hasImages ? kMostFiles : kMostFiles - 1;
  std::string paths[2][kMostFiles];
  const char* current[kMostFiles];
  const char* copies[kMostFiles];
  for (size_t i = 0; i < count; ++i) {
    current[i] = (paths[0][i] = rebuild.CurrentPath(kRebuiltFiles[i])).c_str();
    copies[i] = (paths[1][i] = rebuild.CopyPath(kRebuiltFiles[i])).c_str();
  }

  const RebuildRequest& request = rebuild.request;
  char displaced[kMostFiles][kMaxPath] = {};
  TokenHold hold(TokenHold::Kind::kCommit, request.databaseID);
  ParkedFilter filter(rebuild);
  if (!hold || !filter.Park()) return false;
  std::array<FilePtr, 2 * kMostFiles> marks;  // The old files and the new, until the swap's mark goes.
  for (size_t i = 0; i < count; ++i) {
    MarkFileAt(current[i], marks[2 * i]);
    MarkFileAt(copies[i], marks[2 * i + 1]);
  }
  // The mark lasts as long as the swap: only a process killed inside it leaves the mark, for a failed swap undoes
  // itself.
  const std::string mark = SwapMarkPath(request.directory, request.databaseID);
  const bool sync = Settings().flushToDisk != 0;
  // The swap passes the lock that keeps other processes' writers out to the file that takes the record index's place,
  // before it takes it, whether that is the copy or, from another device, a copy of the copy.
  if (!PlaceSwapMark(mark, sync) || !Z_ReplaceFiles(current, copies, count, displaced)) {
    const ErrorLock keepCause;
    (void)LiftSwapMark(mark, sync);
    filter.PutBack();
    return false;
  }
  // Renames that may not be on the disk fail the swap, which the next writer then undoes.
  const bool lifted = LiftSwapMark(mark, sync);
  marks = {};
  // The old files are of no use once the copies stand in their place, whatever becomes of the rest; but while a mark
  // that could not be deleted stands, the next writer puts every file that it finds moved aside back, so none may go.
  const ScopeExit dropOldFiles([&] {
    if (Z_IsValidFileName(mark.c_str())) return;
    for (const char* path : displaced) {
      if (path[0]) DeleteFileQuietly(path);
    }
    for (const std::string& path : rebuild.unneededFiles) DeleteFileQuietly(path.c_str());
  });
  filter.Drop();
  if (losses) *losses = std::move(rebuild.losses);
  if (!lifted) return false;
  const bool filtered = RebuildRecordFilter(request.directory, request.databaseID, true, filter.nextGeneration);
  if (!filtered) DeleteFileQuietly(filter.path.c_str());
  hold.Release();
  return filtered;
}

}  // namespace

[[nodiscard]] bool RebuildDataFiles(const RebuildRequest& request, RebuildLosses* losses) {
  if (losses) *losses = {};
  Rebuild rebuild{request};
  DBStorePtr source = OpenSource(request);
  if (!source) return false;
  if (HasSpaceToGain(*source)) {
    if (!CheckOptimizeSpace(rebuild, *source)) return false;
    rebuild.Report(0);
    if (!WriteCopies(rebuild, *source)) return false;
    source.reset();
    if (JoinPath(request.workDirectory, "") != JoinPath(request.directory, "")) rebuild.Report(kPercentCopied);
    if (!PutCopiesInPlace(rebuild, losses)) return false;
  }
  source.reset();
  rebuild.Report(kPercentDone);
  return true;
}

}  // namespace qmv
