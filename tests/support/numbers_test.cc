/*
 * Checks the packed forms of integers, the one-byte form of weights and the sets of numbers kept
 * as words with ranges. Fixed examples pin the stored bytes, while loops over bit widths and
 * random sets compare each operation with its inverse or with a std::set. Packed and Walk turn the
 * library's calls into whole vectors that can be compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zunkit/range.h>

#include <random>
#include <set>

#include "kit/bytes.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Words = std::vector<uint32_t>;

// Calls pack twice: with a null output to learn the size, then to write. Both calls must return
// the same size, or the buffer would not fit what is written.
template <typename Pack>
ByteVector Packed(Pack pack) {
  ByteVector bytes(pack(nullptr));
  EXPECT_EQ(pack(bytes.data()), bytes.size());
  return bytes;
}

TEST(Packing, GivesTheStoredBytes) {
  const uint16_t narrow[] = {0, 127, UINT16_MAX};
  const uint32_t wide[] = {UINT32_MAX};
  EXPECT_THAT(Packed([](uint8_t* out) { return Z_CompressINT32(0, out); }), ElementsAre(0));
  // Seven bits go to a byte, lowest first, with 0x80 set while more follow: 300 is 44 + 2 * 128,
  // hence 0xAC, 2.
  EXPECT_THAT(Packed([](uint8_t* out) { return Z_CompressINT32(300, out); }), ElementsAre(0xAC, 2));
  EXPECT_THAT(Packed([](uint8_t* out) { return Z_CompressINT64(10, out); }), ElementsAre(0x0A));
  // The first byte holds the low six bits, 44, beneath the bit 0x40, and the next holds 300 / 64 =
  // 4.
  EXPECT_THAT(Packed([](uint8_t* out) { return Z_CompressINT64(300, out); }), ElementsAre(0x6C, 4));
  // In a list each value is stored one higher, so 127 becomes 128, or 0x80, 1. No value then
  // begins with a zero byte, which is left free to end the list.
  EXPECT_THAT(Packed([&](uint8_t* out) { return Z_CompressINT32As(narrow, 3, out); }),
              ElementsAre(1, 0x80, 1, 0x80, 0x80, 4));
  // One more than UINT32_MAX needs 33 bits, so the sum must not be made in 32: 0x10 in the fifth
  // byte is 16 * 2^28.
  EXPECT_THAT(Packed([&](uint8_t* out) { return Z_CompressINT64As(wide, 1, out); }),
              ElementsAre(0x80, 0x80, 0x80, 0x80, 0x10));
  // Width 3 pads with a zero byte; width 0 writes only the bytes that the value needs, which is
  // none for zero.
  EXPECT_THAT(Packed([](uint8_t* out) { return Z_TruncateLONG(0x102, out, 3); }), ElementsAre(2, 1, 0));
  EXPECT_THAT(Packed([](uint8_t* out) { return Z_TruncateLARGE(0x102, out, 0); }), ElementsAre(2, 1));
  EXPECT_EQ(Z_TruncateLARGE(0, nullptr, 0), 0u);
}

TEST(Packing, RoundTripsAtEveryWidthAndRefusesWhatIsCut) {
  for (int shift = 0; shift < 64; ++shift) {
    // All ones and a single bit fall on either side of each change of length.
    for (const uint64_t value : {UINT64_MAX >> shift, uint64_t{1} << shift}) {
      const ByteVector bytes = Packed([&](uint8_t* out) { return Z_CompressINT64(value, out); });
      uint64_t back = 0;
      EXPECT_EQ(Z_UncompressINT64(bytes.data(), bytes.size() - 1, &back), 0u);
      EXPECT_EQ(ByteReader(bytes).ReadPacked64(), value);

      const uint32_t values[] = {static_cast<uint32_t>(value), 0};
      ByteVector stream = Packed([&](uint8_t* out) { return Z_CompressINT64As(values, 2, out); });
      // The zero ends the list, and the 7 after it must not be read as a third value.
      stream.insert(stream.end(), {0, 7});
      uint32_t unpacked[2];
      EXPECT_EQ(Z_UncompressINT64As(stream.data(), stream.size(), unpacked, 1), -1);
      ASSERT_EQ(Z_UncompressINT64As(stream.data(), stream.size(), unpacked, 2), 2);
      EXPECT_THAT(unpacked, ElementsAreArray(values));
      // A null output with no room only counts, yet a value too wide for 16 bits is still refused.
      EXPECT_EQ(Z_UncompressINT32As(stream.data(), stream.size(), nullptr, 0), values[0] > UINT16_MAX ? -1 : 2);
    }
  }
}

TEST(Packing, WeightBytesRoundDownAndSaturate) {
  EXPECT_EQ(Z_ByteToFloatEx(17, nullptr, 0), 18);
  for (int byte = 1; byte <= UINT8_MAX; ++byte) {
    const double weight = Z_ByteToFloatEx(byte, nullptr, 0);
    EXPECT_EQ(Z_FloatToByteEx(weight), byte);
    // Half below a weight belongs to the byte before it; for byte 1, whose weight is 1, 0.5 gives
    // 0.
    EXPECT_EQ(Z_FloatToByteEx(weight - 0.5), byte - 1);
  }
  EXPECT_EQ(Z_FloatToByteEx(1e30), UINT8_MAX);
  const Z_WeightProc add = [](double value, uint32_t more) { return static_cast<float>(value + more); };
  EXPECT_EQ(Z_ByteToFloatEx(1, add, 5), 6);
  // Zero stays zero, whatever the callback would add.
  EXPECT_EQ(Z_ByteToFloatEx(0, add, 5), 0);
}

// The step keeps its place in number and cursor between calls; both must start at 0, for a walk in
// either direction.
Words Walk(decltype(Z_GetNextRangeNo) step, const Words& words) {
  Words members;
  for (uint32_t number = 0, cursor = 0; step(words.data(), words.size(), &number, &cursor);) members.push_back(number);
  return members;
}

TEST(Ranges, AgreeWithASet) {
  std::mt19937 random(3);
  for (int round = 0; round < 500; ++round) {
    const uint32_t limit = 1 + random() % 70;
    Words words;
    std::set<uint32_t> model;
    for (uint32_t items = random() % 12; items > 0; --items) {
      const uint32_t first = 1 + random() % 60, last = first + (random() % 2 ? random() % 6 : 0);
      words.push_back(first);
      // A run is written as first, 0, last, so 0 is never a member and numbers start at 1.
      if (last > first) words.insert(words.end(), {0, last});
      for (uint32_t number = first; number <= last; ++number) model.insert(number);
    }
    for (uint32_t n = 0; n < 70; ++n) ASSERT_EQ(Z_CheckRangeNo(words.data(), words.size(), n) != 0, model.contains(n));

    // Sorting also drops the members from limit upwards: with limit 5, the run 3, 0, 7 keeps only
    // 3 and 4.
    model.erase(model.lower_bound(limit), model.end());
    auto count = static_cast<uint32_t>(words.size());
    ASSERT_EQ(Z_SortRangeSet(words.data(), &count, limit), std::ssize(model));
    ASSERT_LE(count, words.size());
    words.resize(count);
    ASSERT_EQ(Walk(Z_GetNextRangeNo, words), Words(model.begin(), model.end()));
    ASSERT_EQ(Walk(Z_GetBackRangeNo, words), Words(model.rbegin(), model.rend()));
    for (uint32_t n = 0; n < 70; ++n) ASSERT_EQ(Z_CheckSortedRangeNo(words.data(), count, n) != 0, model.contains(n));

    Words inserted;
    for (const uint32_t number : model) {
      // An insertion may need one more word, so room is made first; the returned count drops it
      // again if it was not used.
      inserted.push_back(0);
      inserted.resize(Z_InsertRangeNo(inserted.data(), inserted.size() - 1, number));
    }
    // Inserting one by one must give the very words that sorting gives, not merely the same
    // members.
    ASSERT_EQ(inserted, words);
  }
}

TEST(Ranges, LocateNamesTheZeroWordInsideARun) {
  const Words words = {1, 2, 5, 0, 8, UINT32_MAX - 2, 0, UINT32_MAX};
  Words located;
  // Only the first five words are searched. 5 is found at its own index 2, while 6, 7 and even the
  // run's last number, 8, give index 3. The absent 3 and 4 give the place of the next word, and 9
  // gives the count.
  for (uint32_t number = 2; number <= 9; ++number) located.push_back(Z_LocateRangeNo(words.data(), 5, 0, number));
  EXPECT_THAT(located, ElementsAre(1, 2, 2, 2, 3, 3, 3, 5));
  // The last run ends at the greatest number, where a step that counted on would wrap to 0 and not
  // stop.
  EXPECT_THAT(Walk(Z_GetNextRangeNo, words), ElementsAre(1, 2, 5, 6, 7, 8, UINT32_MAX - 2, UINT32_MAX - 1, UINT32_MAX));
}

}  // namespace
}  // namespace qmv::test
