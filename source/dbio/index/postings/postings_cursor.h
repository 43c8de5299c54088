// Reading a list of the postings file block by block. A cursor has its own memory, so many may read one file in turn.
#pragma once

#include "index/postings/list_walk.h"
#include "index/postings/postings_block.h"

namespace qmv {

constexpr uint32_t kCursorBlocks = 1;          // Fills `block`, newest first.
constexpr uint32_t kCursorSeekBlocks = 2;      // The same, and a wanted identifier may also lead back.
constexpr uint32_t kCursorAscendingLists = 3;  // Fills `list`, oldest first.
constexpr uint32_t kCursorLists = 4;           // Fills `list`, newest first.

// A block, and where its record part lies among the cursor's kept bytes.
struct CollectedBlock : BlockPlace {
  uint32_t keptStart = 0;
  uint32_t keptLength = 0;  // 0 when it has to be read.
};

// Destroying it frees everything.
struct ZKS_PostingsCursor {
  // For the caller to set after opening: a step may leave a block's positions unread until LoadBlockPositions.
  bool positionsOnDemand = false;

  // What the last step gave; valid until the next.
  PostingsBlock block;
  ZKS_PostingsList list;

  uint32_t mode = 0;
  ListWalk walk;
  std::vector<CollectedBlock> places;  // All blocks in the order of delivery, in the two modes that collect them.
  size_t nextPlace = 0;
  ByteVector kept;  // Record parts that came along with their headers, and need no second read.
  BlockBuffer buffer;
  ByteVector stored;             // The block as the file has it.
  std::vector<uint32_t> values;  // Of `list`, or the records that ReadCursorRecords has yet to deliver.
  size_t nextValue = 0;
  uint64_t unreadOffset = 0;  // Where the positions of `block` are in the file; 0 once they are read.
};

// An empty locator gives an empty cursor. A cursor may be opened again, and then keeps its memory.
[[nodiscard]] bool OpenPostingsCursor(ZKS_InvertFile& file, const ZKS_PostingsLocator& locator,
                                      ZKS_PostingsCursor& cursor, uint32_t mode);
// Makes an open cursor an empty one again, keeping its memory.
void ResetPostingsCursor(ZKS_PostingsCursor& cursor);
// Decodes the next block or, unless `wantedID` is 0, the newest whose lowest identifier is not above it. Returns 1, 0
// at the end, -1 on failure.
[[nodiscard]] int StepPostingsCursor(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, uint32_t wantedID = 0);

// Decodes that block as a step would, whatever the cursor's own place. It may be empty. `extent` is its chunk's.
[[nodiscard]] bool ReadListBlock(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, const BlockPlace& place,
                                 ZKS_ChunkExtent& extent);

[[nodiscard]] bool ReadDeferredPositions(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor);
// Due before the bytes of `block.positions` are used.
[[nodiscard]] inline bool LoadBlockPositions(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor) {
  return cursor.unreadOffset == 0 || ReadDeferredPositions(file, cursor);
}

// In place of stepping a kCursorAscendingLists cursor: fills `out` with the next records, ascending and each once, and
// reads no positions that it can avoid. Returns their number, 0 at the end, -1 on failure.
[[nodiscard]] int64_t ReadCursorRecords(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, std::span<uint32_t> out);

}  // namespace qmv
