#include "storage/chunk_file.h"

#include <map>
#include <random>
#include <set>

#include "file_test_support.h"
#include "storage/headed_file.h"
#include "storage/shared_reads.h"

namespace qmv::test {
namespace {

class ChunkFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateHeadedFile(path_, NewFileHeader(6.0F)));
    Reopen();
  }

  void Reopen() {
    CloseHeadedFile(headed_);
    ASSERT_TRUE(OpenHeadedFile(headed_, path_, false));
  }

  void Commit() {
    ASSERT_TRUE(FlushHeadedFile(headed_));
    CommitSpace(space_);
  }

  uint64_t Store(const std::string& payload) {
    uint64_t position = 0;
    EXPECT_TRUE(StoreChunk(chunks_, AsBytes(payload), position));
    return position;
  }

  std::string Read(uint64_t position) {
    ByteVector payload;
    return ReadChunk(chunks_, position, payload) ? std::string(AsText(payload))
                                                 : "error " + std::to_string(TakeError());
  }

  // Three free extents of 50 bytes, at 40, 140 and 240, chained in that order.
  void MakeThreeHoles() {
    for (int i = 0; i < 6; ++i) Store(std::string(49, 'x'));
    for (const uint64_t position : {40, 140, 240}) ASSERT_TRUE(FreeChunk(chunks_, position));
    Commit();
  }

  TempDir dir_;
  std::string path_ = dir_.PathOf("chunks");
  HeadedFile headed_;
  ZKS_ChunkFile& chunks_ = headed_.chunks;
  ZKS_SpaceManager& space_ = chunks_.space;
};

TEST_F(ChunkFileTest, LaysChunksAndFreeExtentsOutByteForByte) {
  const uint64_t small = Store("a");
  const uint64_t freed = Store("0123456789ab");
  Store(std::string(298, 'z'));
  EXPECT_EQ(Read(small), "error 18116") << "a queued chunk is not in the file yet";
  ASSERT_TRUE(FreeChunk(chunks_, freed));
  Commit();

  const std::string bytes = ReadFile(path_);
  EXPECT_EQ(WordsOf(bytes.substr(20, 20)), (Words{0, 50, 0, 363, 0}));
  EXPECT_EQ(bytes.substr(40, 10), std::string("\x8A\x08"
                                              "a\0\0\0\0\0\0\0",
                                              10));
  EXPECT_EQ(bytes.substr(50, 10), std::string("\0\0\0\0\0\0\0\0\0\x0D", 10));
  EXPECT_EQ(bytes.substr(63, 3), "\x6C\x04z");
}

TEST_F(ChunkFileTest, SizesExtentsUpToTheLimit) {
  const std::pair<size_t, int32_t> cases[] = {
      {0, 10},          {9, 10},       {62, 63}, {63, 65}, {8189, 8191}, {8190, 8193}, {0x0FFFFFFA, 0x0FFFFFFF},
      {0x0FFFFFFB, -1}, {SIZE_MAX, -1}};
  for (const auto& [length, size] : cases) EXPECT_EQ(ChunkExtentSize(chunks_, length), size) << length;
  EXPECT_EQ(TakeError(), 18008);
  EXPECT_EQ(AllocExactExtent(space_, 9), 0U);
  EXPECT_EQ(TakeError(), 18008);
}

