/*
 * Reads one list of the postings file through a cursor that is opened on a locator and then
 * stepped block by block or drained of its records. Some modes collect the places of all blocks on
 * opening, which allows seeking in either direction; the others follow the walk from newest to
 * oldest as they are stepped. Decoded blocks and lists are views into the cursor's own memory or
 * the bytes read, so each step or read forgets the last one before it reuses that memory. Records
 * that do not fit the caller's room wait in `values`, with `nextValue` at the first undelivered
 * one.
 */
#include "index/postings/postings_cursor.h"

#include <algorithm>

#include "foundation/errors.h"
#include "index/postings/block_codec.h"
#include "index/postings/postings_file.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkCursorMode = 2060;
// A limit for all blocks of a cursor together. A block that would pass it is read again when its
// records are wanted.
constexpr size_t kMaxKeptBytes = size_t{64} * 1024;

[[nodiscard]] constexpr bool CollectsBlocks(uint32_t mode) {
  return mode == kCursorSeekBlocks || mode == kCursorAscendingLists;
}
[[nodiscard]] constexpr bool GivesLists(uint32_t mode) { return mode == kCursorAscendingLists || mode == kCursorLists; }

// Drops the views but not the memory behind them. Clearing `unreadOffset` also gives up positions
// that were deferred and not yet read.
void ForgetBlock(ZKS_PostingsCursor& cursor) {
  cursor.block = {};
  cursor.list = {};
  cursor.unreadOffset = 0;
}

// How much of a chunk must be read to know its records.
size_t LengthOfRecordPart(ListFormat format, const BlockPlace& place, const ChunkHead& head) {
  // A packed block holds its identifiers first, and `shape` is their length: a header of 9 and a
  // shape of 300 need 309 bytes of the chunk. Elsewhere `shape` counts groups, so the whole chunk
  // is taken.
  if (format.structure != kStructurePacked || !format.HasPositions()) return head.length;
  return std::min<size_t>(head.length, size_t{place.headerLength} + place.shape);
}

