// Chunks: payloads of any length that are found by their position alone.
//
//   S        the size of the whole extent, as Z_CompressINT64 packs it; the first byte's top bit tells that K follows
//   K        the slack, as Z_CompressINT32 packs it: the bytes of this item and of the fill
//   payload
//   fill     zeros to the end of the extent
//
// Written chunks wait in a queue and reach the file in position order at the flush.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "kit/bytes.h"
#include "kit/files.h"
#include "kit/owned.h"
#include "storage/read_window.h"
#include "storage/space_manager.h"

namespace qmv {

// One piece of a payload that is gathered from several places.
struct ZKS_ChunkPiece {
  const void* data = nullptr;  // The bytes, or the path of a file that begins with them.
  uint32_t length = 0;
  bool fromFile = false;
};

struct QueuedChunk {
  ByteSpan bytes;  // Head and payload.
  uint32_t extentSize;
};

// A batch may queue a chunk for each of its terms, and nearly every chunk lies beyond those queued before it: those go
// to the end of `entries`, which stays in position order, and one withdrawn keeps its place there, without bytes. A
// chunk placed in a free extent before the last of them goes to `earlier`, where an insert moves no others.
struct ChunkQueue {
  struct Entry {
    uint64_t position;
    QueuedChunk chunk;
  };
  std::vector<Entry> entries;
  std::pmr::monotonic_buffer_resource nodes;
  std::pmr::map<uint64_t, QueuedChunk> earlier{&nodes};  // Each before the last of `entries`.
  size_t count = 0;                                      // Of chunks not withdrawn.
};

struct ZKS_ChunkFile {
  HZFILE file = nullptr;
  ZKS_SpaceManager space;
  uint32_t minChunkSize = kMinExtentSize;
  bool busy = false;        // Left set by a failure; all writing is then refused.
  bool readsQueue = false;  // For the owner to set: reads see queued chunks, not only those in the file.
  // For an owner whose chunks are found through another file: an extent given back waits here, out of reach of the
  // flush, until that file no longer points at it (ReleaseHeldExtents). Until then a kill or a failed write of the
  // flush leaves the chunk as it was, for the old pointer to find.
  bool holdsFreedExtents = false;
  std::vector<ZKS_ChunkExtent> heldExtents;

  std::unique_ptr<ChunkQueue> queue;  // Null from a flush to the next write.
  PoolPtr queuePool;
  uint64_t queuedBytes = 0;  // Payload bytes since the last flush, by which owners decide on the next.

  ReadWindowSet windows;
  PageHold viewed;                 // Of the page that the last head was read from in place.
  uint32_t usualExtentSize = 512;  // A running mean of those read lately.
  ByteVector workBuffer;
};

// `version` is the owning file's format version; `chainHead` and `end` come from its header.
void InitChunkFile(ZKS_ChunkFile& chunks, HZFILE file, float version, uint64_t chainHead, uint64_t end);
// Writes the free chain, then the queue. The owner's header follows, and then CommitSpace.
[[nodiscard]] bool FlushChunkFile(ZKS_ChunkFile& chunks);
// Drops the queue unwritten and closes the space manager. The file is still open, and stays so.
void CloseChunkFile(ZKS_ChunkFile& chunks);

[[nodiscard]] inline bool HasUnsavedChunks(const ZKS_ChunkFile& chunks) {
  return (chunks.queue && chunks.queue->count > 0) || chunks.space.dirty;
}
[[nodiscard]] inline bool HasChunkFileFailed(const ZKS_ChunkFile& chunks) { return chunks.busy || chunks.space.failed; }

// Writing

// The extent size that a payload needs; -1 when none is large enough.
[[nodiscard]] int32_t ChunkExtentSize(const ZKS_ChunkFile& chunks, size_t length);
// An extent for such a payload. It may be larger than needed.
[[nodiscard]] bool AllocChunkExtent(ZKS_ChunkFile& chunks, size_t length, ZKS_ChunkExtent& extent);
// Queues a chunk for an extent that has room for it, in place of any that waits for the same extent.
[[nodiscard]] bool WriteChunk(ZKS_ChunkFile& chunks, ZKS_ChunkExtent extent, ByteSpan payload);
[[nodiscard]] bool WriteChunkPieces(ZKS_ChunkFile& chunks, ZKS_ChunkExtent extent,
                                    std::span<const ZKS_ChunkPiece> pieces);

// These allocate and write. The Min form leaves room to rewrite the chunk in place with `minLength` bytes.
[[nodiscard]] bool StoreChunk(ZKS_ChunkFile& chunks, ByteSpan payload, uint64_t& position);
[[nodiscard]] bool StoreChunkMin(ZKS_ChunkFile& chunks, ByteSpan payload, size_t minLength, uint64_t& position);
[[nodiscard]] bool StoreChunkPieces(ZKS_ChunkFile& chunks, std::span<const ZKS_ChunkPiece> pieces, uint64_t& position);
// Stores the payload and frees the chunk at `position`, if any. An empty payload gets no chunk, and position 0.
[[nodiscard]] bool ReplaceChunk(ZKS_ChunkFile& chunks, ByteSpan payload, uint64_t& position);

// These give a chunk's extent back, and withdraw the chunk when it is still queued.
[[nodiscard]] bool FreeChunk(ZKS_ChunkFile& chunks, uint64_t position);
[[nodiscard]] bool FreeChunkExtent(ZKS_ChunkFile& chunks, ZKS_ChunkExtent extent);
// The held extents become free, to be chained by the next flush.
[[nodiscard]] bool ReleaseHeldExtents(ZKS_ChunkFile& chunks);

// Reading. A small chunk of the usual size costs one read at most. A `maxLength` of 0 is no limit; `extent` may be
// null.

struct ChunkHead {
  ZKS_ChunkExtent extent;
  uint32_t headLength = 0;
  uint32_t length = 0;  // Of the payload.
  ByteSpan atHand;      // As much of the payload as came with the head; lasts until the chunk file's next use.
  ByteSpan onward;      // All that came with it, from the head on, which may run past the chunk; lasts as long.
};

// For a reader that brings its own memory: first the head, then at once the payload's first `out.size()` bytes.
[[nodiscard]] bool ReadChunkHead(ZKS_ChunkFile& chunks, uint64_t position, ChunkHead& head, uint32_t maxLength = 0);
[[nodiscard]] bool ReadChunkPayload(ZKS_ChunkFile& chunks, const ChunkHead& head, std::span<uint8_t> out);

[[nodiscard]] bool ReadChunk(ZKS_ChunkFile& chunks, uint64_t position, ByteVector& payload,
                             ZKS_ChunkExtent* extent = nullptr, uint32_t maxLength = 0);
// Without a copy where it can be. The payload is the chunk file's, and lasts until its next read, free or flush.
[[nodiscard]] bool ReadChunkWorkBuffer(ZKS_ChunkFile& chunks, uint64_t position, ByteSpan& payload,
                                       ZKS_ChunkExtent* extent = nullptr, uint32_t maxLength = 0);
// Copies as much of the payload as fits and returns that count; -1 on failure, and for a payload below `minLength`.
[[nodiscard]] int32_t ReadChunkInto(ZKS_ChunkFile& chunks, uint64_t position, std::span<uint8_t> buffer,
                                    ZKS_ChunkExtent* extent = nullptr, uint32_t minLength = 0);

}  // namespace qmv