TEST_F(ChunkFileTest, AgreesWithAModelAndLeaksNoSpace) {
  std::mt19937 random(1);
  std::map<uint64_t, std::string> model;
  std::set<uint64_t> queued;  // Stored since the last commit, and not freed.
  chunks_.readsQueue = true;
  for (int step = 0; step < 6000; ++step) {
    const auto chosen = std::next(model.begin(), model.empty() ? 0 : random() % model.size());
    const uint32_t action = random() % 100;
    if (action < 45 || model.empty()) {
      std::string payload(random() % (action < 4 ? 9000 : 150), '\0');
      std::ranges::generate(payload, random);
      const uint64_t position = Store(payload);
      ASSERT_TRUE(model.emplace(position, payload).second);
      queued.insert(position);
    } else if (action < 80) {
      ASSERT_TRUE(FreeChunk(chunks_, chosen->first));
      queued.erase(chosen->first);
      model.erase(chosen);
    } else if (action < 96) {
      ASSERT_EQ(Read(chosen->first), chosen->second);
    } else {
      Commit();
      queued.clear();
      if (action == 99) Reopen();
      chunks_.readsQueue = true;
    }
    // A save that fails keeps a file whose chunks still wait from being given up, so the queue counts them exactly.
    ASSERT_EQ(chunks_.queue ? chunks_.queue->count : 0, queued.size()) << step;
  }
  Commit();
  for (auto chunk = model.rbegin(); chunk != model.rend(); ++chunk) {
    ByteSpan payload;
    ASSERT_TRUE(ReadChunkWorkBuffer(chunks_, chunk->first, payload));
    ASSERT_EQ(AsText(payload), chunk->second);
    ASSERT_TRUE(FreeChunk(chunks_, chunk->first));
  }
  Commit();
  CloseHeadedFile(headed_);
  EXPECT_EQ(ReadFile(path_).size(), 40U);
}

TEST_F(ChunkFileTest, ChunksTakeFreeExtentsWholeAndExactRequestsSplitThem) {
  MakeThreeHoles();
  EXPECT_EQ(AllocExactExtent(space_, 45), 340U) << "five bytes could not stay free";
  const uint64_t split = AllocExactExtent(space_, 40);
  EXPECT_EQ(AllocExactExtent(space_, 10), split + 40);

  const uint64_t position = Store("abc");
  Commit();
  ZKS_ChunkExtent extent;
  uint8_t buffer[8];
  EXPECT_EQ(ReadChunkInto(chunks_, position, buffer, &extent), 3);
  EXPECT_EQ(extent.size, 50U);
  EXPECT_EQ(ReadFile(path_).substr(position + 2, 48), "abc" + std::string(45, '\0'));
}

TEST_F(ChunkFileTest, WithoutReuseFreedSpaceServesOnlyUntilTheFlush) {
  MakeThreeHoles();
  const ScopedSetting off(&EngineSettings::reuseFreeSpace, 0);
  ASSERT_TRUE(FreeChunk(chunks_, 90));
  EXPECT_EQ(Store("again"), 90U);
  EXPECT_EQ(Store("more"), 340U);
  Commit();
  EXPECT_EQ(space_.chainHead, 0U);
  EXPECT_TRUE(headed_.header.flags & kFileLostSpace);
}

TEST_F(ChunkFileTest, MergingStopsAtTheLargestExtent) {
  constexpr uint32_t kSize = 0x09000000;  // The file stays sparse.
  const uint64_t first = AllocExactExtent(space_, kSize);
  const uint64_t second = AllocExactExtent(space_, kSize);
  Store("behind");
  ASSERT_TRUE(FreeExtent(space_, first, kSize) && FreeExtent(space_, second, kSize));
  Commit();
  ZKS_ChunkExtent extent;
  ASSERT_TRUE(AllocChunkExtent(chunks_, 1, extent));
  EXPECT_EQ(extent.size, kSize);
}

TEST_F(ChunkFileTest, FreeingTwiceFailsTheFlush) {
  MakeThreeHoles();
  ASSERT_TRUE(FreeExtent(space_, 140, 50));
  EXPECT_FALSE(FlushHeadedFile(headed_));
  EXPECT_EQ(TakeError(), 18056);
  EXPECT_EQ(AllocExactExtent(space_, 10), 0U);
}

TEST_F(ChunkFileTest, RefusesADamagedFreeChain) {
  MakeThreeHoles();
  const std::string sound = ReadFile(path_);
  const std::tuple<const char*, size_t, uint8_t> cases[] = {{"cycle", 241, 140},  {"loop", 41, 40},
                                                            {"mark", 140, 1},     {"tiny", 149, 9},
                                                            {"growing", 149, 51}, {"chunk", 41, 90}};
  for (const auto& [name, offset, byte] : cases) {
    WriteFile(path_, sound);
    PatchFile<uint8_t>(path_, offset, byte);
    Reopen();
    EXPECT_EQ(AllocExactExtent(space_, 20), 0U) << name;
    EXPECT_EQ(TakeError(), 18007) << name;
  }
}

