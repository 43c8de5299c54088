#include "storage/space_manager.h"

#include <algorithm>
#include <vector>

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "kit/bytes.h"
#include "kit/files.h"

namespace qmv {
namespace {

using FreeList = decltype(ZKS_SpaceManager::freeList);

constexpr uint8_t kFreeMark = 0;
constexpr size_t kSizeOffset = sizeof kFreeMark + sizeof(uint64_t);
constexpr size_t kFreeHeadRoom = kSizeOffset + kMaxPackedINT64;
// A `storedNext` that no position equals, so that the head gets written.
constexpr uint64_t kNotStored = 1;

[[nodiscard]] bool ReadFreeHead(const ZKS_SpaceManager& space, uint64_t position, uint32_t& size, uint64_t& next) {
  uint8_t head[kFreeHeadRoom];
  if (position > INT64_MAX) return FailOnFile(kErrDamagedFreeChain, space.file);
  const size_t got = Z_ReadFileAt(space.file, position, head, sizeof head, 0);
  if (got == 0) return Z_FileError(space.file) ? false : FailOnFile(kErrReadPastEnd, space.file);

  ByteReader reader({head, got});
  const auto mark = reader.Read<uint8_t>();
  next = reader.Read<uint64_t>();
  const uint64_t stored = reader.ReadPacked64();
  const bool possible = reader.ok() && mark == kFreeMark && stored >= kMinExtentSize && stored <= space.unloadedLimit &&
                        position + stored <= space.end;
  size = static_cast<uint32_t>(stored);
  return possible || FailOnFile(kErrDamagedFreeChain, space.file);
}

// Reads the chain until no unread extent can have `size` bytes.
//
// Sizes may not grow along the chain, so a cycle consists of extents of one size, and one call reads all of those. It
// shows as the return to a landmark that is moved on at ever longer intervals.
[[nodiscard]] bool LoadChainDownTo(ZKS_SpaceManager& space, uint32_t size) {
  uint64_t landmark = 0;
  for (uint64_t count = 1; space.unloaded != 0 && space.unloadedLimit >= size; ++count) {
    const uint64_t position = space.unloaded;
    if (position == landmark) return FailOnFile(kErrDamagedFreeChain, space.file);
    if (std::has_single_bit(count)) landmark = position;
    uint32_t loaded = 0;
    if (!ReadFreeHead(space, position, loaded, space.unloaded)) return false;
    space.unloadedLimit = loaded;
    space.freeList.emplace_hint(space.freeList.end(), loaded,
                                ZKS_FreeExtent{position, space.unloaded, ++space.ranksRead});
  }
  return true;
}

// Makes the list hold every free extent of `size` bytes or more.
[[nodiscard]] bool PrepareList(ZKS_SpaceManager& space, uint32_t size) {
  if (!space.listStarted) {
    space.listStarted = true;
    space.reuse = Settings().reuseFreeSpace;
    space.unloaded = space.reuse ? space.chainHead : 0;
    space.unloadedLimit = kMaxExtentSize;
  }
  space.failed = true;
  if (!LoadChainDownTo(space, size)) return false;
  space.failed = false;
  return true;
}

[[nodiscard]] bool BeginAllocation(ZKS_SpaceManager& space, uint32_t size) {
  if (space.failed) return false;
  if (size < kMinExtentSize || size > kMaxExtentSize) return FailOnFile(kErrExtentSize, space.file);
  if (!PrepareList(space, size)) return false;
  space.dirty = true;
  return true;
}

FreeList::iterator SmallestFit(FreeList& list, uint32_t size) {
  const auto firstTooSmall = list.upper_bound(size);
  return firstTooSmall == list.begin() ? list.end() : std::prev(firstTooSmall);
}

uint64_t AppendExtent(ZKS_SpaceManager& space, uint32_t size) {
  if (space.end >= UINT64_MAX - size) {
    Z_OverflowFile(space.file);
    return 0;
  }
  space.end += size;
  return space.end - size;
}

[[nodiscard]] bool InsertFreeExtent(ZKS_SpaceManager& space, uint64_t position, uint32_t size) {
  if (!PrepareList(space, size)) return false;
  space.freeList.emplace(size, ZKS_FreeExtent{position, kNotStored});
  return true;
}

struct FreeRun {
  ZKS_FreeExtent extent;
  uint32_t size;