// For the block that the walk has just given.
CollectedBlock KeepRecordPart(ListFormat format, ZKS_PostingsCursor& cursor, const BlockPlace& place) {
  // The walk leaves this head empty for a block of a table, and with its extent alone for rows.
  // The length is then 0 and nothing is kept, which later makes DeliverBlockRecords read the
  // chunk.
  const ChunkHead& head = cursor.walk.head;
  const size_t start = cursor.kept.size();
  const size_t length = LengthOfRecordPart(format, place, head);
  if (cursor.mode != kCursorAscendingLists || length > head.atHand.size() || start + length > kMaxKeptBytes)
    return {place};
  cursor.kept.insert(cursor.kept.end(), head.atHand.begin(), head.atHand.begin() + static_cast<ptrdiff_t>(length));
  // An offset rather than a pointer, since `kept` may move as later blocks are added.
  return {place, static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
}

[[nodiscard]] bool CollectBlocks(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor) {
  BlockPlace place;
  int found = 0;
  while ((found = NextListBlock(file, cursor.walk, place)) > 0) {
    cursor.places.push_back(KeepRecordPart(file.format(), cursor, place));
  }
  // The walk gives the highest blocks first; reversed, their lowest identifiers ascend, and
  // SeekPlace searches accordingly.
  if (cursor.mode == kCursorAscendingLists) std::ranges::reverse(cursor.places);
  return found == 0;
}

// The index of the newest collected block whose lowest identifier is not above `id`; their number when there is none.
size_t SeekPlace(const ZKS_PostingsCursor& cursor, uint32_t id) {
  const auto& places = cursor.places;
  const bool ascending = cursor.mode == kCursorAscendingLists;
  // The search needs a predicate that holds for a front part of the places. For 600 among lowest
  // identifiers 900, 500, 100, it holds for 900 alone and `point` is 1, the block at 500.
  // Ascending, it holds for 100 and 500, `point` is 2, and the block is the one before it.
  const auto before = [&](const BlockPlace& place) { return (place.lowestID <= id) == ascending; };
  const size_t point = std::ranges::partition_point(places, before) - places.begin();
  return !ascending ? point : point > 0 ? point - 1 : places.size();
}

// A `wantedID` of 0 means simply the next block. Collected places can be sought backwards as well;
// a walk only moves on to older blocks, so there an identifier above the blocks already passed
// just yields the next one.
[[nodiscard]] int NextPlace(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, uint32_t wantedID, BlockPlace& place) {
  if (CollectsBlocks(cursor.mode)) {
    if (wantedID != 0) cursor.nextPlace = SeekPlace(cursor, wantedID);
    if (cursor.nextPlace == cursor.places.size()) return 0;
    place = cursor.places[cursor.nextPlace++];
    return 1;
  }
  int found = 0;
  do {
    found = NextListBlock(file, cursor.walk, place);
  } while (found > 0 && wantedID != 0 && place.lowestID > wantedID);
  return found;
}

// A header longer than its chunk is refused here because callers cut it off with `subspan`, which
// must not start beyond the end.
[[nodiscard]] bool ReadBlockHead(ZKS_InvertFile& file, const BlockPlace& place, ChunkHead& head) {
  return ReadChunkHead(file.headed.chunks, place.position, head) &&
         (place.headerLength <= head.length || FailOnFile(kErrDamagedChunk, file.handle()));
}

// Weights and attributes lie behind the positions, yet are handed out with the records.
[[nodiscard]] bool DefersPositions(ListFormat format, const ZKS_PostingsCursor& cursor, const BlockPlace& place,
                                   const ChunkHead& head) {
  // Deferring pays only when part of the chunk would still have to be read. `positionsOnDemand`
  // has to be set after opening, as RestartCursor clears it.
  return cursor.positionsOnDemand && !GivesLists(cursor.mode) && place.inTable() && !format.HasWeights() &&
         !format.HasAttributes() && head.atHand.size() < head.length;
}

// As a list, the result refers to `values` directly. As a block it is rebuilt in `buffer`, which
// leaves `values` free for other use.
[[nodiscard]] bool DecodeRowsBlock(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, ByteSpan body, bool asList) {
  if (!DecodeRows(file, body, cursor.values)) return false;
  ZKS_PostingsList rows{.values = cursor.values, .structure = kStructureRows};
  if (asList) {
    CountListEntries(file.format(), rows);
    cursor.list = rows;
  } else {
    cursor.block = ListToBlockForm(file.format(), rows, cursor.buffer);
  }
  return true;
}

[[nodiscard]] bool ReadRecordPart(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, const BlockPlace& place,
                                  ByteSpan& bytes) {
  ChunkHead head;
  if (!ReadBlockHead(file, place, head)) return false;
  const size_t length = LengthOfRecordPart(file.format(), place, head);
  // Bytes already at hand are used in place, without a copy into `stored`.
  if (length <= head.atHand.size()) {
    bytes = head.atHand.first(length);
    return true;
  }
  const auto room = RoomIn(cursor.stored, length).first(length);
  bytes = room;
  return ReadChunkPayload(file.headed.chunks, head, room);
}

size_t DeliverWaitingRecords(ZKS_PostingsCursor& cursor, std::span<uint32_t> out) {
  const size_t count = std::min(cursor.values.size() - cursor.nextValue, out.size());
  std::copy_n(cursor.values.begin() + static_cast<std::ptrdiff_t>(cursor.nextValue), count, out.begin());
  cursor.nextValue += count;
  return count;
}

// Room for a block's records: the caller's own where they fit, else the cursor's, to be delivered from there.
uint32_t* RoomForRecords(ZKS_PostingsCursor& cursor, std::span<uint32_t> out, size_t count) {
  // A block is never split while it is decoded: with 128 records and room for 100, all go to
  // `values`, 100 are delivered and 28 wait.
  if (count <= out.size()) return out.data();
  cursor.values.resize(count);
  return cursor.values.data();
}

// A packed block's identifiers go from its bytes to their room in one pass.
[[nodiscard]] bool WritePackedRecords(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, const BlockPlace& place,
                                      ByteSpan body, std::span<uint32_t> out, uint32_t*& records, size_t& count) {
  PackedIDs ids;
  if (!OpenPackedIDs(file, file.format(), place, body, ids)) return false;
  count = ids.entryCount;
  records = RoomForRecords(cursor, out, count);
  return DecodePackedRecords(file, ids, place.lowestID, cursor.buffer.words, records);
}

// The other layouts are decoded into their block form first.
[[nodiscard]] bool WriteDecodedRecords(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, const BlockPlace& place,
                                       ByteSpan body, std::span<uint32_t> out, uint32_t*& records, size_t& count) {
  const bool decoded = file.format().HasRows()
                           ? DecodeRowsBlock(file, cursor, body, false)
                           : DecodeListBlock(file, file.format(), place, body, cursor.buffer, cursor.block);
  if (!decoded) return false;
  // Rows were decoded into the values, which hold records from here on.
  const PostingsBlock block = cursor.block;
  // The copied block refers to `buffer` and the bytes read, not to `values`, so it outlives both
  // clearings. Row numbers left in `values` would otherwise be delivered as records, as
  // `nextValue` is 0.
  ForgetBlock(cursor);
  cursor.values.clear();
  count = block.entries.size();
  records = RoomForRecords(cursor, out, count);
  WriteBlockRecords(block, records);
  return true;
}

// Writes the block's records to `out`, ascending, as far as it has room, and keeps the rest for the next read. Returns
// how many it wrote, -1 on failure.
[[nodiscard]] int64_t DeliverBlockRecords(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, const CollectedBlock& place,
                                          std::span<uint32_t> out) {
  // Nothing is lost by clearing: ReadCursorRecords comes here only with room left over, so no
  // record is still waiting.
  cursor.values.clear();
  cursor.nextValue = 0;
  ByteSpan bytes = ByteSpan(cursor.kept).subspan(place.keptStart, place.keptLength);
  if (bytes.empty() && !ReadRecordPart(file, cursor, place, bytes)) return -1;

  const ByteSpan body = bytes.subspan(place.headerLength);
  uint32_t* records = nullptr;
  size_t count = 0;
  const bool written = file.format().structure == kStructurePacked
                           ? WritePackedRecords(file, cursor, place, body, out, records, count)
                           : WriteDecodedRecords(file, cursor, place, body, out, records, count);
  if (!written) {
    cursor.values.clear();  // What a refused block wrote there is no record.
    return -1;
  }
  // Comparing the pointers tells which room was chosen; only records in `values` still have to be
  // copied out.
  return static_cast<int64_t>(records == out.data() ? count : DeliverWaitingRecords(cursor, out));
}

// The vectors are cleared, not freed, so a cursor reused for many keys keeps its memory.
void RestartCursor(ZKS_PostingsCursor& cursor, const ZKS_PostingsLocator& locator, uint32_t mode) {
  ForgetBlock(cursor);
  cursor.positionsOnDemand = false;
  cursor.mode = mode;
  RestartListWalk(cursor.walk, locator);
  cursor.places.clear();
  cursor.kept.clear();
  cursor.values.clear();
  cursor.nextPlace = cursor.nextValue = 0;
}

}  // namespace

