/*
 * Keeps chunks of bytes in extents of one file, each chunk behind a packed head that states its
 * extent's size and unused room. A write copies the chunk into a queue in memory, and only a flush
 * carries the queue to the file, in position order. A read finds the head in the queue, a viewed
 * page or the read windows, then fetches what is missing of the payload from the file. Freeing
 * withdraws a queued chunk before its extent goes back to the space manager or is held. A write or
 * flush that fails midway leaves `busy` set, which refuses later writes.
 */
#include "storage/chunk_file.h"

#include <algorithm>

#include "foundation/errors.h"
#include "kit/files.h"

namespace qmv {
namespace {

// Set in the first byte of a head when a packed slack count follows the size.
constexpr uint8_t kSlackFlag = 0x80;
// The longest head there can be: a packed size and a packed slack count.
constexpr size_t kHeadRoom = kMaxPackedINT64 + kMaxPackedINT32;
constexpr uint32_t kMinShortRead = 64, kMaxShortRead = 2048;
constexpr size_t kQueueBlockSize = size_t{16} * 1024;

// Files before this version have chunks smaller than any extent is now.
constexpr float kVersionOfMinExtent = 4.5F;
constexpr uint32_t kOldMinChunkSize = 6;

// Summed in 64 bits, as several 32-bit lengths together can exceed 32 bits.
uint64_t TotalLength(std::span<const ZKS_ChunkPiece> pieces) {
  uint64_t length = 0;
  for (const ZKS_ChunkPiece& piece : pieces) length += piece.length;
  return length;
}

// A length that no piece can state becomes one that every extent is too small for.
ZKS_ChunkPiece PieceOf(ByteSpan payload) {
  // A plain cast would turn a payload of 4 GiB and 5 bytes into a piece of 5 bytes.
  return {payload.data(), static_cast<uint32_t>(std::min<size_t>(payload.size(), UINT32_MAX))};
}

// The slack is all of the extent that neither size nor payload takes, its own count included. With
// an extent of 32, a payload of 20 and one-byte fields, it is 11: one byte of count and 10 of
// padding. The caller must have checked that size and payload fit, or the subtraction wraps.
size_t PackHead(uint32_t extentSize, uint32_t length, uint8_t* out) {
  const size_t sizeLength = Z_CompressINT64(extentSize, out);
  const auto slack = static_cast<uint32_t>(extentSize - sizeLength - length);
  if (slack == 0) return sizeLength;
  out[0] |= kSlackFlag;
  return sizeLength + Z_CompressINT32(slack, out + sizeLength);
}

// `out` must have room for the total length. After a failure it is partly filled.
[[nodiscard]] bool GatherPieces(std::span<const ZKS_ChunkPiece> pieces, uint8_t* out) {
  for (const ZKS_ChunkPiece& piece : pieces) {
    if (!piece.fromFile) {
      std::copy_n(static_cast<const uint8_t*>(piece.data), piece.length, out);
    } else if (!Z_UploadFromFile(static_cast<const char*>(piece.data), out, piece.length)) {
      return false;
    }
    out += piece.length;
  }
  return true;
}

// The extent is sized for `minLength` when the pieces are shorter, which leaves slack in the
// chunk. `position` is set only on success.
[[nodiscard]] bool StoreWithRoom(ZKS_ChunkFile& chunks, std::span<const ZKS_ChunkPiece> pieces, size_t minLength,
                                 uint64_t& position) {
  ZKS_ChunkExtent extent;
  if (!AllocChunkExtent(chunks, std::max<size_t>(TotalLength(pieces), minLength), extent)) return false;
  if (!WriteChunkPieces(chunks, extent, pieces)) {
    // Freeing the extent may fail too, and must not replace the error of the write.
    ErrorLock lock;
    (void)FreeChunkExtent(chunks, extent);
    return false;
  }
  position = extent.position;
  return true;
}

// Goes on from the file's current position, in parts: 10000 zeros are written as 4096, 4096 and
// 1808.
[[nodiscard]] bool WriteZeros(HZFILE file, size_t count) {
  static constexpr uint8_t kZeros[4096] = {};
  for (size_t part = 0; count > 0; count -= part) {
    part = std::min(count, sizeof kZeros);
    if (!WriteAll(file, {kZeros, part})) return false;
  }
  return true;
}

// The zeros follow right after the chunk's bytes and fill its extent to the end, so nothing older
// stays in the slack.
[[nodiscard]] bool WriteQueued(HZFILE file, uint64_t position, const QueuedChunk& chunk) {
  return WriteAllAt(file, position, chunk.bytes) && WriteZeros(file, chunk.extentSize - chunk.bytes.size());
}

// In position order, the two parts of the queue merged.
[[nodiscard]] bool WriteQueue(const ZKS_ChunkFile& chunks) {
  if (!chunks.queue) return true;
  auto earlier = chunks.queue->earlier.begin();
  const auto earlierEnd = chunks.queue->earlier.end();
  for (const auto& [position, chunk] : chunks.queue->entries) {
    // No position is in both parts, so a strict comparison is enough. With 100 and 300 in
    // `entries` and 200 in `earlier`, the order is 100, 200, 300.
    for (; earlier != earlierEnd && earlier->first < position; ++earlier) {
      if (!WriteQueued(chunks.file, earlier->first, earlier->second)) return false;
    }
    // Empty bytes mark a withdrawn entry. A queued chunk has at least its head, so it is never
    // empty.
    if (!chunk.bytes.empty() && !WriteQueued(chunks.file, position, chunk)) return false;
  }
  for (; earlier != earlierEnd; ++earlier) {
    if (!WriteQueued(chunks.file, earlier->first, earlier->second)) return false;
  }
  return true;
}

// The entry at `position`, withdrawn or not; null when there is none.
[[nodiscard]] ChunkQueue::Entry* QueueEntry(ChunkQueue& queue, uint64_t position) {
  // The entries ascend by position. Once the last one is known to be at or after `position`, the
  // search cannot end past it.
  auto& entries = queue.entries;
  if (entries.empty() || entries.back().position < position) return nullptr;
  const auto found = std::ranges::lower_bound(entries, position, {}, &ChunkQueue::Entry::position);
  return found->position == position ? &*found : nullptr;
}

// Chunks that come in ascending order are simply appended. One that lies before the last entry and
// has none of its own goes to `earlier`, so the entries stay sorted without being shifted. `count`
// covers only chunks that are not withdrawn.
void Enqueue(ChunkQueue& queue, uint64_t position, QueuedChunk chunk) {
  if (queue.entries.empty() || queue.entries.back().position < position) {
    queue.entries.push_back({position, chunk});
    ++queue.count;
  } else if (ChunkQueue::Entry* entry = QueueEntry(queue, position)) {
    // Adds one only when this brings a withdrawn entry back.
    queue.count += entry->chunk.bytes.empty();
    entry->chunk = chunk;
  } else {
    queue.count += queue.earlier.insert_or_assign(position, chunk).second;
  }
}

// An entry is emptied in place, not erased, and a second withdrawal changes nothing. The chunk's
// pool memory and its share of `queuedBytes` remain until the flush.
void Withdraw(ChunkQueue& queue, uint64_t position) {
  ChunkQueue::Entry* entry = QueueEntry(queue, position);
  if (!entry) {
    queue.count -= queue.earlier.erase(position);
  } else if (!entry->chunk.bytes.empty()) {
    entry->chunk.bytes = {};
    --queue.count;
  }
}

// A withdrawn entry counts as not queued, and `earlier` need not be searched then.
[[nodiscard]] const QueuedChunk* FindQueued(const ZKS_ChunkFile& chunks, uint64_t position) {
  if (!chunks.queue) return nullptr;
  if (const ChunkQueue::Entry* entry = QueueEntry(*chunks.queue, position)) {
    return entry->chunk.bytes.empty() ? nullptr : &entry->chunk;
  }
  const auto found = chunks.queue->earlier.find(position);
  return found != chunks.queue->earlier.end() ? &found->second : nullptr;
}

// Brings most chunks along with their head, and copies little else.
size_t ShortReadSize(const ZKS_ChunkFile& chunks) {
  // A usual size of 100 gives 300 bytes, 10 gives the minimum of 64, and 1000 the maximum of 2048.
  constexpr uint32_t kMargin = 3;
  return std::clamp(kMargin * chunks.usualExtentSize, kMinShortRead, kMaxShortRead);
}

// A running average in which the new size weighs one sixteenth, rounded to nearest: 100 followed
// by an extent of 260 gives (1500 + 260 + 8) / 16 = 110. Sizes are capped, so that one huge extent
// hardly moves it.
void NoteExtentSize(ZKS_ChunkFile& chunks, uint32_t size) {
  constexpr uint32_t kMemory = 16;
  chunks.usualExtentSize =
      ((kMemory - 1) * chunks.usualExtentSize + std::min(size, kMaxShortRead) + kMemory / 2) / kMemory;
}

// `bytes` begin at `position`.
[[nodiscard]] bool UnpackHead(const ZKS_ChunkFile& chunks, uint64_t position, ByteSpan bytes, ChunkHead& head) {
  // `bytes` must not be empty, and `position` must lie before the end of the space. `head` is
  // filled only once all checks have passed.
  ByteReader reader(bytes);
  const uint64_t size = reader.ReadPacked64();
  const size_t sizeLength = bytes.size() - reader.rest().size();
  const uint64_t slack = bytes[0] & kSlackFlag ? reader.ReadPacked32() : 0;
  const size_t headLength = bytes.size() - reader.rest().size();

  // An end of 0 means that none is known, so only the general limit applies.
  const uint64_t room = chunks.space.end != 0 ? chunks.space.end - position : kMaxExtentSize;
  const bool sizeFits = size >= chunks.minChunkSize && size <= std::min<uint64_t>(room, kMaxExtentSize);
  // The slack includes its own count, so it must reach at least past the head, yet not beyond the
  // extent. This also keeps the payload length below from wrapping.
  const bool slackFits = sizeLength + slack >= headLength && sizeLength + slack <= size;
  if (!reader.ok() || !sizeFits || !slackFits) return FailOnFile(kErrDamagedChunk, chunks.file);

  head.extent = {position, static_cast<uint32_t>(size)};
  head.headLength = static_cast<uint32_t>(headLength);
  head.length = static_cast<uint32_t>(size - sizeLength - slack);
  // Often only the start of the payload; the rest is still to be read from the file.
  head.atHand = reader.rest().first(std::min<size_t>(reader.rest().size(), head.length));
  return true;
}

// In place, where the handle reads through the read cache and the page holds the head; else through the windows.
[[nodiscard]] bool ReadHeadBytes(ZKS_ChunkFile& chunks, uint64_t position, ByteSpan& bytes) {
  // Zero means that the view does not apply, which is no failure: the windows are tried next.
  const int64_t viewed = chunks.viewed.View(chunks.file, position, kHeadRoom, bytes);
  if (viewed != 0) return viewed > 0;
  return ReadThroughWindows(chunks.windows, chunks.file, position, kHeadRoom, ShortReadSize(chunks), bytes);
}

// The spans in `head` point into the queue, a view or a window and are not copies, so a head must
// not be used after a flush. Without `seeQueue` the file is read as it stands, whatever is queued.
[[nodiscard]] bool ReadHead(ZKS_ChunkFile& chunks, uint64_t position, bool seeQueue, ChunkHead& head) {
  const uint64_t end = chunks.space.end != 0 ? std::min<uint64_t>(chunks.space.end, INT64_MAX) : INT64_MAX;
  if (position == 0 || position >= end) return FailOnFile(kErrReadPastEnd, chunks.file);

  ByteSpan bytes;
  if (const QueuedChunk* queued = seeQueue ? FindQueued(chunks, position) : nullptr) {
    bytes = queued->bytes;
  } else if (!ReadHeadBytes(chunks, position, bytes)) {
    return false;
  }
  if (bytes.empty()) return FailOnFile(kErrReadPastEnd, chunks.file);
  if (!UnpackHead(chunks, position, bytes, head)) return false;
  head.onward = bytes;
  NoteExtentSize(chunks, head.extent.size);
  return true;
}

// Fills `out` as far as the file goes, and returns that count; -1 when fewer than `needed` bytes are there.
[[nodiscard]] int32_t ReadPayloadPart(ZKS_ChunkFile& chunks, const ChunkHead& head, std::span<uint8_t> out,
                                      size_t needed) {
  // A queued chunk is at hand in full, so the file is never asked for bytes that have not been
  // written yet.
  size_t count = std::min(head.atHand.size(), out.size());
  std::copy_n(head.atHand.data(), count, out.data());
  if (count < out.size()) {
    // With a head of 2 bytes at 1000 and 60 payload bytes at hand, reading goes on at 1062.
    const uint64_t offset = head.extent.position + head.headLength + count;
    const size_t got = Z_ReadFileAt(chunks.file, offset, out.data() + count, out.size() - count, 0);
    if (got == 0 && Z_FileError(chunks.file)) return -1;
    count += got;
  }
  if (count >= needed) return static_cast<int32_t>(count);
  FailOnFile(kErrDamagedChunk, chunks.file);
  return -1;
}

}  // namespace

// Drops all earlier state, including queued chunks and `busy`.
void InitChunkFile(ZKS_ChunkFile& chunks, HZFILE file, float version, uint64_t chainHead, uint64_t end) {
  chunks = {};
  chunks.file = file;
  chunks.minChunkSize = version < kVersionOfMinExtent ? kOldMinChunkSize : kMinExtentSize;
  InitSpaceManager(chunks.space, file, chainHead, end);
}

// `busy` is cleared only at the end, so a step that fails blocks later writes, and the queue is
// kept.
[[nodiscard]] bool FlushChunkFile(ZKS_ChunkFile& chunks) {
  if (HasChunkFileFailed(chunks)) return false;
  chunks.busy = true;
  // Windows and views may hold bytes that the queue is about to replace.
  InvalidateWindows(chunks.windows);
  chunks.viewed.reset();
  if (!FlushFreeExtents(chunks.space) || !WriteQueue(chunks) || !Z_FlushFile(chunks.file, kFlushToSystem)) return false;

  // The queued bytes lie in the pool, so the queue goes before the pool is reset for reuse.
  chunks.queue.reset();
  if (chunks.queuePool) Z_MemPoolReset(chunks.queuePool.get());
  chunks.queuedBytes = 0;
  chunks.busy = false;
  return true;
}

// Chunks still queued are dropped, not written: flush first to keep them. After a failed write or
// flush the space manager is not closed.
void CloseChunkFile(ZKS_ChunkFile& chunks) {
  if (!chunks.busy) CloseSpaceManager(chunks.space);
  chunks = {};
}

// The size field counts towards the size it states, so the size grows until both fit. For a
// payload of 200, if 201 packs into 2 bytes, 201 is too small and 202 fits. The first cap keeps
// huge lengths from overflowing; they end in the error.
[[nodiscard]] int32_t ChunkExtentSize(const ZKS_ChunkFile& chunks, size_t length) {
  const uint64_t payload = std::min<uint64_t>(length, kMaxExtentSize);
  uint64_t size = payload + 1;
  while (payload + Z_CompressINT64(size, nullptr) > size) ++size;
  if (size <= kMaxExtentSize) return static_cast<int32_t>(std::max<uint64_t>(size, kMinExtentSize));
  FailOnFile(kErrExtentSize, chunks.file);
  return -1;
}

[[nodiscard]] bool AllocChunkExtent(ZKS_ChunkFile& chunks, size_t length, ZKS_ChunkExtent& extent) {
  const int32_t size = ChunkExtentSize(chunks, length);
  return size > 0 && AllocWholeExtent(chunks.space, size, extent);
}

[[nodiscard]] bool WriteChunk(ZKS_ChunkFile& chunks, ZKS_ChunkExtent extent, ByteSpan payload) {
  const ZKS_ChunkPiece piece = PieceOf(payload);
  return WriteChunkPieces(chunks, extent, {&piece, 1});
}

// The pieces are copied, so the caller may release them afterwards. The file itself changes only
// at the flush.
[[nodiscard]] bool WriteChunkPieces(ZKS_ChunkFile& chunks, ZKS_ChunkExtent extent,
                                    std::span<const ZKS_ChunkPiece> pieces) {
  if (chunks.busy) return false;
  // Each failure from here on leaves this set.
  chunks.busy = true;
  const uint64_t length = TotalLength(pieces);
  // `PackHead` relies on this: size field and payload must fit the extent.
  if (length + Z_CompressINT64(extent.size, nullptr) > extent.size) return FailOnFile(kErrExtentSize, chunks.file);

  if (!chunks.queuePool) chunks.queuePool.reset(Z_MemPoolBuild(kQueueBlockSize));
  if (!chunks.queuePool) return false;
  auto* bytes = static_cast<uint8_t*>(Z_MemPoolAllot(chunks.queuePool.get(), kHeadRoom + length));
  if (!bytes) return false;
  const size_t headLength = PackHead(extent.size, static_cast<uint32_t>(length), bytes);
  if (!GatherPieces(pieces, bytes + headLength)) return false;

  if (!chunks.queue) chunks.queue = std::make_unique<ChunkQueue>();
  Enqueue(*chunks.queue, extent.position, {{bytes, headLength + length}, extent.size});
  // Counts payload without heads, and counts again when a position is rewritten before the flush.
  chunks.queuedBytes += length;
  chunks.busy = false;
  return true;
}

[[nodiscard]] bool StoreChunk(ZKS_ChunkFile& chunks, ByteSpan payload, uint64_t& position) {
  return StoreChunkMin(chunks, payload, 0, position);
}

[[nodiscard]] bool StoreChunkMin(ZKS_ChunkFile& chunks, ByteSpan payload, size_t minLength, uint64_t& position) {
  const ZKS_ChunkPiece piece = PieceOf(payload);
  return StoreWithRoom(chunks, {&piece, 1}, minLength, position);
}

[[nodiscard]] bool StoreChunkPieces(ZKS_ChunkFile& chunks, std::span<const ZKS_ChunkPiece> pieces, uint64_t& position) {
  return StoreWithRoom(chunks, pieces, 0, position);
}

// The new chunk is stored before the old one is freed, so a failed store leaves `position` and the
// old chunk as they were. An empty payload stores nothing and sets `position` to 0, which stands
// for no chunk.
[[nodiscard]] bool ReplaceChunk(ZKS_ChunkFile& chunks, ByteSpan payload, uint64_t& position) {
  uint64_t stored = 0;
  if (!payload.empty() && !StoreChunk(chunks, payload, stored)) return false;
  // An old chunk that cannot be read merely stays where it is.
  if (const uint64_t old = std::exchange(position, stored)) (void)FreeChunk(chunks, old);
  return !chunks.space.failed;
}

// The extent's size is known only from the head. The queue is looked at whatever `readsQueue`
// says, as a chunk not yet flushed has its head only there.
[[nodiscard]] bool FreeChunk(ZKS_ChunkFile& chunks, uint64_t position) {
  ChunkHead head;
  return ReadHead(chunks, position, true, head) && FreeChunkExtent(chunks, head.extent);
}

[[nodiscard]] bool FreeChunkExtent(ZKS_ChunkFile& chunks, ZKS_ChunkExtent extent) {
  // Written at the flush, the chunk would overwrite the head of its free extent.
  if (chunks.queue) Withdraw(*chunks.queue, extent.position);
  // Held extents are not given to the space manager before `ReleaseHeldExtents`, so until then no
  // new chunk can be placed over them.
  if (!chunks.holdsFreedExtents) return FreeExtent(chunks.space, extent.position, extent.size);
  if (chunks.space.failed) return false;
  chunks.heldExtents.push_back(extent);
  return true;
}

[[nodiscard]] bool ReleaseHeldExtents(ZKS_ChunkFile& chunks) {
  // The list is emptied before the first extent is freed, so a further call cannot free one twice.
  for (const ZKS_ChunkExtent extent : std::exchange(chunks.heldExtents, {})) {
    if (!FreeExtent(chunks.space, extent.position, extent.size)) return false;
  }
  return true;
}

// A `maxLength` of 0 sets no limit.
[[nodiscard]] bool ReadChunkHead(ZKS_ChunkFile& chunks, uint64_t position, ChunkHead& head, uint32_t maxLength) {
  if (!ReadHead(chunks, position, chunks.readsQueue, head)) return false;
  return maxLength == 0 || head.length <= maxLength || Fail(kErrChunkTooLong);
}

// `out` must be filled completely, or the chunk counts as damaged.
[[nodiscard]] bool ReadChunkPayload(ZKS_ChunkFile& chunks, const ChunkHead& head, std::span<uint8_t> out) {
  return ReadPayloadPart(chunks, head, out, out.size()) >= 0;
}

[[nodiscard]] bool ReadChunk(ZKS_ChunkFile& chunks, uint64_t position, ByteVector& payload, ZKS_ChunkExtent* extent,
                             uint32_t maxLength) {
  ChunkHead head;
  if (!ReadChunkHead(chunks, position, head, maxLength)) return false;
  if (extent) *extent = head.extent;
  payload.resize(head.length);
  return ReadChunkPayload(chunks, head, payload);
}

// Avoids a copy when the whole payload came with the head. Otherwise `payload` points into the
// shared work buffer, which the next call that needs it overwrites.
[[nodiscard]] bool ReadChunkWorkBuffer(ZKS_ChunkFile& chunks, uint64_t position, ByteSpan& payload,
                                       ZKS_ChunkExtent* extent, uint32_t maxLength) {
  ChunkHead head;
  if (!ReadChunkHead(chunks, position, head, maxLength)) return false;
  if (extent) *extent = head.extent;
  payload = head.atHand;
  if (payload.size() == head.length) return true;

  if (chunks.workBuffer.size() < head.length) chunks.workBuffer.resize(head.length);
  const std::span<uint8_t> whole(chunks.workBuffer.data(), head.length);
  payload = whole;
  return ReadChunkPayload(chunks, head, whole);
}

// Returns how many bytes were read, or -1. A buffer smaller than the chunk receives just its
// beginning.
[[nodiscard]] int32_t ReadChunkInto(ZKS_ChunkFile& chunks, uint64_t position, std::span<uint8_t> buffer,
                                    ZKS_ChunkExtent* extent, uint32_t minLength) {
  ChunkHead head;
  if (!ReadChunkHead(chunks, position, head)) return -1;
  if (extent) *extent = head.extent;
  if (head.length < minLength) {
    FailOnFile(kErrDamagedChunk, chunks.file);
    return -1;
  }
  buffer = buffer.first(std::min<size_t>(buffer.size(), head.length));
  // A file that ends early is accepted once `minLength` bytes are there. With a buffer of 100, a
  // chunk of 80 and a minimum of 16, getting 50 bytes returns 50, and getting 10 fails.
  return ReadPayloadPart(chunks, head, buffer, std::min<size_t>(buffer.size(), minLength));
}

}  // namespace qmv
