// The positions of one term in one record, as lists store them.
//
// Unpacked, a position is its numbers in little-endian at their widths (frame_code.h). Rows and the plain structure
// hold them as they are. The other two hold differences to the position before, the first to zeros: the first number
// always, each further 16-bit number for as long as those before it are unchanged. The packed structure then stores
// them with Z_CompressINT32As (a 32-bit number as its two halves), or with Z_CompressINT64As when none has 16 bits.
#pragma once

#include "index/postings/frame_code.h"
#include "kit/bytes.h"

namespace qmv {

// The room that EncodePositions needs.
constexpr size_t MaxEncodedPositionBytes(ListFormat format, size_t count) {
  const size_t bytes = count * EntryBytesOfCode(format.frameCode);
  return format.structure == kStructurePacked ? bytes / sizeof(uint16_t) * kMaxPackedElement16 : bytes;
}

// Stores `count` positions that lie `stride` words apart, each of PositionWordsOfCode words. Returns the bytes written.
size_t EncodePositions(ListFormat format, const uint32_t* words, size_t count, size_t stride, uint8_t* out);
// The same for one format, its layout and structure chosen once, for those who encode the positions of many records.
using PositionEncoder = size_t (*)(const uint32_t* words, size_t count, size_t stride, uint8_t* out);
[[nodiscard]] PositionEncoder PositionEncoderOf(ListFormat format);

// The room that DecodePositions needs for so many stored bytes.
constexpr size_t MaxDecodedPositionBytes(ListFormat format, size_t storedBytes) {
  return format.structure == kStructurePacked ? storedBytes * sizeof(uint32_t) : storedBytes;
}

// Writes the absolute, unpacked positions of one record and returns their number; -1, and no error set, when the
// bytes are not whole positions.
[[nodiscard]] int64_t DecodePositions(ListFormat format, ByteSpan stored, uint8_t* out);

// The whole positions in the stored bytes of any number of records.
size_t CountPositions(ListFormat format, ByteSpan stored);

}  // namespace qmv
