// One block of the QLZ method. All fields are little-endian.
//
//   flags        1 byte: 0x54, + 1 when packed (else the body is the chunk), + 2 when the sizes are long
//   block size   1 byte, or 4 for chunks of 216 bytes and more; counts the header too
//   chunk size   likewise
//   body         control words of 32 bits, each before the 31 items that it describes from bit 0 up; bit 31 is set
//
// An item is a literal byte (0) or a match (1): 16 bits of slot << 4 | (length - 2), where a length field of 0 means
// that the length follows in a byte. The slot is one of a hash table of positions, which the decoder rebuilds from its
// own output; so the rules by which the encoder fills that table are part of the format.
//
// Chunks follow one another in a history of 100000 bytes and may copy from all of it. A chunk that does not fit there
// stands alone, and the next one starts a new history.
#pragma once

#include <array>
#include <cstdint>

#include "kit/bytes.h"

namespace qmv {

constexpr size_t kQLZMinBlockSize = 9;  // Enough to read any header.
constexpr size_t kQLZMaxGrowth = 400;   // Of a block over its chunk.

// Each value begins with a Reset.
struct QLZHistory {
  static constexpr size_t kSize = 100000;
  static constexpr uint32_t kNoPosition = UINT32_MAX;

  std::array<uint32_t, 4096> slots;
  size_t used;
  uint8_t bytes[kSize];

  void ClearSlots() { slots.fill(kNoPosition); }
  void Reset() {
    ClearSlots();
    used = 0;
  }
};

struct QLZHeader {
  bool packed;
  size_t headerSize;
  size_t blockSize;
  size_t chunkSize;

  // Reads kQLZMinBlockSize bytes.
  explicit QLZHeader(const uint8_t* block);

  // Whether such a block can yield such a chunk.
  [[nodiscard]] bool IsPlausible() const;
};

// `block` has room for the chunk and kQLZMaxGrowth. Returns the block's size; 0 for a chunk that is empty or too large.
size_t QLZCompressBlock(ByteSpan chunk, uint8_t* block, QLZHistory& history);

// `chunk` has room for the size that the header names. Returns that size, or 0 for an invalid block.
size_t QLZDecompressBlock(ByteSpan block, uint8_t* chunk, QLZHistory& history);

}  // namespace qmv
