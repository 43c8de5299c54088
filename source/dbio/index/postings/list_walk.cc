#include "index/postings/list_walk.h"

#include "foundation/errors.h"
#include "index/postings/block_codec.h"
#include "index/postings/postings_file.h"
#include "kit/bytes.h"

namespace qmv {
namespace {

constexpr uint8_t kLinkLengthMask = 0x07;
constexpr uint8_t kShapeLengthShift = 3;
constexpr uint8_t kShapeLengthMask = 0x03;
constexpr uint8_t kForwardingBit = 0x40;
constexpr uint8_t kTableBit = 0x80;
constexpr size_t kTableEntrySize = 16;

constexpr size_t kFixedHeaderSize = 1 + sizeof(uint32_t);  // The flags and the lowest identifier.

// What stands at a link of a chain. Without a body it merely leads on.
struct ChainChunk {
  ListLink link;
  BlockPlace place;
  bool hasBody = false;
};

bool FailDamaged(const ZKS_InvertFile& file) { return FailOnFile(kErrDamagedChunk, file.handle()); }

// `bytes` are the chunk's first, as many as it has up to kMaxBlockHeaderSize.
[[nodiscard]] bool ParseBlockHeader(ByteSpan bytes, uint32_t chunkLength, ChainChunk& chunk) {
  if (bytes.empty()) return false;
  const uint8_t flags = bytes[0];
  chunk.link.toTable = flags & kTableBit;
  if (flags & kForwardingBit) {
    if (bytes.size() < kForwardingRecordSize) return false;
    chunk.link.position = LoadLE<uint64_t>(&bytes[1]);
    return chunkLength == kForwardingRecordSize;
  }
  const size_t linkLength = flags & kLinkLengthMask;
  const size_t shapeLength = flags >> kShapeLengthShift & kShapeLengthMask;
  const size_t headerLength = kFixedHeaderSize + linkLength + shapeLength;
  if (headerLength > bytes.size()) return false;
  chunk.place.lowestID = LoadLE<uint32_t>(&bytes[1]);
  // Either field may be empty, and so end the bytes.
  chunk.link.position = Z_UntruncateLARGE(bytes.data() + kFixedHeaderSize, linkLength);
  chunk.place.shape = Z_UntruncateLONG(bytes.data() + kFixedHeaderSize + linkLength, shapeLength);
  chunk.place.headerLength = static_cast<uint32_t>(headerLength);
  chunk.hasBody = headerLength < chunkLength;
  return !chunk.hasBody || chunk.place.shape < chunkLength;
}

constexpr uint32_t kStretchBits = 14;
constexpr uint64_t kScanReach = uint64_t{1} << kStretchBits;
constexpr size_t kReadAhead = 1024;

// Keys looked up in order read the blocks that each commit wrote for them in the order they lie in the file, a little
// further on in each stretch at every key, so the lines behind a block that continues such a scan are asked for at
// once: they hold the next keys' blocks. Lookups in no order ask for nothing more.
void ReadAheadOfScan(ZKS_InvertFile& file, uint64_t position, ByteSpan onward) {
  uint64_t& last = file.lastHeads[(position >> kStretchBits) % file.lastHeads.size()];
  const bool scans = last < position && position - last <= kScanReach;
  last = position;
  if (!scans || onward.empty()) return;
  // The head's own line is in already.
  const auto start = reinterpret_cast<uintptr_t>(onward.data());
  const uintptr_t next = (start & ~(kCacheLineSize - 1)) + kCacheLineSize;
  const uintptr_t end = start + std::min(onward.size(), kReadAhead);
  if (next < end) PrefetchLines(onward.data() + (next - start), end - next);
}

// The header is parsed where it came with the chunk's head, which is most often, else from a copy.
[[nodiscard]] bool ReadHeadedChunk(ZKS_InvertFile& file, uint64_t position, ChainChunk& chunk, ChunkHead& head) {
  if (!ReadChunkHead(file.headed.chunks, position, head)) return false;
  ReadAheadOfScan(file, position, head.onward);
  const size_t length = std::min<size_t>(kMaxBlockHeaderSize, head.length);
  uint8_t room[kMaxBlockHeaderSize];
  ByteSpan bytes = head.atHand.first(std::min(length, head.atHand.size()));
  if (bytes.size() < length) {
    if (!ReadChunkPayload(file.headed.chunks, head, {room, length})) return false;
    bytes = {room, length};
  }
  return ParseBlockHeader(bytes, head.length, chunk) || FailDamaged(file);
}

// Of its head only the extent is set: the chunk has been read whole into the chunk file's memory.
[[nodiscard]] bool ReadRowsChunk(ZKS_InvertFile& file, uint64_t position, ChainChunk& chunk, ChunkHead& head) {
  head = {};
  ByteSpan payload;
  if (!ReadChunkWorkBuffer(file.headed.chunks, position, payload, &head.extent)) return false;
  ByteReader reader(payload);
  chunk.link.position = reader.Read<uint64_t>();
  if (!reader.ok()) return FailDamaged(file);
  chunk.place.headerLength = sizeof(uint64_t);
  chunk.hasBody = !reader.AtEnd();
  return !chunk.hasBody || DecodeFirstRowID(file, reader.rest(), chunk.place.lowestID);
}

[[nodiscard]] bool ReadBlockTable(ZKS_InvertFile& file, ListWalk& walk) {
  ByteSpan payload;
  if (!ReadChunkWorkBuffer(file.headed.chunks, walk.link.position, payload, &walk.tableExtent)) return false;
  if (payload.size() < kTableEntrySize) return FailDamaged(file);

  walk.table.reserve(payload.size() / kTableEntrySize);
  for (ByteReader reader(payload.subspan(kTableEntrySize)); reader.rest().size() >= kTableEntrySize;) {
    const BlockPlace place{reader.Read<uint64_t>(), reader.Read<uint32_t>(), reader.Read<uint32_t>()};
    if (place.position != 0) walk.table.push_back(place);
  }
  return true;
}

// A loop of forwarding records is found by comparing each with the one half as far along.
[[nodiscard]] bool PassForwarder(const ZKS_InvertFile& file, ListWalk& walk, ZKS_ChunkExtent extent) {
  auto& passed = walk.forwarders;
  if (!passed.empty() && passed[passed.size() / 2].position == extent.position) return FailDamaged(file);
  passed.push_back(extent);
  return true;
}

[[nodiscard]] int FindNextBlock(ZKS_InvertFile& file, ListWalk& walk, BlockPlace& place) {
  const bool hasRows = file.structure == kStructureRows;
  while (walk.link.position != 0 && !walk.link.toTable) {
    ChainChunk chunk{.place = {.position = walk.link.position}};
    if (!(hasRows ? ReadRowsChunk : ReadHeadedChunk)(file, walk.link.position, chunk, walk.head)) return -1;
    walk.link = chunk.link;
    if (chunk.hasBody) {
      place = chunk.place;
      return 1;
    }
    if (!PassForwarder(file, walk, walk.head.extent)) return -1;
  }
  walk.head = {};
  if (walk.link.position == 0) return 0;
  if (walk.tableExtent.position == 0 && !ReadBlockTable(file, walk)) return -1;
  if (walk.tableIndex == walk.table.size()) return 0;
  place = walk.table[walk.tableIndex++];
  return 1;
}

}  // namespace

[[nodiscard]] int NextListBlock(ZKS_InvertFile& file, ListWalk& walk, BlockPlace& place) {
  walk.forwarders.clear();
  const int found = FindNextBlock(file, walk, place);
  if (found <= 0) return found;
  if (place.lowestID >= walk.idBound) {
    FailOnFile(kErrPostingsOrder, file.handle());
    return -1;
  }
  walk.idBound = place.lowestID;
  return 1;
}

size_t PackBlockHeader(ListFormat format, ListLink link, uint32_t lowestID, uint32_t shape, uint8_t* out) {
  if (format.HasRows()) return Z_TruncateLARGE(link.position, out, sizeof(uint64_t));
  StoreLE<uint32_t>(out + 1, lowestID);
  const size_t linkLength = Z_TruncateLARGE(link.position, out + kFixedHeaderSize, 0);
  const size_t shapeLength = Z_TruncateLONG(shape, out + kFixedHeaderSize + linkLength, 0);
  out[0] = static_cast<uint8_t>(linkLength | shapeLength << kShapeLengthShift | (link.toTable ? kTableBit : 0));
  return kFixedHeaderSize + linkLength + shapeLength;
}

size_t PackForwardingRecord(ListFormat format, ListLink link, uint8_t* out) {
  if (format.HasRows()) return Z_TruncateLARGE(link.position, out, sizeof(uint64_t));
  out[0] = kForwardingBit | (link.toTable ? kTableBit : 0);
  StoreLE<uint64_t>(out + 1, link.position);
  return kForwardingRecordSize;
}

ByteVector PackBlockTable(std::span<const BlockPlace> blocks) {
  ByteVector bytes(kTableEntrySize);
  for (const BlockPlace& block : blocks) {
    AppendLE<uint64_t>(bytes, block.position);
    AppendLE<uint32_t>(bytes, block.lowestID);
    AppendLE<uint32_t>(bytes, block.shape);
  }
  return bytes;
}

}  // namespace qmv
