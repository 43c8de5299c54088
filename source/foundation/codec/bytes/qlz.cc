/*
 * Packs a stream into QLZ blocks and unpacks it again, one chunk and one block at a time. Both
 * directions reset the history first and then carry it from block to block, so blocks must be
 * decoded in the order in which they were written. The encoder works in the workspace's fixed
 * buffers, while the decoder takes its sizes from each header and lets its rooms grow.
 */
#include "codec/bytes/qlz.h"

#include "codec/bytes/qlz_block.h"
#include "codec/output_block.h"

namespace qmv {
namespace {

// Nine full chunks take 92160 of the history's 100000 bytes, so the tenth stands alone and the
// history starts over.
constexpr size_t kChunkSize = 10240;

struct Workspace {
  QLZHistory history;
  uint8_t chunk[kChunkSize];
  uint8_t block[kChunkSize + kQLZMaxGrowth];
};

// Room of any size: the workspace's where that is enough, as it is for every block that we write.
class Room {
 public:
  explicit Room(std::span<uint8_t> usual) : bytes_(usual) {}

  uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

  // Keeps the contents.
  bool Reserve(size_t size) {
    if (size <= bytes_.size()) return true;
    // Only the first growth copies here, while the bytes still lie in the workspace.
    const bool moves = !large_.data;
    if (!large_.Reserve(size)) return false;
    if (moves) std::ranges::copy(bytes_, large_.data.get());
    bytes_ = {large_.data.get(), large_.capacity};
    return true;
  }

 private:
  std::span<uint8_t> bytes_;
  GrowingBlock large_;
};

// The room grows only as bytes arrive, so a damaged size cannot claim much more memory than there is data.
[[nodiscard]] bool ReadRestOfBlock(ZKS_BitIO& source, Room& block, size_t blockSize) {
  // The caller has read the first 9 bytes. A block of 50000 bytes first fills the usual 10640;
  // only then is room for 21280 requested.
  for (size_t size = kQLZMinBlockSize; size < blockSize;) {
    if (size == block.size() && !block.Reserve(std::min(2 * size, blockSize))) return false;
    const size_t wanted = std::min(blockSize, block.size()) - size;
    if (GetBitIOBytes(source, block.data() + size, wanted) != wanted) return false;
    size += wanted;
  }
  return true;
}

}  // namespace

[[nodiscard]] bool QLZEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state) {
  CallState call(kMethodQLZ, state);
  auto* work = call.Encoder<Workspace>();
  if (!work) return false;
  work->history.Reset();
  while (const size_t size = GetIOBytes(source, work->chunk, kChunkSize)) {
    if (!PutBitIOBytes(sink, work->block, QLZCompressBlock({work->chunk, size}, work->block, work->history))) break;
  }
  return StreamsAreSound(source, sink);
}

[[nodiscard]] bool QLZDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state) {
  CallState call(kMethodQLZ, state);
  auto* work = call.Decoder<Workspace>();
  if (!work) return false;
  work->history.Reset();
  Room block(work->block);
  Room chunk(work->chunk);
  while (GetBitIOBytes(source, block.data(), kQLZMinBlockSize) == kQLZMinBlockSize) {
    const QLZHeader header(block.data());
    // The order matters: sizes are checked before memory is claimed for them, and the chunk's room
    // is made once the whole block has arrived.
    const bool done = header.IsPlausible() && ReadRestOfBlock(source, block, header.blockSize) &&
                      chunk.Reserve(header.chunkSize) &&
                      QLZDecompressBlock({block.data(), header.blockSize}, chunk.data(), work->history) > 0 &&
                      PutIOBytes(sink, chunk.data(), header.chunkSize);
    if (!done) return false;
  }
  return StreamsAreSound(sink, source);
}

}  // namespace qmv