void ResetPostingsCursor(ZKS_PostingsCursor& cursor) { RestartCursor(cursor, {}, 0); }

[[nodiscard]] bool OpenPostingsCursor(ZKS_InvertFile& file, const ZKS_PostingsLocator& locator,
                                      ZKS_PostingsCursor& cursor, uint32_t mode) {
  RestartCursor(cursor, locator, mode);
  // The mode is checked after the restart, so a refused cursor holds nothing of the key before.
  if (mode < kCursorBlocks || mode > kCursorLists) return FailWithMark(kErrAccessCheck, kMarkCursorMode);
  // Modes that do not collect read nothing yet; damage in their chain shows only when they are
  // stepped.
  return !CollectsBlocks(mode) || CollectBlocks(file, cursor);
}

[[nodiscard]] bool ReadListBlock(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, const BlockPlace& place,
                                 ZKS_ChunkExtent& extent) {
  ForgetBlock(cursor);
  ChunkHead head;
  if (!ReadBlockHead(file, place, head)) return false;
  extent = head.extent;

  const ListFormat format = file.format();
  // Room for the whole chunk even when only its front is read, since ReadDeferredPositions puts
  // the rest in the same place.
  const auto bytes = RoomIn(cursor.stored, head.length);
  const size_t length =
      DefersPositions(format, cursor, place, head) ? LengthOfRecordPart(format, place, head) : head.length;
  if (!ReadChunkPayload(file.headed.chunks, head, bytes.first(length))) return false;
  // The body spans the unread bytes too, so that `positions` gets its true length before its
  // contents are there.
  const ByteSpan body = bytes.subspan(place.headerLength);
  if (format.HasRows()) return DecodeRowsBlock(file, cursor, body, GivesLists(cursor.mode));

  if (!DecodeListBlock(file, format, place, body, cursor.buffer, cursor.block)) return false;
  // The place in the file of the first byte not read: for a chunk at 8192 with a 6-byte head and
  // 300 bytes read, 8498.
  if (length < head.length) cursor.unreadOffset = head.extent.position + head.headLength + length;
  return !GivesLists(cursor.mode) || BlockFormToList(format, cursor.block, cursor.values, cursor.list) ||
         FailOnFile(kErrPositionOffsets, file.handle());
}

