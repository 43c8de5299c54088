/*
 * Exercises the last-error record, the memory blocks and pools, the catalog and the clock by
 * setting state through the library's calls and reading it back. The tests share no objects. The
 * error record and the clock are set by one call and read by later ones, so the order of steps
 * matters there.
 */
#include <gtest/gtest.h>
#include <zunkit/catalog.h>
#include <zunkit/clock.h>
#include <zunkit/fault.h>

#include <cstring>
#include <random>

#include "fixtures/texts.h"
#include "kit/bytes.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

TEST(LastError, KnowsSystemErrorsAndHoldsWhileLocked) {
  // A file error recorded this way alone does not count as an existing error; Z_SetLastError makes
  // it one.
  Z_SetLastFileError(kErrFileCall, "f");
  EXPECT_FALSE(Z_ExistError());
  Z_SetLastError(kErrFileCall, "f");
  {
    // Locks nest: the end of inner must not lift outer's lock. The clearing and the new error
    // below are both ignored, so kErrFileCall is still there after the block.
    ErrorLock outer;
    { ErrorLock inner; }
    Z_ClearError();
    Z_SetLastMarkError(kErrMaintCheck, 1);
  }
  EXPECT_EQ(Z_GetSystemError(), kErrFileCall);
  Z_CancelFileError();
  EXPECT_EQ(Z_GetSystemError(), 0);
  EXPECT_EQ(Z_GetLastError(), kErrFileCall);

  Z_SetLastMarkError(kErrMaintCheck, 3200);
  EXPECT_EQ(LastErrorPrompt(), "3200");
  Z_SetLastErrorEx(kErrUntranslatable, "中文", kCharsetUTF8);
  // Each of the two characters takes three bytes in UTF-8. Six bytes hold one of them and the
  // terminator, and the second is left out whole rather than split.
  char prompt[6];
  EXPECT_EQ(Z_GetLastErrorPrompt(prompt, sizeof prompt), 3);
}

TEST(Memory, FailedGrowthKeepsTheBlock) {
  size_t capacity = 0;
  MemPtr<void> block(Z_MemKiloalloc(nullptr, 1025, &capacity));
  EXPECT_EQ(capacity, 2048u);
  EXPECT_EQ(Z_MemPagealloc(block.get(), SIZE_MAX, &capacity), nullptr);
  EXPECT_EQ(capacity, 2048u);
  EXPECT_EQ(Z_GetSystemError(), kErrOutOfMemory);
}

// The system's allocator, and a sanitizer's in its place, tell what a block holds, so that a record set keeps a block
// for its next value; one that a host brings without that measure is refused elsewhere.
TEST(Memory, BlocksOfTheSystemsAllocatorAreMeasured) {
  const MemPtr<void> block(Z_MemAlloc(100, 0));
  ASSERT_TRUE(block);
  EXPECT_GE(Z_MemBlockSize(block.get()), 100u);
  EXPECT_EQ(Z_MemBlockSize(nullptr), 0u);
}

TEST(Memory, PoolPiecesNeverOverlap) {
  PoolPtr pool(Z_MemPoolBuild(0));
  std::mt19937 random(2);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string_view> pieces;
    for (int i = 0; i < 2000; ++i) {
      // Every hundredth piece may be as large as 400,000 bytes, the others at most 64.
      const size_t size = 1 + random() % (i % 100 ? 64 : 400'000);
      auto* piece = static_cast<char*>(Z_MemPoolAllot(pool.get(), size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(piece) % 8, 0u);
      // The fill is the index that the piece gets if it is kept, modulo 256, so a later piece
      // written over it shows up in the check below.
      std::memset(piece, static_cast<char>(pieces.size()), size);
      if (random() % 4 == 0) {
        Z_MemPoolReuse(pool.get(), piece, size);
      } else {
        pieces.emplace_back(piece, size);
      }
    }
    for (size_t i = 0; i < pieces.size(); ++i)
      ASSERT_EQ(pieces[i].find_first_not_of(static_cast<char>(i)), std::string_view::npos);
    const size_t grown = Z_MemPoolSize(pool.get());
    // The pieces point into the pool, so they are checked before the reset.
    Z_MemPoolReset(pool.get());
    EXPECT_LT(Z_MemPoolSize(pool.get()), grown / 2);
  }
}

TEST(Catalog, ReadsBackWhatWasWrittenAndNothingElse) {
  S_Catalog catalog = {};
  const void* value;
  EXPECT_EQ(Z_CatalogRead(&catalog, 0, &value), 0);
  ASSERT_TRUE(Z_CatalogOpen(&catalog, 4, 100));
  for (const uint32_t id : {100u, 5000u}) ASSERT_TRUE(Z_CatalogWrite(&catalog, id, &id, sizeof id));
  // The catalog was opened with 100 as its lowest id, so 99 is refused.
  EXPECT_FALSE(Z_CatalogWrite(&catalog, 99, "", 1));
  for (uint32_t id = 0; id < 10'000; ++id) {
    const int32_t size = Z_CatalogRead(&catalog, id, &value);
    ASSERT_EQ(size ? LoadLE<uint32_t>(value) : 0, id == 100 || id == 5000 ? id : 0);
  }
  Z_CatalogClose(&catalog);
}

TEST(Clock, CanBeSetAndReadBack) {
  const S_LocalTime christmas = {2008, 12, 25, 13, 14, 15};
  // The expected time goes through both conversions, so no time zone is written into the test.
  Z_SetClock(z_mktime(&christmas));
  S_LocalTime now;
  ASSERT_TRUE(z_localtime(0, &now));
  Z_SetClock(0);
  EXPECT_EQ(std::memcmp(&now, &christmas, sizeof now), 0);
}

}  // namespace
}  // namespace qmv::test