using Extents = std::map<uint64_t, uint64_t>;  // From the start of each to its end.

// Takes every extent that the chain offers, smallest first, and returns how many there were. Each must lie apart from
// the others and from `inUse`.
size_t TakeAllFreeSpace(ZKS_ChunkFile& chunks, Extents inUse) {
  const uint64_t end = chunks.space.end;
  for (size_t taken = 0;; ++taken) {
    ZKS_ChunkExtent extent;
    if (!AllocChunkExtent(chunks, 1, extent)) {
      ADD_FAILURE() << "error " << TakeError();
      return taken;
    }
    if (extent.position >= end) return taken;
    const auto after = inUse.lower_bound(extent.position);
    const bool apart = (after == inUse.end() || after->first >= extent.position + extent.size) &&
                       (after == inUse.begin() || std::prev(after)->second <= extent.position);
    EXPECT_TRUE(apart) << "the extent at " << extent.position << " is in use or offered twice";
    inUse.emplace(extent.position, extent.position + extent.size);
  }
}

// A save that takes the chain's first extent, and joins an extent given back to both of its free neighbours, one of
// them larger, leaves after a kill at any of its writes a chain of free extents that lie apart: all that is lost is
// free space, and the header tells of that loss.
TEST_F(ChunkFileTest, AKilledSaveOffersNoSpaceTwice) {
  const auto storeSized = [&](uint32_t extentSize) { return Store(std::string(extentSize - 1, 'x')); };
  const uint64_t lower = storeSized(50), middle = storeSized(50), upper = storeSized(60);
  const uint64_t kept = Store("kept"), first = storeSized(62), last = Store("last");
  for (const uint64_t position : {lower, upper, first}) ASSERT_TRUE(FreeChunk(chunks_, position));
  Commit();
  const std::string reused(60, 'r');

  const auto change = [&] {
    Reopen();
    return Store(reused) == first && FreeChunk(chunks_, middle) && FlushHeadedFile(headed_);
  };
  KillAtEachWrite(path_, change, [&] {
    HeadedFile after;
    ASSERT_TRUE(OpenHeadedFile(after, path_, false));
    Extents inUse = {{0, kHeadedFileSize}, {kept, kept + 10}, {last, last + 10}};
    ByteVector payload;
    EXPECT_TRUE(ReadChunk(after.chunks, kept, payload) && AsText(payload) == "kept");
    EXPECT_TRUE(ReadChunk(after.chunks, last, payload) && AsText(payload) == "last");
    if (ReadChunk(after.chunks, first, payload) && AsText(payload) == reused) inUse.emplace(first, first + 62);
    Z_ClearError();
    const size_t offered = TakeAllFreeSpace(after.chunks, inUse);
    EXPECT_TRUE(offered > 0 || (after.header.flags & kFileLostSpace));
    CloseHeadedFile(after);
  });
  Reopen();
  EXPECT_EQ(TakeAllFreeSpace(chunks_, {{kept, kept + 10}, {first, first + 62}, {last, last + 10}}), 1U);
  EXPECT_FALSE(headed_.header.flags & kFileLostSpace);
}

// A change that keeps every extent of the chain rewrites the heads under the header as it stands: a kill loses none
// of the chain.
TEST_F(ChunkFileTest, AKilledSaveThatKeepsTheChainLosesNoneOfIt) {
  std::vector<uint64_t> positions;
  for (int i = 0; i < 5; ++i) positions.push_back(Store(std::string(49, 'x')));
  const uint64_t last = Store("last");
  for (const uint64_t hole : {positions[0], positions[4]}) ASSERT_TRUE(FreeChunk(chunks_, hole));
  Commit();

  KillAtEachWrite(
      path_, [&] { return FreeChunk(chunks_, positions[2]) && FlushHeadedFile(headed_); },
      [&] {
        HeadedFile after;
        ASSERT_TRUE(OpenHeadedFile(after, path_, false));
        Extents inUse = {{0, kHeadedFileSize}, {last, last + 10}};
        for (const size_t live : {1, 3}) inUse.emplace(positions[live], positions[live] + 50);
        EXPECT_GE(TakeAllFreeSpace(after.chunks, inUse), 2U);
        CloseHeadedFile(after);
      });
}

