#include "index/upkeep/index_copy.h"

#include <array>
#include <cmath>
#include <utility>

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "kit/files.h"
#include "storage/rebuild/swap_mark.h"

namespace qmv {
namespace {

constexpr FileVariant kCopyVariant = FileVariant::kOptimized;
constexpr double kExpectedCopySize = 0.8;  // Of the source.

IndexLocation WorkLocation(const CopyRequest& request) {
  return {request.live.database, request.live.column, request.workDirectory};
}

void TakeFlags(uint32_t& flags, uint32_t source, uint32_t mask) { flags = (flags & ~mask) | (source & mask); }

[[nodiscard]] bool CheckRoom(const char* directory, double bytes) {
  uint64_t freeUnits = 0;
  uint32_t unitSize = 0;
  if (!Z_GetFileDeviceFree(directory, &freeUnits, &unitSize)) return false;
  return std::floor(bytes * kExpectedCopySize / unitSize) < static_cast<double>(freeUnits) ||
         FailOnFile(kErrNoFreeSpace, directory);
}

[[nodiscard]] bool CheckRoomForCopy(const ZKS_IndexHandle& source, const CopyRequest& request, bool withPostings) {
  double bytes = static_cast<double>(source.header.end);
  if (withPostings && source.postings) bytes += static_cast<double>(source.postings->end());
  return (!request.checkLiveSpace || CheckRoom(request.live.directory, bytes)) &&
         CheckRoom(request.workDirectory, bytes);
}

// The copy's lists are to be stored like the source's, not as the database's definition now has it. Only rows, which
// are no longer written, leave the choice to that.
void TakeListSettings(const ZKS_IndexHandle& source, ZKS_IndexHandle& copy) {
  const bool hasRows = GetPostingsStructure(source) == kStructureRows;
  if (!hasRows) {
    constexpr uint32_t kSettings = kIndexSettingsTaken | kIndexPackedPostings | kIndexCodecPostings | kIndexRootWeights;
    TakeFlags(copy.header.flags, source.header.flags, kSettings);
  }
  copy.header.intMethod = source.header.intMethod;
  if (!copy.postings) return;

  ZKS_InvertFile& postings = *copy.postings;
  const uint32_t flags = source.postings->flags();
  const uint32_t scale = flags & kPostingsAttributes ? kPostingsWeightScale : 0;
  TakeFlags(postings.flags(), flags, kPostingsWeights | kPostingsAttributes | scale | (hasRows ? 0 : kPostingsSettled));
  postings.structure = GetPostingsStructure(copy);
  TakeFlags(postings.flags(), postings.structure == kStructurePlain ? 0 : kPostingsGrouped, kPostingsGrouped);
  postings.method = postings.structure == kStructureCoded ? source.postings->method : "";
  postings.briefWidth = source.postings->briefWidth;
}

[[nodiscard]] IndexPtr OpenIndexCopy(const ZKS_IndexHandle& source, const IndexLocation& work) {
  if (!CreateEmptyIndexFile(work, kCopyVariant, source.header)) return nullptr;
  if (source.header.kind == IndexKind::kDocument) {
    const std::string path = IndexFilePath(work, IndexFileKind::kPostings, kCopyVariant);
    if (!CreatePostingsFile(path, source.postings->frame, true, kIndexVersion)) return nullptr;
  }
  const auto open = source.header.kind == IndexKind::kAux ? OpenAuxIndexHandle : OpenKeyIndexHandle;
  IndexPtr copy = open(work.database, work.column, work.directory, IndexAccess::kWriter, kCopyVariant);
  if (copy) TakeListSettings(source, *copy);
  return copy;
}

void FinishHeaders(const ZKS_IndexHandle& source, ZKS_IndexHandle& copy, uint32_t generation, bool withPostings) {
  IndexHeader& header = copy.header;
  header.flags |= kIndexCompact;
  TakeFlags(header.flags, generation, kIndexGenerationBits);
  header.goneRecords = source.header.goneRecords;
  copy.dirty = true;
  if (!withPostings) {
    header.version = source.header.version;
    header.hasPostingsFile = source.header.hasPostingsFile;
    header.totalPositions = source.header.totalPositions;
  } else if (copy.postings) {
    copy.postings->flags() |= kPostingsCompact;
    copy.postings->dirty = true;
  }
}

// A reader of another process that finds the swap's mark never finds the files under the names unmarked.
using FileMarks = std::array<FilePtr, 4>;  // Keys and lists, of before and of after.

[[nodiscard]] FileMarks MarkFilesChanging(const char* const (&current)[2], const char* const (&fresh)[2], int count) {
  FileMarks files;
  for (size_t i = 0; i < 2; ++i) {
    MarkFileAt(current[i], files[2 * i]);  // A postings file that the copy lacks goes after the swap.
    if (std::cmp_less(i, count)) MarkFileAt(fresh[i], files[2 * i + 1]);
  }
  return files;
}

// A value index or an .AIDX may gain or lose its postings file.
[[nodiscard]] bool SwapFiles(const CopyRequest& request, bool isAux, bool withPostings, bool copyHasPostings) {
  const IndexFileKind keys = isAux ? IndexFileKind::kAuxKeys : IndexFileKind::kKeys;
  const IndexFileKind lists = isAux ? IndexFileKind::kAuxPostings : IndexFileKind::kPostings;
  const std::string liveKeys = IndexFilePath(request.live, keys);
  const std::string liveLists = IndexFilePath(request.live, lists);
  const std::string freshKeys = IndexFilePath(WorkLocation(request), keys, kCopyVariant);
  const std::string freshLists = IndexFilePath(WorkLocation(request), lists, kCopyVariant);
  const char* const current[] = {liveKeys.c_str(), liveLists.c_str()};
  const char* const fresh[] = {freshKeys.c_str(), freshLists.c_str()};
  char displaced[2][kMaxPath] = {};

  // Keys and lists are one index only together: a process killed between the renames leaves the mark, and the next
  // writer of the index puts back what was moved aside. Files moved aside by a swap that was done go first, so that
  // only this swap's are put back.
  const IndexLocation& live = request.live;
  const std::string mark = IndexSwapMarkPath(live.directory, live.database, live.column);
  const bool sync = Settings().flushIndexToDisk != 0;
  TokenHold hold(TokenHold::Kind::kCommit, live.database);
  if (!hold || !SettleIndexSwaps(live.directory, live.database, live.column)) return false;
  const int count = withPostings && copyHasPostings ? 2 : 1;
  FileMarks marks = MarkFilesChanging(current, fresh, count);
  if (!PlaceSwapMark(mark, sync)) return false;
  const bool swapped = Z_ReplaceFiles(current, fresh, count, displaced);
  if (!swapped) {
    const ErrorLock keepCause;
    (void)LiftSwapMark(mark, sync);
    return false;
  }
  const bool lifted = LiftSwapMark(mark, sync);
  hold.Release();
  marks = {};
  // While a mark that could not be deleted stands, the next writer puts back every file that it finds moved aside;
  // renames that may not be on the disk fail the swap so.
  if (!lifted) return false;
  if (Z_IsValidFileName(mark.c_str())) return true;
  if (withPostings && !copyHasPostings) DeleteFileQuietly(liveLists.c_str());
  for (const char* path : displaced) {
    if (*path) DeleteFileQuietly(path);
  }
  return true;
}

}  // namespace

[[nodiscard]] bool ReplaceByCopy(IndexPtr source, const CopyRequest& request, bool withPostings,
                                 const std::function<bool(ZKS_IndexHandle& copy)>& copyKey) {
  if (!PrecacheIndexFiles(*source, withPostings ? source->postings.get() : nullptr, request.progress)) return false;
  if (!CheckRoomForCopy(*source, request, withPostings)) return false;

  IndexPtr copy;
  const ScopeExit cleanUp([&] {
    ErrorLock lock;
    if (copy) DiscardIndexChanges(*copy);
    copy.reset();
    DeleteIndexVariant(WorkLocation(request), kCopyVariant);
  });
  copy = OpenIndexCopy(*source, WorkLocation(request));
  if (!copy || !WalkIndexKeys(*source, request.progress, [&] { return copyKey(*copy); })) return false;
  FinishHeaders(*source, *copy, request.generation, withPostings);

  const bool isAux = source->header.kind == IndexKind::kAux;
  const bool copyHasPostings = copy->postings != nullptr;
  if (!SaveIndexHandle(*copy) || !CloseIndexHandle(copy.release())) return false;
  source.reset();
  if (withPostings) ReportProgress(request.progress, kPercentBeforeSwap);
  if (!SwapFiles(request, isAux, withPostings, copyHasPostings)) return false;
  ReportProgress(request.progress, kPercentDone);
  return true;
}

[[nodiscard]] bool CopyIndexKeys(IndexPtr source, const CopyRequest& request, bool packed) {
  const TreeEntry& entry = source->cursor.entry;
  return ReplaceByCopy(std::move(source), request, false, [&](ZKS_IndexHandle& copy) {
    copy.tree.splitMode = packed ? SplitMode::kAtInsertion : SplitMode::kThreeQuarters;
    return InsertTreeEntry(copy.tree, entry);
  });
}

}  // namespace qmv
