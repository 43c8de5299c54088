#include "storage/store.h"

#include <algorithm>
#include <array>
#include <span>

#include "foundation/errors.h"
#include "foundation/writer_hold.h"
#include "storage/rebuild/swap_mark.h"
#include "storage/shared_reads.h"

namespace qmv {
namespace {

constexpr size_t kHeadedFileCount = 4;
constexpr uint32_t kMarkFilesOfASwap = 2082;

std::array<HeadedFile*, kHeadedFileCount> HeadedFilesOf(ZKS_DBStore& store) {
  return {&store.bitFile.headed, &store.textFile.headed, &store.images.headed, &store.data.headed};
}

// In the order of HeadedFilesOf: whether a file has chunks or extents to save besides the space that the change gave
// up.
using UnsavedFiles = std::array<bool, kHeadedFileCount>;

UnsavedFiles UnsavedFilesOf(ZKS_DBStore& store) {
  UnsavedFiles unsaved{};
  std::ranges::transform(HeadedFilesOf(store), unsaved.begin(),
                         [](const HeadedFile* headed) { return HasUnsavedChunks(headed->chunks); });
  return unsaved;
}

[[nodiscard]] bool ShareReadsOf(const ZKS_DBStore& store, const HeadedFile& headed) {
  return !store.sharesReads || !headed.file || ShareFileReads(headed.file.get());
}

[[nodiscard]] bool TakeToken(ZKS_DBStore& store) {
  store.token = store.shared ? TokenHold(TokenHold::Kind::kReader, store.databaseID)
                             : HoldDatabaseWriter(store.databaseID, store.directory);
  return static_cast<bool>(store.token);
}

// The files that readers open: a writer's changes mark them, from its first write of a change until the commit of the
// record index is done, so that readers of other processes can tell a change under way from damage.
[[nodiscard]] bool MarksChanges(const ZKS_DBStore& store) {
  return !store.shared && store.variant == FileVariant::kLive;
}

void SealStoreFiles(ZKS_DBStore& store) {
  Z_SealFileChanges(store.index.entries.file.get());
  for (const HeadedFile* headed : HeadedFilesOf(store)) {
    if (headed->file) Z_SealFileChanges(headed->file.get());
  }
}

// Whether a writer of another process marks any of the files, and so may be in the middle of a change of them.
[[nodiscard]] bool AreFilesChangedElsewhere(std::span<const FilePtr> files) {
  return std::ranges::any_of(files, [](const FilePtr& file) { return file && Z_IsFileChangedElsewhere(file.get()); });
}

// Whether `holds` holds of any file that the store has open.
template <typename Holds>
[[nodiscard]] bool AnyStoreFile(ZKS_DBStore& store, Holds holds) {
  return holds(store.index.entries.file.get()) ||
         std::ranges::any_of(HeadedFilesOf(store),
                             [&](const HeadedFile* headed) { return headed->file && holds(headed->file.get()); });
}

[[nodiscard]] bool IsStoreFileChangedElsewhere(ZKS_DBStore& store) {
  return AnyStoreFile(store, Z_IsFileChangedElsewhere);
}

[[nodiscard]] bool IsStoreFileDisplaced(ZKS_DBStore& store) { return AnyStoreFile(store, Z_IsFileDisplaced); }

// A shared store that opens a file after its record index may take the new file of a swap of another process with
// the old record index, which read as one database with no sign of damage: where the record index no longer lies under
// its name, or while the swap's mark stands and another process marks the record index or the file just opened, as a
// swap under way and the putting back of a killed one do. Such a store is refused as damage, and the fetch that opened
// it waits the change out and opens the files again. Under the mark of a swap that was killed amid it and that nobody
// puts back, the files were opened where the mark keeps them (ReaderPathOf), all of one side, and are read.
[[nodiscard]] bool MayMeetFilesOfASwap(const ZKS_DBStore& store, const HeadedFile& opened) {
  HZFILE index = store.index.entries.file.get();
  return Z_IsFileDisplaced(index) || (Z_IsValidFileName(SwapMarkPath(store.directory, store.databaseID).c_str()) &&
                                      (Z_IsFileChangedElsewhere(index) || Z_IsFileChangedElsewhere(opened.file.get())));
}

[[nodiscard]] bool OpenForWriting(ZKS_DBStore& store) {
  if (!NeedDataFile(store) || !CheckColumnImages(store)) return false;
  store.index.header.flags &= ~kIndexAddressLimit28;
  if (AddressLimit(store.data) == kAddressLimit28) store.index.header.flags |= kIndexAddressLimit28;
  return true;
}

// Chains the space that the change gave up, once no entry points at it any more.
[[nodiscard]] bool ChainGivenUpSpace(ZKS_DBStore& store) {
  for (HeadedFile* headed : HeadedFilesOf(store)) {
    if (!ReleaseHeldExtents(headed->chunks)) return false;
  }
  return FlushSideFile(store.bitFile) && FlushSideFile(store.textFile) && FlushColumnImageFile(store.images) &&
         (!HasUnsavedChunks(store.data.headed.chunks) || SaveDataFile(store.data));
}

// A file whose save failed, through a handle that writes no more once a write of it has failed.
[[nodiscard]] bool HasFailedSave(const HeadedFile& headed) {
  return headed.file && (Z_FileError(headed.file.get()) || HasChunkFileFailed(headed.chunks));
}

[[nodiscard]] bool HasQueuedChunks(const HeadedFile& headed) {
  return headed.chunks.queue && headed.chunks.queue->count > 0;
}

// After a failure to chain the space that a committed change gave up: a file whose save failed is opened afresh, as
// after a kill, from its header on disk; the others keep what they hold. No entry points into the space that the
// change gave up: what of it a reopened file forgets stays out of use until an optimisation rebuilds the files, and the
// rest is chained by the next commit; a file whose save failed with its chain taken off its header forgets all of its
// free space so, flagged as given up. Only chains and headers may be lost so: a file that had more to save than that
// space, or in which chunks still wait, is not given up, since the record index may point into what its header on disk
// calls free.
[[nodiscard]] bool TakeSpaceAsSaved(ZKS_DBStore& store, const UnsavedFiles& unsavedBefore) {
  const auto files = HeadedFilesOf(store);
  for (size_t place = 0; place < files.size(); ++place) {
    if (HasFailedSave(*files[place]) && (unsavedBefore[place] || HasQueuedChunks(*files[place]))) return false;
  }
  for (ZKS_SideFile* side : {&store.bitFile, &store.textFile}) {
    if (HasFailedSave(side->headed)) CloseSideFile(*side);  // To be opened at its next use.
  }
  if (HasFailedSave(store.images.headed)) {
    CloseColumnImageFile(store.images);
    if (!NeedColumnImageFile(store)) return false;
  }
  if (HasFailedSave(store.data.headed)) {
    CloseDataFile(store.data);
    if (!NeedDataFile(store)) return false;
  }
  return true;
}

// Once the record index's header is written, records refer to the new files, whatever fails after that.
[[nodiscard]] bool CommitRecordIndex(ZKS_DBStore& store) {
  const uint32_t headerWrites = store.index.headerWrites;
  ScopeExit keepNewFiles([&] {
    if (store.index.headerWrites != headerWrites) FreePendingFileNames(store.newFiles, false);
  });
  return CommitStoreIndex(store);
}

[[nodiscard]] bool WriteFiles(ZKS_DBStore& store) {
  TokenHold hold;
  if (store.token && !HoldForCommit(store.index, hold)) return false;
  if (!FlushSideFile(store.bitFile) || !FlushSideFile(store.textFile) || !FlushColumnImageFile(store.images))
    return false;
  // A record rewritten in its own extent reads as new once the data file is written, and a moved one once its entry is.
  FreePendingFileNames(store.rewrittenFiles, false);
  return SaveDataFile(store.data) && CommitRecordIndex(store);
}

}  // namespace

[[nodiscard]] DBStorePtr OpenDBStore(uint32_t databaseID, std::string_view directory, bool shared, FileVariant variant,
                                     uint32_t charset) {
  DBStorePtr store(new ZKS_DBStore);
  store->databaseID = databaseID;
  store->directory = store->namedDirectory = JoinPath(directory, "");
  store->variant = variant;
  store->charset = charset;
  store->shared = shared;
  // A writer first puts back the files of a swap that a killed process broke off, which are no database together.
  if (!TakeToken(*store) ||
      (!shared && variant == FileVariant::kLive && !RecoverBrokenSwap(store->directory, databaseID)) ||
      !OpenRecordIndex(store->index, store->directory, databaseID, shared, variant)) {
    return nullptr;
  }
  store->directory = store->index.directory;
  if (MarksChanges(*store)) Z_MarkFileChanges(store->index.entries.file.get());
  if (shared || OpenForWriting(*store)) return store;
  MarkDBStoreFailed(*store);
  return nullptr;
}

[[nodiscard]] bool NeedDataFile(ZKS_DBStore& store) {
  if (IsDataFileOpen(store.data)) return true;
  return OpenDataFile(store.data, store.directory, store.databaseID, store.shared, store.variant) &&
         AdoptStoreFile(store, store.data.headed);
}

[[nodiscard]] bool ShareStoreReads(ZKS_DBStore& store) {
  store.sharesReads = true;
  store.index.entries.readsShared = true;
  return ShareFileReads(store.index.entries.file.get()) &&
         std::ranges::all_of(HeadedFilesOf(store),
                             [&](const HeadedFile* headed) { return ShareReadsOf(store, *headed); });
}

[[nodiscard]] bool AdoptStoreFile(const ZKS_DBStore& store, HeadedFile& headed) {
  headed.chunks.holdsFreedExtents = !store.shared;
  if (MarksChanges(store)) Z_MarkFileChanges(headed.file.get());
  if (store.shared && store.variant == FileVariant::kLive && MayMeetFilesOfASwap(store, headed)) {
    CloseHeadedFile(headed);  // Nothing read from it is kept, and the next use opens it again.
    return FailWithMark(kErrDamagedChunk, kMarkFilesOfASwap);
  }
  return ShareReadsOf(store, headed);
}

[[nodiscard]] bool IsStoreAmidChangeElsewhere(ZKS_DBStore& store) {
  return IsStoreFileChangedElsewhere(store) || IsStoreFileDisplaced(store) ||
         Z_IsValidFileName(SwapMarkPath(store.directory, store.databaseID).c_str());
}

[[nodiscard]] bool IsStoreCommittedElsewhere(const ZKS_DBStore& store) {
  const ErrorLock damage;
  const std::string path = MakeDBFileName(store.directory, store.databaseID, DBFileKind::kRecordIndex);
  const FilePtr named(Z_OpenFile(path.c_str(), kOpenRead));
  std::array<uint8_t, kFileHeaderSize> bytes;
  FileHeader header;
  // Every commit gives the header a stamp that only grows.
  return named && ReadFileHeader(named.get(), bytes, header) && header.modified != store.index.header.modified;
}

void WaitForSavesOfStore(ZKS_DBStore& store) {
  const ErrorLock damage;
  std::array<FilePtr, kHeadedFileCount + 1> named;
  const DBFileKind kinds[] = {DBFileKind::kRecordIndex, DBFileKind::kData, DBFileKind::kColumnImages, DBFileKind::kText,
                              DBFileKind::kBit};
  static_assert(std::size(kinds) == named.size());
  for (size_t i = 0; i < named.size(); ++i) {
    const std::string path = MakeDBFileName(store.directory, store.databaseID, kinds[i]);
    if (!path.empty() && Z_IsValidFileName(path.c_str())) named[i].reset(Z_OpenFile(path.c_str(), kOpenRead));
  }
  WaitForSavesElsewhere([&] { return IsStoreFileChangedElsewhere(store) || AreFilesChangedElsewhere(named); });
}

[[nodiscard]] bool CommitStoreIndex(ZKS_DBStore& store) {
  if (!FlushRecordIndex(store.index)) return false;
  // Whatever becomes of the space that it gave up, the change is whole or failed for good once this returns.
  const ScopeExit seal([&] { SealStoreFiles(store); });
  const bool isFlushing = store.data.headed.busy;
  const UnsavedFiles unsavedBefore = UnsavedFilesOf(store);
  S_ErrorState before;
  Z_SaveError(&before);
  if (ChainGivenUpSpace(store)) return true;
  // The change is committed all the same: it only keeps its space from reuse.
  S_ErrorState failure;
  Z_SaveError(&failure);
  if (!TakeSpaceAsSaved(store, unsavedBefore)) {
    Z_RestoreError(&failure);
    return false;
  }
  store.data.headed.busy = isFlushing;
  Z_RestoreError(&before);
  return true;
}

[[nodiscard]] bool FlushDBStore(ZKS_DBStore& store) {
  if (HasDBStoreFailed(store)) return false;
  if (!store.dirty) return true;
  store.data.headed.busy = true;
  store.dirty = false;
  if (!WriteFiles(store)) return false;

  for (HeadedFile* headed : HeadedFilesOf(store)) CommitSpace(headed->chunks.space);
  FreePendingFileNames(store.newFiles, false);
  FreePendingFileNames(store.releasedFiles, true);
  store.data.headed.busy = false;
  return true;
}

void MarkDBStoreFailed(ZKS_DBStore& store) {
  store.dirty = false;
  store.index.busy = true;
  for (HeadedFile* headed : HeadedFilesOf(store)) headed->busy = true;
}

[[nodiscard]] bool HasDBStoreFailed(ZKS_DBStore& store) {
  return store.index.busy || std::ranges::any_of(HeadedFilesOf(store), &HeadedFile::busy);
}

void CloseDBStore(ZKS_DBStore* store) {
  if (!store) return;
  ErrorLock lock;
  if (!Guarded(false, [&] { return FlushDBStore(*store); })) MarkDBStoreFailed(*store);
  CloseDataFile(store->data);
  CloseColumnImageFile(store->images);
  CloseSideFile(store->textFile);
  CloseSideFile(store->bitFile);
  FreePendingFileNames(store->newFiles, true);
  FreePendingFileNames(store->rewrittenFiles, true);
  delete store;
}

uint64_t QueuedStoreBytes(const ZKS_DBStore& store) {
  return store.data.headed.chunks.queuedBytes + store.textFile.headed.chunks.queuedBytes +
         store.bitFile.headed.chunks.queuedBytes + QueuedIndexBytes(store.index);
}

void ReleaseDBStoreToken(ZKS_DBStore& store) {
  // Other writers may change the files from now on: nothing read ahead will hold, and a later cut could hit their data.
  const bool failed = HasDBStoreFailed(store);
  for (HeadedFile* headed : HeadedFilesOf(store)) {
    if (!failed) TrimSpace(headed->chunks.space);
    InvalidateWindows(headed->chunks.windows);
    headed->chunks.viewed.reset();  // Its bytes stand for the file no longer.
  }
  InvalidateWindow(store.index.entries.window);
  store.token.Release();
}

[[nodiscard]] bool RetakeDBStoreToken(ZKS_DBStore& store) {
  if (store.token) return true;
  return TakeToken(store) && (!store.sharesReads || ShareStoreReads(store));
}

}  // namespace qmv