TEST_F(ChunkFileTest, RefusesBadReads) {
  const uint64_t position = Store(std::string(5000, 'x'));
  Commit();
  ByteVector payload;
  EXPECT_FALSE(ReadChunk(chunks_, position, payload, nullptr, 4999));
  EXPECT_EQ(TakeError(), 18073);
  EXPECT_EQ(Read(0), "error 18116");
  EXPECT_EQ(Read(space_.end), "error 18116");

  const std::string sound = ReadFile(path_);
  // Too small; past the end; more slack than extent; no room for the slack's own field.
  for (const uint16_t head : {0x0005, 0x7F7F, 0x7F8A, 0x008A}) {
    PatchFile<uint16_t>(path_, position, head);
    Reopen();
    EXPECT_EQ(Read(position), "error 18006") << head;
  }
  WriteFile(path_, sound.substr(0, 4000));
  Reopen();
  EXPECT_EQ(Read(position), "error 18006");
}

// Reads in key order move forward through each commit's region of a postings file at once.
TEST_F(ChunkFileTest, ReadsThatAlternateBetweenRegionsKeepAWindowOnEach) {
  constexpr int kChunks = 40, kSettling = 4;
  std::vector<uint64_t> first, second;
  for (int i = 0; i < kChunks; ++i) first.push_back(Store("first " + std::to_string(i)));
  Store(std::string(20000, 'x'));
  for (int i = 0; i < kChunks; ++i) second.push_back(Store("second " + std::to_string(i)));
  Store("last");  // A head near the file's end is always read from the file.
  Commit();
  Reopen();
  SpreadReadWindows(chunks_.windows);
  const auto readBoth = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      EXPECT_EQ(Read(first[i]), "first " + std::to_string(i));
      EXPECT_EQ(Read(second[i]), "second " + std::to_string(i));
    }
  };
  readBoth(0, kSettling);

  Z_ArmFault(kFaultRead, 1, kFaultFromThenOn);
  readBoth(kSettling, kChunks);
  EXPECT_FALSE(Z_DisarmFault());

  // What was read ahead does not outlive a write.
  Store("third");
  Commit();
  Z_ArmFault(kFaultRead, 1, kFaultFromThenOn);
  EXPECT_NE(Read(first[1]), "first 1");
  EXPECT_TRUE(Z_DisarmFault());
}

TEST_F(ChunkFileTest, CutsTheFileOnlyToACommittedEnd) {
  Store("first");
  const uint64_t last = Store("last");
  Commit();
  Reopen();
  ASSERT_TRUE(FreeChunk(chunks_, last));
  Z_ArmFault(kFaultWrite, 1, kFaultOnce);
  EXPECT_FALSE(FlushHeadedFile(headed_));
  Z_DisarmFault();
  Reopen();
  EXPECT_EQ(Read(last), "last");
}

TEST_F(ChunkFileTest, ReadsOnceForASmallChunkAndSeldomInAScan) {
  std::vector<uint64_t> positions;
  for (int i = 0; i < 5000; ++i) positions.push_back(Store(std::string(100, 'x')));
  Commit();
  Z_ArmFault(kFaultRead, 2, kFaultOnce);
  Read(positions[2500]);
  EXPECT_FALSE(Z_DisarmFault());
  for (int direction = 0; direction < 2; ++direction) {
    Z_ArmFault(kFaultRead, 25, kFaultOnce);
    for (const uint64_t position : positions) Read(position);
    EXPECT_FALSE(Z_DisarmFault());
    std::ranges::reverse(positions);
  }
}

