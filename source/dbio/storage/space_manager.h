// The space of a file behind its header, handed out and taken back in extents.
//
// Free extents are chained on disk from the largest to the smallest, so that a request reads only as much of the chain
// as could serve it. Each begins with
//
//   0  u8   0, which no chunk begins with
//   1  u64  position of the next free extent, 0 for none
//   9       its own size, as Z_CompressINT64 packs it
//
// The owner keeps them in its header, at kChainAnchorOffset:
//
//   0  u32  the owner's flags
//   4  u64  head of the chain, 0 for none
//  12  u64  end of the used space
//
// It saves with FlushFreeExtents, then its header, and then calls CommitSpace. A kill at any write of a save leaves on
// disk a chain of extents that lie apart, each free before the save or given back for it: space can be lost until a
// rebuild, but none is handed out twice. Where the heads cannot be rewritten under the header as it stands, the save
// first takes the chain from the header, with the owner's mark of lost space, and gives the header the new chain once
// it is written, before any chunk may overwrite an extent of the old one.
#pragma once

#include <zunkit/file.h>

#include <cstdint>
#include <map>

namespace qmv {

constexpr uint32_t kMinExtentSize = 10;  // Just enough for the head of a free extent.
constexpr uint32_t kMaxExtentSize = 0x0FFFFFFF;
constexpr uint64_t kChainAnchorOffset = 20;

struct ZKS_ChunkExtent {
  uint64_t position = 0;  // 0 names no extent: every file begins with a header.
  uint32_t size = 0;
};

struct ZKS_FreeExtent {
  uint64_t position;
  uint64_t storedNext;  // As the extent's head on disk has it.
  uint32_t rank = 0;    // Its place on the chain as read, from 1; 0 for an extent given back since.
};

struct ZKS_SpaceManager {
  HZFILE file = nullptr;
  uint64_t chainHead = 0;
  uint64_t end = 0;       // Of the used space.
  bool dirty = false;     // Extents came or went since the last flush.
  bool failed = false;    // For good: everything is refused.
  bool lost = false;      // Free space was given up, because its reuse is off.
  uint32_t lossMark = 0;  // The owner's flag that tells of lost space; 0 for an owner without one.

  // The part of the chain read since the last flush, and the extents given back: by size, largest first.
  std::multimap<uint32_t, ZKS_FreeExtent, std::greater<>> freeList;
  bool listStarted = false;
  bool reuse = false;          // The option as it stood when the list was started.
  bool released = false;       // Extents were given back, so there may be neighbours to merge.
  uint64_t unloaded = 0;       // Where the chain goes on, 0 when it is all read.
  uint32_t unloadedLimit = 0;  // No extent from there on is larger.
  uint32_t ranksRead = 0;      // How many extents of the chain were read.
  uint64_t savedEnd = 0;       // As the owner's header has it.

  uint64_t highestEnd = 0;    // The file reaches this far.
  uint64_t committedEnd = 0;  // Where it may be cut; 0 while the owner's header may say otherwise.
};

// Reads nothing yet.
void InitSpaceManager(ZKS_SpaceManager& space, HZFILE file, uint64_t chainHead, uint64_t end);

// The position of an extent of exactly `size` bytes; 0 on failure.
uint64_t AllocExactExtent(ZKS_SpaceManager& space, uint32_t size);
// An extent of at least `size` bytes: the smallest free one that fits, taken whole, or else a new one.
[[nodiscard]] bool AllocWholeExtent(ZKS_SpaceManager& space, uint32_t size, ZKS_ChunkExtent& extent);
// The extent may be handed out again at once. Position 0 and sizes below kMinExtentSize are ignored.
[[nodiscard]] bool FreeExtent(ZKS_SpaceManager& space, uint64_t position, uint32_t size);

// Merges neighbours and writes the chain. Free space at the end of the file moves `end` back.
[[nodiscard]] bool FlushFreeExtents(ZKS_SpaceManager& space);
// After a flush: puts the head of the chain and the end into the owner's header, its flags as they are. For an owner
// whose file is found through what it writes in place before its header: an old page or chunk that comes to lead to
// space past the end that the header names, and a kill then, would let the next writer hand that space out again.
[[nodiscard]] bool AnchorFreeExtents(const ZKS_SpaceManager& space);
// The owner's flush has succeeded in full, header and all. Without this call the file is never cut.
void CommitSpace(ZKS_SpaceManager& space);
// Cuts off what lies behind the committed end. A failure leaves no error.
void TrimSpace(ZKS_SpaceManager& space);
// Trims and forgets. The file is still open, and stays so.
void CloseSpaceManager(ZKS_SpaceManager& space);

}  // namespace qmv