[[nodiscard]] int StepPostingsCursor(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, uint32_t wantedID) {
  ForgetBlock(cursor);
  // An empty block is passed over, and the next round must not seek again: in a mode with
  // collected places it would find the same block for ever.
  for (;; wantedID = 0) {
    BlockPlace place;
    ZKS_ChunkExtent extent;
    if (const int found = NextPlace(file, cursor, wantedID, place); found <= 0) return found;
    const bool read = ReadListBlock(file, cursor, place, extent);
    // Decoding rows or lists puts numbers in `values` that are not waiting records. Moving
    // `nextValue` to the end, even after a failure, keeps a later ReadCursorRecords from
    // delivering them.
    cursor.nextValue = cursor.values.size();
    if (!read) return -1;
    if (!cursor.block.entries.empty() || !cursor.list.values.empty()) return 1;
  }
}

// For use after a step that left `unreadOffset` set, and before the next step or read, which would
// forget the block. Only then do `positions` lie in `stored`.
[[nodiscard]] bool ReadDeferredPositions(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor) {
  const size_t length = cursor.block.positions.size();
  // The same address, reached through `stored` because the view itself is read-only.
  uint8_t* const positions = cursor.stored.data() + (cursor.block.positions.data() - cursor.stored.data());
  if (Z_ReadFileAt(file.handle(), cursor.unreadOffset, positions, length, 0) != length) {
    // A short read without an error on the file means that the file ends too early, and is
    // reported as such. Otherwise the file's own error stands.
    return !Z_FileError(file.handle()) && FailOnFile(kErrBlockRemainder, file.handle());
  }
  cursor.unreadOffset = 0;
  return true;
}

// Works on collected places alone, and ascends throughout only in kCursorAscendingLists, whose
// places were reversed. With room for 300 and blocks of 128, two are written straight to `out`;
// the third goes to `values`, which gives 44 and keeps 84 for the next call. A count below the
// room means that the list has ended.
[[nodiscard]] int64_t ReadCursorRecords(ZKS_InvertFile& file, ZKS_PostingsCursor& cursor, std::span<uint32_t> out) {
  ForgetBlock(cursor);  // No block is left decoded.
  size_t count = DeliverWaitingRecords(cursor, out);
  while (count < out.size() && cursor.nextPlace < cursor.places.size()) {
    const int64_t written = DeliverBlockRecords(file, cursor, cursor.places[cursor.nextPlace++], out.subspan(count));
    if (written < 0) return -1;
    count += static_cast<size_t>(written);
  }
  return static_cast<int64_t>(count);
}

}  // namespace qmv
