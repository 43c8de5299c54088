/*
 * Checks that positions encoded in three structures come back unchanged after decoding. Each case
 * pairs positions with hand-written differences, and the plain encoding of those differences
 * serves as the reference: the coded structure must equal it byte for byte, and the packed one
 * must equal what the support library makes of it.
 */
#include "index/postings/position_codec.h"

#include <gtest/gtest.h>

namespace qmv {
namespace {

ByteVector Encoded(ListFormat format, const std::vector<uint32_t>& words) {
  const size_t width = PositionWordsOfCode(format.frameCode);
  ByteVector bytes(MaxEncodedPositionBytes(format, words.size() / width));
  // The buffer starts at the upper bound for this many positions and is cut to the length that the
  // encoder returns.
  bytes.resize(EncodePositions(format, words.data(), words.size() / width, width, bytes.data()));
  return bytes;
}

// The packed structure as the support library's own array packers make it of the unpacked differences.
ByteVector PackedByLibrary(uint8_t code, const ByteVector& differences) {
  std::vector<uint16_t> shorts(differences.size() / 2);
  std::vector<uint32_t> longs(differences.size() / 4);
  for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = LoadLE<uint16_t>(&differences[2 * i]);
  for (size_t i = 0; i < longs.size(); ++i) longs[i] = LoadLE<uint32_t>(&differences[4 * i]);
  ByteVector packed(2 * differences.size());
  // Codes below kFrameWord4 are packed as two-byte units, the others as four-byte units.
  packed.resize(code < kFrameWord4 ? Z_CompressINT32As(shorts.data(), shorts.size(), packed.data())
                                   : Z_CompressINT64As(longs.data(), longs.size(), packed.data()));
  return packed;
}

// A word is stored whole once an earlier word of its position has changed: under code 3, 1 5, 1 9,
// 2 3 becomes 1 5, 0 4, 1 3. Falling values wrap, so 70000, 69999 ends in 0xFFFFFFFF.
TEST(PositionCodec, StoresDifferencesAndRestoresPositions) {
  const struct {
    uint8_t code;
    std::vector<uint32_t> positions, differences;
  } cases[] = {
      {1, {3, 300, 0x10002}, {3, 297, 0xFED6}},
      {2, {3, 0xFFFFFFFF, 3, 7}, {3, 0xFFFFFFFF, 0, 7}},
      {3, {1, 5, 1, 9, 2, 3}, {1, 5, 0, 4, 1, 3}},
      {6, {0, 5, 70000, 0, 9, 70000}, {0, 5, 70000, 0, 4, 70000}},
      {7, {1, 1, 4, 1, 1, 6, 1, 2, 7, 2, 2, 8}, {1, 1, 4, 0, 0, 2, 0, 1, 7, 1, 2, 8}},
      {8, {1, 1, 4, 9, 1, 1, 6, 9}, {1, 1, 4, 9, 0, 0, 2, 9}},
      {11, {70000, 69999}, {70000, 0xFFFFFFFF}},
      {12, {5, 8, 5, 9}, {5, 8, 0, 9}},
      {101, {5, 8, 7, 9}, {5, 8, 2, 9}},
  };
  for (const auto& [code, positions, differences] : cases) {
    SCOPED_TRACE(int{code});
    const ByteVector plain = Encoded({code, kStructurePlain}, positions);
    const int64_t count = positions.size() / PositionWordsOfCode(code);
    ASSERT_EQ(plain.size(), count * EntryBytesOfCode(code));
    EXPECT_EQ(Encoded({code, kStructureCoded}, positions), Encoded({code, kStructurePlain}, differences));
    EXPECT_EQ(Encoded({code, kStructurePacked}, positions), PackedByLibrary(code, Encoded({code}, differences)));

    for (const uint8_t structure : {kStructurePlain, kStructurePacked, kStructureCoded}) {
      const ListFormat format{code, structure};
      const ByteVector stored = Encoded(format, positions);
      ByteVector decoded(MaxDecodedPositionBytes(format, stored.size()));
      EXPECT_EQ(CountPositions(format, stored), count);
      // Input that is one byte short must be refused, not decoded in part.
      EXPECT_EQ(DecodePositions(format, ByteSpan(stored).first(stored.size() - 1), decoded.data()), -1);
      EXPECT_EQ(DecodePositions(format, stored, decoded.data()), count);
      decoded.resize(plain.size());
      EXPECT_EQ(decoded, plain);
    }
  }
  // Low bytes come first and nothing pads the words: three of two bytes, then one of four.
  EXPECT_EQ(Encoded({8}, {1, 2, 0x304, 0x5060708}), (ByteVector{1, 0, 2, 0, 4, 3, 8, 7, 6, 5}));
}

}  // namespace
}  // namespace qmv