  uint64_t end() const { return extent.position + size; }
};

// The free extents in position order, with neighbours joined as far as one extent may reach.
[[nodiscard]] bool JoinNeighbours(const ZKS_SpaceManager& space, std::vector<FreeRun>& runs) {
  std::vector<FreeRun> pieces;
  pieces.reserve(space.freeList.size());
  for (const auto& [size, extent] : space.freeList) pieces.push_back({extent, size});
  std::ranges::sort(pieces, {}, [](const FreeRun& piece) { return piece.extent.position; });

  for (const FreeRun& piece : pieces) {
    const uint64_t lastEnd = runs.empty() ? 0 : runs.back().end();
    if (piece.extent.position < lastEnd || piece.end() > space.end) return Fail(kErrFreeSpaceOverlap);
    if (piece.extent.position == lastEnd && runs.back().size + piece.size <= kMaxExtentSize) {
      runs.back().size += piece.size;
      runs.back().extent.storedNext = kNotStored;
    } else {
      runs.push_back(piece);
    }
  }
  return true;
}

[[nodiscard]] bool MergeFreeExtents(ZKS_SpaceManager& space) {
  std::vector<FreeRun> runs;
  if (!LoadChainDownTo(space, 0) || !JoinNeighbours(space, runs)) return false;
  for (; !runs.empty() && runs.back().end() == space.end; runs.pop_back()) space.end = runs.back().extent.position;

  // Extents of one size keep their order on the chain, which may then be rewritten under the header as it stands; those
  // given back follow them.
  constexpr auto chainOrder = [](const FreeRun& run) { return run.extent.rank != 0 ? run.extent.rank : UINT32_MAX; };
  std::ranges::stable_sort(runs, {}, chainOrder);
  space.freeList.clear();
  for (const FreeRun& run : runs) space.freeList.emplace(run.size, run.extent);
  return true;
}

[[nodiscard]] bool WriteFreeHead(HZFILE file, uint64_t position, uint32_t size, uint64_t next) {
  uint8_t head[kFreeHeadRoom] = {kFreeMark};
  StoreLE<uint64_t>(head + sizeof kFreeMark, next);
  return WriteAllAt(file, position, {head, kSizeOffset + Z_CompressINT64(size, head + kSizeOffset)});
}

// Whether the heads may be rewritten while the owner's header still names the chain as it was read. They may when
// every extent read from it stays on the new chain, of its size and in its order, and every extent given back lies
// within the end that the header gives. A reader that meets the heads half rewritten then walks from extent to extent
// of the new chain, in its order: all free, apart, and never larger than the one before.
[[nodiscard]] bool KeepsChainInPlace(const ZKS_SpaceManager& space) {
  uint32_t ranksKept = 0;
  for (const auto& [size, extent] : space.freeList) {
    if (extent.rank == 0) {
      if (extent.position + size > space.savedEnd) return false;
    } else if (extent.rank != ++ranksKept || extent.storedNext == kNotStored) {
      return false;  // Taken, joined to a neighbour, or moved among its equals.
    }
  }
  return ranksKept == space.ranksRead;
}

// Puts the chain's head and the end into the owner's header, beside its flags.
[[nodiscard]] bool WriteAnchor(const ZKS_SpaceManager& space, uint32_t flags, uint64_t chainHead, uint64_t end) {
  uint8_t anchor[sizeof flags + sizeof chainHead + sizeof end];
  StoreLE<uint32_t>(anchor, flags);
  StoreLE<uint64_t>(anchor + sizeof flags, chainHead);
  StoreLE<uint64_t>(anchor + sizeof flags + sizeof chainHead, end);
  return WriteAllAt(space.file, kChainAnchorOffset, anchor);
}

// Takes the chain from the header, marking the loss that a kill before the new chain is in its place would leave.
// Returns the flags as the header had them.
[[nodiscard]] bool DetachChain(const ZKS_SpaceManager& space, uint32_t& flags) {
  uint8_t stored[sizeof flags];
  if (!ReadExactAt(space.file, kChainAnchorOffset, stored)) return false;
  flags = LoadLE<uint32_t>(stored);
  return WriteAnchor(space, flags | space.lossMark, 0, space.savedEnd);
}

// Rewrites only the heads that have changed, from the end of the chain to its head.
[[nodiscard]] bool WriteChain(ZKS_SpaceManager& space) {
  const bool inPlace = KeepsChainInPlace(space);
  uint32_t flags = 0;
  if (!inPlace && !DetachChain(space, flags)) return false;
  uint64_t next = space.unloaded;
  for (auto entry = space.freeList.rbegin(); entry != space.freeList.rend(); ++entry) {
    const auto& [size, extent] = *entry;
    if (extent.storedNext != next && !WriteFreeHead(space.file, extent.position, size, next)) return false;
    next = extent.position;
  }
  space.chainHead = next;
  // The chunks that follow may overwrite extents of the old chain, which the header must no longer name.
  return inPlace || WriteAnchor(space, flags, space.chainHead, space.end);
}

}  // namespace

void InitSpaceManager(ZKS_SpaceManager& space, HZFILE file, uint64_t chainHead, uint64_t end) {
  space = {};
  space.file = file;
  space.chainHead = chainHead;
  space.end = space.highestEnd = space.savedEnd = end;
}

uint64_t AllocExactExtent(ZKS_SpaceManager& space, uint32_t size) {
  if (!BeginAllocation(space, size)) return 0;
  const auto fit = SmallestFit(space.freeList, size);
  if (fit == space.freeList.end()) return AppendExtent(space, size);

  const uint32_t rest = fit->first - size;
  if (rest > 0 && rest < kMinExtentSize) return AppendExtent(space, size);
  const uint64_t position = fit->second.position;
  space.freeList.erase(fit);
  return rest == 0 || InsertFreeExtent(space, position + size, rest) ? position : 0;
}

[[nodiscard]] bool AllocWholeExtent(ZKS_SpaceManager& space, uint32_t size, ZKS_ChunkExtent& extent) {
  if (!BeginAllocation(space, size)) return false;
  const auto fit = SmallestFit(space.freeList, size);
  if (fit == space.freeList.end()) {
    extent = {AppendExtent(space, size), size};
  } else {
    extent = {fit->second.position, fit->first};
    space.freeList.erase(fit);
  }
  return extent.position != 0;
}

[[nodiscard]] bool FreeExtent(ZKS_SpaceManager& space, uint64_t position, uint32_t size) {
  if (space.failed) return false;
  if (position == 0 || size < kMinExtentSize) return true;
  if (size > kMaxExtentSize) return FailOnFile(kErrExtentSize, space.file);
  if (!InsertFreeExtent(space, position, size)) return false;
  space.released = space.dirty = true;
  return true;
}

[[nodiscard]] bool FlushFreeExtents(ZKS_SpaceManager& space) {
  space.committedEnd = 0;
  if (space.failed) return false;
  if (!space.dirty) return true;

  space.failed = true;
  space.highestEnd = std::max(space.highestEnd, space.end);
  if (space.released && !space.freeList.empty() && !MergeFreeExtents(space)) return false;
  if (!space.reuse) {
    space.lost = space.lost || space.chainHead != 0 || !space.freeList.empty();
    space.freeList.clear();
  }
  if (!WriteChain(space)) return false;

  space.freeList.clear();
  space.ranksRead = 0;
  space.savedEnd = space.end;
  space.listStarted = space.released = space.dirty = space.failed = false;
  return true;
}

[[nodiscard]] bool AnchorFreeExtents(const ZKS_SpaceManager& space) {
  if (space.failed) return false;
  uint8_t anchor[sizeof space.chainHead + sizeof space.end];
  StoreLE<uint64_t>(anchor, space.chainHead);
  StoreLE<uint64_t>(anchor + sizeof space.chainHead, space.end);
  return WriteAllAt(space.file, kChainAnchorOffset + sizeof(uint32_t), anchor);
}

void CommitSpace(ZKS_SpaceManager& space) {
  if (!space.dirty && !space.failed) space.committedEnd = space.end;
}

void TrimSpace(ZKS_SpaceManager& space) {
  if (space.failed || space.committedEnd == 0 || space.committedEnd >= space.highestEnd) return;
  ErrorLock lock;
  (void)Z_TruncateFile(space.file, space.committedEnd);  // A longer file only wastes room.
  space.highestEnd = space.committedEnd;
}

void CloseSpaceManager(ZKS_SpaceManager& space) {
  TrimSpace(space);
  space = {};
}

}  // namespace qmv
