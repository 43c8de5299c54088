// How the blocks of a list hang together in the postings file, and the walk over them from the newest to the oldest.
//
// A list is a chain of blocks, a block table, or a chain that ends in a table. A chained block begins with a header:
//
//   0  u8   bits 0-2: L; bits 3-4: M; bit 7: the link names a block table
//   1  u32  the block's lowest identifier; these fall strictly along a list
//   5  L    link to the next older block, 0 for none
//      M    the shape: the block's group count or, when packed, the length of its identifier part
//
// Where a block has moved or gone a forwarding record stands, so that the link to it holds: the byte 0x40 (0xC0 when a
// table follows) and a u64 position. Before format 6.0 header and forwarding record alike are a bare u64 link.
//
// A block table is a reserved entry and then one for each block, newest first. Those blocks have no header.
//
//    0  u64  position, 0 for a removed block
//    8  u32  lowest identifier
//   12  u32  shape
#pragma once

#include <vector>

#include "index/postings/postings_list.h"
#include "storage/chunk_file.h"

namespace qmv {

struct ZKS_InvertFile;

constexpr size_t kForwardingRecordSize = 9;
constexpr size_t kMaxBlockHeaderSize = 15;

struct ListLink {
  uint64_t position = 0;
  bool toTable = false;
};

// What must be known to decode a block.
struct BlockPlace {
  uint64_t position = 0;
  uint32_t lowestID = 0;
  uint32_t shape = 0;
  uint32_t headerLength = 0;  // 0 for a block of a table.

  bool inTable() const { return headerLength == 0; }
};

constexpr uint64_t kAboveEveryID = uint64_t{1} << 32;

struct ListWalk {
  ListLink link;                            // Of the last chained block given.
  ChunkHead head = {};                      // Of its chunk; for rows its extent alone, for tables empty.
  std::vector<ZKS_ChunkExtent> forwarders;  // Those passed on the way to it, in that order.
  uint64_t idBound = kAboveEveryID;         // The next block lies below this.
  ZKS_ChunkExtent tableExtent;              // Set once the table is read.
  std::vector<BlockPlace> table;            // Without removed blocks.
  size_t tableIndex = 0;                    // Of the next entry.
};

inline ListWalk StartListWalk(const ZKS_PostingsLocator& locator) {
  return {.link = {locator.position, locator.isTable}};
}
// The same for a walk that has been used, which keeps its memory.
inline void RestartListWalk(ListWalk& walk, const ZKS_PostingsLocator& locator) {
  walk.link = {locator.position, locator.isTable};
  walk.head = {};
  walk.forwarders.clear();
  walk.idBound = kAboveEveryID;
  walk.tableExtent = {};
  walk.table.clear();
  walk.tableIndex = 0;
}
// 1 with the next older block, 0 at the end, -1 on failure.
[[nodiscard]] int NextListBlock(ZKS_InvertFile& file, ListWalk& walk, BlockPlace& place);

// These return the length. `out` has room for kMaxBlockHeaderSize bytes.
size_t PackBlockHeader(ListFormat format, ListLink link, uint32_t lowestID, uint32_t shape, uint8_t* out);
size_t PackForwardingRecord(ListFormat format, ListLink link, uint8_t* out);

ByteVector PackBlockTable(std::span<const BlockPlace> blocks);

}  // namespace qmv