TEST_F(ChunkFileTest, ReadsTheSmallerChunksOfOlderFiles) {
  // A chunk of 6 bytes, and one of 7 with a byte of slack, as files before version 4.5 may have them.
  const std::string chunks(
      "\x06"
      "abcde"
      "\x87\x02"
      "wxyz"
      "\0",
      13);
  for (const float version : {4.0F, 6.0F}) {
    ASSERT_TRUE(CreateHeadedFile(path_, NewFileHeader(version)));
    WriteFile(path_, ReadFile(path_) + chunks);
    PatchFile<uint64_t>(path_, 32, 40 + chunks.size());
    Reopen();
    if (version == 6.0F) {
      EXPECT_EQ(Read(40), "error 18006");
      EXPECT_EQ(Read(46), "error 18006");
      continue;
    }
    EXPECT_EQ(Read(40), "abcde");
    EXPECT_EQ(Read(46), "wxyz");
    // Too small to be chained, the extent is forgotten; new chunks are never so small.
    ASSERT_TRUE(FreeChunk(chunks_, 40));
    const uint64_t position = Store("a");
    EXPECT_EQ(position, 53U);
    Commit();
    EXPECT_EQ(space_.chainHead, 0U);
    EXPECT_EQ(ReadFile(path_).size(), 63U);
  }
}

// A reader through the read cache that reads a chunk again after another handle of this process rewrote it in place,
// before it reads its header again, finds the chunk as it was or as it is, whole, even where it runs from one page of
// the cache into the next: never the head of one and the rest of the other.
TEST_F(ChunkFileTest, AChunkRewrittenUnderAReaderIsReadWhole) {
  const size_t pageSize = Z_CACHE_PAGE_SIZE;
  Store(std::string(pageSize - 200, 'f'));
  const uint64_t crossing = Store(std::string(400, 'a'));
  Store(std::string(64, 'z'));
  Commit();
  ASSERT_LT(crossing, pageSize);
  ASSERT_GT(crossing + 400, pageSize);
  HeadedFile reader;
  ASSERT_TRUE(OpenHeadedFile(reader, path_, true) && ShareFileReads(reader.file.get()));
  const auto read = [&] {
    ByteVector payload;
    return ReadChunk(reader.chunks, crossing, payload) ? std::string(AsText(payload)) : "error";
  };
  ASSERT_EQ(read(), std::string(400, 'a'));  // Brings the pages into the cache.
  ASSERT_EQ(read(), std::string(400, 'a'));

  ChunkHead head;
  ASSERT_TRUE(ReadChunkHead(chunks_, crossing, head));
  ASSERT_TRUE(WriteChunk(chunks_, head.extent, AsBytes(std::string(400, 'b'))));
  Commit();
  const std::string after = read();
  EXPECT_TRUE(after == std::string(400, 'a') || after == std::string(400, 'b')) << after;
  ASSERT_TRUE(RereadHeadedFile(reader));
  EXPECT_EQ(read(), std::string(400, 'b'));
  CloseHeadedFile(reader);
}

TEST_F(ChunkFileTest, RefusesToGrowTheUsedSpacePastTheLargestPosition) {
  InitSpaceManager(space_, headed_.file.get(), 0, UINT64_MAX - 20);
  EXPECT_EQ(AllocExactExtent(space_, 19), UINT64_MAX - 20);
  EXPECT_EQ(AllocExactExtent(space_, 10), 0U);
  EXPECT_EQ(TakeError(), 17407);
  ZKS_ChunkExtent extent;
  EXPECT_FALSE(AllocChunkExtent(chunks_, 1, extent));
  EXPECT_EQ(ErrorPrompt(), path_);
  EXPECT_EQ(TakeError(), 17407);
  CloseHeadedFile(headed_);
  EXPECT_EQ(ReadFile(path_).size(), 40U);
}

TEST_F(ChunkFileTest, AFailedAllocationLeavesTheFileRefusingToWriteAndUnchanged) {
  const uint64_t kept = Store("kept");
  Commit();
  const std::string before = ReadFile(path_);
  for (uint64_t nth = 1;; ++nth) {
    Reopen();
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    uint64_t position = 0;
    const bool stored = StoreChunk(chunks_, AsBytes(std::string_view("new")), position);
    if (!Z_DisarmFault()) {
      ASSERT_TRUE(stored);
      EXPECT_GT(nth, 2U) << "both the queue's pool and its first block";
      break;
    }
    SCOPED_TRACE(nth);
    EXPECT_FALSE(stored);
    EXPECT_EQ(TakeError(), 17455);
    EXPECT_FALSE(FlushHeadedFile(headed_));
    EXPECT_EQ(Read(kept), "kept");
    CloseHeadedFile(headed_);
    EXPECT_EQ(ReadFile(path_), before);
  }
}

}  // namespace
}  // namespace qmv::test
