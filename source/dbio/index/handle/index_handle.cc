// The state of an open index, and saving, discarding and closing it.
#include "index/handle/index_handle.h"

#include <functional>
#include <utility>

#include "foundation/settings.h"
#include "foundation/writer_hold.h"

namespace qmv {
namespace {

// What a save may overwrite of a file besides its pages or chunks: the first block, which holds the headers, and the
// heads of the free extents that the change gives back, which get heads of their own. Heads of the chain as read
// that a merge relinks are left to the guard.
template <typename Extents, typename PositionOf>
void AddHeadsAndChain(const ZKS_SpaceManager& space, const Extents& given, PositionOf positionOf,
                      std::vector<UndoRange>& ranges) {
  constexpr uint64_t kHeadRoom = kMinExtentSize + sizeof(uint64_t);
  ranges.push_back({0, kKeyPageSize});
  for (const auto& [size, extent] : space.freeList) {
    if (extent.rank == 0) ranges.push_back({extent.position, kHeadRoom});
  }
  for (const auto& extent : given) ranges.push_back({std::invoke(positionOf, extent), kHeadRoom});
}

// A changed page as the tree read it is copied from there; one that it did not read is read again.
[[nodiscard]] bool PreservePage(ZKS_IndexHandle& index, uint64_t offset, std::vector<UndoRange>& ranges) {
  const ZKS_KeyTree& tree = index.tree;
  const ByteSpan read = FindReadImage(tree.readImages, offset);
  if (read.empty()) {
    ranges.push_back({tree.base + offset, kKeyPageSize});
    return true;
  }
  return PreserveBlock(*index.undo, UndoPart::kKeys, tree.base + offset, read);
}

[[nodiscard]] bool PreserveKeys(ZKS_IndexHandle& index) {
  const ZKS_KeyTree& tree = index.tree;
  if (!index.dirty && !KeyTreeWritesAtFlush(tree)) return true;
  std::vector<UndoRange> ranges;
  AddHeadsAndChain(index.space, index.heldPages, std::identity(), ranges);
  if (KeyTreeWritesAtFlush(tree)) {
    for (const TreeLevel& level : tree.path) {
      if (level.dirty && !PreservePage(index, level.page.offset(), ranges)) return false;
    }
    for (const auto& [offset, cached] : tree.cache) {
      if (cached.dirty && !PreservePage(index, offset, ranges)) return false;
    }
  }
  return PreserveRanges(*index.undo, UndoPart::kKeys, ranges);
}

// The postings file's queued chunks, some of which take the place of old ones.
[[nodiscard]] bool PreservePostings(ZKS_IndexHandle& index) {
  if (!index.postings || !index.postings->dirty) return true;
  const ZKS_ChunkFile& chunks = index.postings->headed.chunks;
  std::vector<UndoRange> ranges;
  AddHeadsAndChain(chunks.space, chunks.heldExtents, &ZKS_ChunkExtent::position, ranges);
  if (chunks.queue) {
    for (const ChunkQueue::Entry& entry : chunks.queue->entries)
      ranges.push_back({entry.position, entry.chunk.extentSize});
    for (const auto& [position, chunk] : chunks.queue->earlier) ranges.push_back({position, chunk.extentSize});
  }
  return PreserveRanges(*index.undo, UndoPart::kPostings, ranges);
}

// The old bytes of all that the save will overwrite go to the undo file at once, before it writes, so that they cost
// one sync where syncs are asked; the guards copy what is left one write at a time.
[[nodiscard]] bool PreserveChange(ZKS_IndexHandle& index) {
  if (!index.undo || !IsUndoGuarding(*index.undo)) return true;
  return PreservePostings(index) && PreserveKeys(index) && SyncIndexUndo(*index.undo);
}

// The chain and the end reach the header before the pages that they make room for, so that a kill among the pages
// leaves a header whose chain names none of them and whose end lies past them all. Bytes left waiting in the file's
// handle would go out at its close, even after a later step had failed.
[[nodiscard]] bool SaveKeys(ZKS_IndexHandle& index) {
  if (!KeyTreeWritesAtFlush(index.tree)) return true;
  return FlushFreeExtents(index.space) && AnchorFreeExtents(index.space) && FlushKeyTree(index.tree) &&
         Z_FlushFile(index.file.get(), kFlushToSystem);
}

[[nodiscard]] bool SaveHeader(ZKS_IndexHandle& index) {
  AdvanceTimeStamp(index.header.modified);
  index.header.freeChain = index.space.chainHead;
  index.header.end = index.space.end;
  if (!WriteIndexHeader(index.file.get(), index.header) ||
      !Z_FlushFile(index.file.get(), Settings().flushIndexToDisk ? kFlushToDisk : kFlushToSystem)) {
    return false;
  }
  CommitSpace(index.space);
  index.dirty = false;
  return true;
}

// Chains the pages that the change freed, once the tree in the file no longer uses them.
[[nodiscard]] bool ChainGivenUpPages(ZKS_IndexHandle& index) {
  if (index.heldPages.empty()) return true;
  index.dirty = true;
  for (const uint64_t position : std::exchange(index.heldPages, {})) {
    if (!FreeExtent(index.space, position, kKeyPageSize)) return false;
  }
  return FlushFreeExtents(index.space) && SaveHeader(index);
}

// Chains the postings space that the change gave up, once the keys in the file no longer lead to it. Until then a
// kill leaves each list that a key on disk leads to as it was, never overwritten by a list of another key.
[[nodiscard]] bool ChainGivenUpPostings(ZKS_IndexHandle& index) {
  if (!index.postings || index.postings->headed.chunks.heldExtents.empty()) return true;
  if (!ReleaseHeldExtents(index.postings->headed.chunks)) return false;
  index.postings->dirty = true;
  return SavePostingsHeader(*index.postings);
}

// A live writer's change is taken back after a kill until it is saved whole, however many saves that takes: while the
// tree defers its pages, the lists written so far wait for the keys.
[[nodiscard]] bool BeginUndo(ZKS_IndexHandle& index) {
  if (index.access != IndexAccess::kWriter || index.variant != FileVariant::kLive) return true;
  if (!index.undo) index.undo = std::make_unique<IndexUndo>();
  return BeginIndexUndo(*index.undo, index.file.get(), index.postings ? index.postings->handle() : nullptr,
                        Settings().flushIndexToDisk != 0 ? kFlushToDisk : kFlushToSystem,
                        index.savedWith ? index.savedWith : index.file.get());
}

[[nodiscard]] bool FinishCompanionUndo(ZKS_IndexHandle& index) {
  if (!index.aux || !index.aux->undo || !IsUndoGuarding(*index.aux->undo) || FinishIndexUndo(*index.aux->undo))
    return true;
  index.aux->dirty = true;
  return false;
}

// The header is written: the change counts, and what follows needs no undo. The pages read from now on are those of
// the next change. A failure leaves the handle with changes, so that its close reports it too. A companion saved with
// its owner keeps its undo for the owner's header, at which the companion's change counts as well.
[[nodiscard]] bool FinishUndo(ZKS_IndexHandle& index) {
  ForgetReadImages(index.tree.readImages);
  if (index.savedWith) return true;
  if ((!index.undo || FinishIndexUndo(*index.undo)) && FinishCompanionUndo(index)) return true;
  index.dirty = true;
  return false;
}

// Until the owner's header is written, a kill leaves the companion's change to be taken back with the owner's. A
// companion whose tree defers its pages writes no header now, and its change counts at its own header, as before.
[[nodiscard]] bool SaveCompanion(ZKS_IndexHandle& index) {
  if (!index.aux) return true;
  const ZKS_KeyTree& tree = index.aux->tree;
  if (!tree.dirty || KeyTreeWritesAtFlush(tree)) index.aux->savedWith = index.file.get();
  const bool saved = SaveIndexHandle(*index.aux);
  index.aux->savedWith = nullptr;
  return saved;
}

// The lists before the keys that lead to them.
[[nodiscard]] bool SaveParts(ZKS_IndexHandle& index) {
  TokenHold commit;
  if (index.variant == FileVariant::kLive && index.token) {
    commit = TokenHold(TokenHold::Kind::kCommit, index.database);
    if (!commit) return false;
  }
  if (!SaveCompanion(index) || !BeginUndo(index) || !PreserveChange(index) ||
      (index.postings && !SavePostingsHeader(*index.postings)) || !SaveKeys(index)) {
    return false;
  }
  return index.tree.dirty ||
         (SaveHeader(index) && FinishUndo(index) && ChainGivenUpPages(index) && ChainGivenUpPostings(index));
}

// The files keep what the change wrote of them, for the next writer to take back: the companion's too, whose change
// counts with its owner's.
void AbandonUndo(ZKS_IndexHandle& index) {
  if (index.undo) AbandonIndexUndo(*index.undo);
  if (index.aux && index.aux->undo && IsUndoGuarding(*index.aux->undo)) AbandonIndexUndo(*index.aux->undo);
}

// Readers of other processes need wait no longer: all that the handle wrote is saved. The companion seals its own.
void SealChanges(ZKS_IndexHandle& index) {
  Z_SealFileChanges(index.file.get());
  if (index.postings) Z_SealFileChanges(index.postings->handle());
}

}  // namespace

[[nodiscard]] bool HoldIndexTokens(ZKS_IndexHandle& index) {
  if (!index.token) {
    index.token = index.access == IndexAccess::kWriter ? HoldDatabaseWriter(index.database)
                                                       : TokenHold(TokenHold::Kind::kReader, index.database);
  }
  return static_cast<bool>(index.token);
}

[[nodiscard]] bool HasUnsavedChanges(const ZKS_IndexHandle& index) {
  return index.dirty || index.tree.dirty || (index.postings && index.postings->dirty) ||
         (index.aux && HasUnsavedChanges(*index.aux));
}

[[nodiscard]] bool HasIndexFailed(const ZKS_IndexHandle& index) {
  return index.failed || index.tree.failed || index.space.failed || (index.postings && index.postings->HasFailed()) ||
         (index.aux && HasIndexFailed(*index.aux));
}

uint8_t GetPostingsStructure(const ZKS_IndexHandle& index) {
  if (index.header.version < kIndexVersion) return kStructureRows;
  if (index.header.flags & kIndexPackedPostings) return kStructurePacked;
  return index.header.flags & kIndexCodecPostings ? kStructureCoded : kStructurePlain;
}

ListFormat GetListFormat(const ZKS_IndexHandle& index) {
  if (index.postings) return index.postings->format();
  return {index.header.kind == IndexKind::kAux ? kFrameAuxiliary : kFrameRecordsOnly, GetPostingsStructure(index)};
}

[[nodiscard]] bool SaveIndexHandle(ZKS_IndexHandle& index) {
  if (HasIndexFailed(index)) return false;
  if (HasUnsavedChanges(index)) {
    index.dirty = index.failed = true;
    index.failed = !SaveParts(index);
    if (index.failed) {
      AbandonUndo(index);
      return false;
    }
  }
  if (!HasUnsavedChanges(index)) SealChanges(index);
  return true;
}

void DiscardIndexChanges(ZKS_IndexHandle& index) {
  AbandonUndo(index);
  index.failed = index.tree.failed = index.space.failed = true;
  index.dirty = index.tree.dirty = false;
  if (index.postings) {
    index.postings->failed = true;
    index.postings->dirty = false;
  }
  if (index.aux) DiscardIndexChanges(*index.aux);
}

[[nodiscard]] bool CloseIndexHandle(ZKS_IndexHandle* index) {
  if (!index) return true;
  const std::unique_ptr<ZKS_IndexHandle> owner(index);
  const bool hadChanges = HasUnsavedChanges(*index);
  index->tree.cacheBudget = 0;
  if (index->aux) index->aux->tree.cacheBudget = 0;
  const bool saved = Guarded(false, [&] { return SaveIndexHandle(*index); });
  if (!saved) DiscardIndexChanges(*index);

  // Nothing is left to write; these give back the free ends of the files.
  CloseSpaceManager(index->space);
  (void)ClosePostingsFile(index->postings);
  return saved || !hadChanges;
}

}  // namespace qmv
