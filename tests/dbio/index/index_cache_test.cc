/*
 * Tests a cache of open index handles that is shared by the whole process: which returned handles
 * it keeps, when it closes them and what becomes of one that went stale while kept. A handle is
 * marked before it goes back, and finding the mark on a later open proves that the cache supplied
 * it. Expiry runs on a clock the tests set, and contents read back afterwards show that reuse
 * neither lost nor damaged records.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <zunkit/fault.h>

#include <atomic>
#include <thread>

#include "column_index.h"

namespace qmv::test {
namespace {

class IndexCacheThread : public ColumnIndexTest {
 protected:
  static constexpr int64_t kStart = 1'700'000'000;

  void SetUp() override {
    Z_SetClock(kStart);
    for (int i = 0; i < 3; ++i) {
      Create("CHAR");
      AddKeys({"a"});
    }
  }
  // The cache and the clock are reached through free functions, so both outlast the fixture and
  // must be reset for the next test.
  void TearDown() override {
    StopIndexCache();
    Z_SetClock(0);
  }

  IndexPtr Open(uint32_t column, IndexAccess access = IndexAccess::kWriter) {
    return OpenIndexCached(kDatabase, column, dir_.path(), access);
  }
  // Marks the handle with a setting that no fresh one has.
  void Return(IndexPtr index) {
    index->caseSensitive = true;
    ASSERT_TRUE(ReturnIndexToCache(std::move(index)));
  }
  // The probe uses up what it finds: the opened handle is a temporary that is destroyed and not
  // returned.
  bool ComesFromCache(uint32_t column) { return Open(column)->caseSensitive; }

  // Seconds count from kStart, not from the previous call. Calling the closing step directly saves
  // waiting for the cache's own thread.
  static void PassAfter(int64_t seconds) {
    Z_SetClock(kStart + seconds);
    CloseExpiredIndexes();
  }
};

TEST_F(IndexCacheThread, KeepsCleanWritersWhileThereIsRoom) {
  ASSERT_TRUE(StartIndexCache(0, 300, 0));
  Return(Open(1));
  EXPECT_FALSE(ComesFromCache(1));

  ASSERT_TRUE(StartIndexCache(2, 300, 0));
  // A start while the cache runs succeeds but changes nothing: room stays at 2, so of three
  // returned handles the third is not kept.
  ASSERT_TRUE(StartIndexCache(9, 300, 0));
  for (uint32_t column = 1; column <= 3; ++column) Return(Open(column));
  EXPECT_TRUE(Open(1)->token);
  EXPECT_TRUE(ComesFromCache(2));
  EXPECT_FALSE(ComesFromCache(3));

  Return(Open(1, IndexAccess::kReader));
  EXPECT_FALSE(ComesFromCache(1));
  // A handle with unsaved changes is not kept, yet its change must reach the file: "a" and "b" are
  // both read back.
  IndexPtr dirty = Open(3);
  ASSERT_TRUE(AddRecords(*dirty, "b", {2}));
  Return(std::move(dirty));
  EXPECT_FALSE(ComesFromCache(3));
  EXPECT_EQ(ReadContents().size(), 2u);

  Return(Open(1));
  DropCachedIndex(kDatabase, 1);
  EXPECT_FALSE(ComesFromCache(1));
  Return(Open(1));
  StopIndexCache();
  EXPECT_FALSE(ComesFromCache(1));
}

TEST_F(IndexCacheThread, ClosesExpiredHandlesAndAllWhenIdle) {
  ASSERT_TRUE(StartIndexCache(4, 300, 250));
  Return(Open(1));
  PassAfter(100);
  Return(Open(2));
  // Handle 1 is now 300 seconds old and expires; handle 2, returned at 100, is only 200 old and
  // stays.
  PassAfter(300);
  EXPECT_FALSE(ComesFromCache(1));
  EXPECT_TRUE(ComesFromCache(2));

  Return(Open(3));
  // Handle 3 went back at 300, so at 251 seconds it is younger than the 300 allowed. The idle
  // limit of 250 is what closes it.
  PassAfter(551);
  EXPECT_FALSE(ComesFromCache(3));
}

TEST_F(IndexCacheThread, AHandleThatAnotherWriterHasOvertakenIsNeitherUsedNorCutsTheFile) {
  ASSERT_TRUE(StartIndexCache(4, 300, 0));
  IndexPtr index = Open(column_);
  const std::string filler(200, 'x');
  // Long keys are saved and then removed, so the kept handle has known a larger index than the one
  // the other writer then changes.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(AddRecords(*index, (filler + std::to_string(i)).c_str(), Consecutive(1, 9)));
  ASSERT_TRUE(SaveIndexHandle(*index));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(RemoveIndexKey(*index, (filler + std::to_string(i)).c_str(), IDs{1, 0, 9}));
  ASSERT_TRUE(SaveIndexHandle(*index));
  Return(std::move(index));

  ASSERT_TRUE(AddRecords(*OpenWriter(), "b", Consecutive(1, 9)));
  EXPECT_FALSE(ComesFromCache(column_));
  EXPECT_EQ(ReadContents(), (Contents{{"a", {1}}, {"b", Consecutive(1, 9)}}));
}

// A kept writer's handle that is used again after another writer's change failed partway takes that change back
// first: its own change is made on the index as it was, and the change that failed leaves nothing, at any write.
TEST_F(IndexCacheThread, AHandleUsedAgainTakesBackAChangeThatFailedWhileItWasKept) {
  constexpr uint32_t kKeys = 300;
  const auto key = [](uint32_t i) { return "key" + std::to_string(i); };
  ASSERT_TRUE(StartIndexCache(4, 300, 0));
  {
    const IndexPtr index = OpenWriter();
    for (uint32_t i = 0; i < kKeys; ++i) ASSERT_TRUE(AddRecords(*index, key(i).c_str(), {1}));
  }
  uint32_t reused = 0;
  // Moves the failure one write further each round, until the save outruns the armed fault and
  // succeeds. Record 1 is already present, so round 1 adds record 2.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("failed at write " + std::to_string(nth));
    Return(Open(column_));
    const Contents old = ReadContents();
    const uint32_t id = static_cast<uint32_t>(nth) + 1;
    IndexPtr other = OpenWriter();
    for (uint32_t i = 0; i < kKeys; i += 2) ASSERT_TRUE(AddRecords(*other, key(i).c_str(), {id}));
    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    const bool saved = SaveIndexHandle(*other);
    (void)Z_DisarmFault();
    (void)CloseIndexHandle(other.release());

    IndexPtr kept = Open(column_);
    ASSERT_TRUE(kept);
    reused += kept->caseSensitive;
    ASSERT_TRUE(AddRecords(*kept, "a", {id}) && CloseIndexHandle(kept.release()));
    Contents before = old, after = old;
    before["a"].push_back(id);
    after["a"].push_back(id);
    for (uint32_t i = 0; i < kKeys; i += 2) after[key(i)].push_back(id);
    const Contents found = ReadContents();
    // A failed save may leave all of its change or none, never part; a successful one must leave
    // all.
    EXPECT_TRUE(found == after || (!saved && found == before));
    if (saved) break;
  }
  // Guards against a hollow pass in which every round got a fresh handle.
  EXPECT_GT(reused, 2u);
}

TEST_F(IndexCacheThread, WritersLoseNothingWhileHandlesExpire) {
  constexpr uint32_t kWriters = 3, kRounds = 100;
  // With a keeping time of 0, handles can expire as soon as they are returned, so closing races
  // with reuse.
  ASSERT_TRUE(StartIndexCache(2, 0, 0));
  std::atomic<bool> done = false;
  std::thread closer([&] {
    for (; !done; std::this_thread::yield()) CloseExpiredIndexes();
  });
  std::vector<std::jthread> writers;
  for (uint32_t writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([this, writer] {
      for (uint32_t round = 0; round < kRounds; ++round) {
        IndexPtr index = Open(column_);
        // Each writer's numbers are its own: rounds 0 to 99 of three writers give 2 to 301, which
        // join the existing 1.
        ASSERT_TRUE(index && AddRecords(*index, "a", {2 + round * kWriters + writer}) && SaveIndexHandle(*index));
        ASSERT_TRUE(ReturnIndexToCache(std::move(index)));
      }
    });
  }
  // Clearing joins the writers, so the closer keeps running until the last of them has finished.
  writers.clear();
  done = true;
  closer.join();
  EXPECT_EQ(ReadContents(), (Contents{{"a", Consecutive(1, 1 + kWriters * kRounds)}}));
}

// Without a thread nothing would ever close the handles, so the cache stays off.
TEST(IndexCacheDeathTest, ThreadThatCannotStartLeavesTheCacheOff) {
  // This style runs the statement in a newly executed process, so the lowered limit and changed
  // user do not touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto startWithoutThreads = [] {
    // No new thread for a user of no privilege. The privileged are not bound by the limit.
    constexpr uid_t kNobody = 65534;
    const rlimit none{0, 0};
    if (geteuid() == 0 && setuid(kNobody) != 0) std::_Exit(2);
    if (setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
    Z_ClearError();
    if (StartIndexCache(4, 300, 0)) std::_Exit(4);
    if (Z_GetLastError() != 17423 || !LastPrompt().starts_with("AsynIDXThread")) std::_Exit(5);
    // A later start tries again, rather than taking the failed one for a running cache.
    std::_Exit(StartIndexCache(4, 300, 0) ? 6 : 0);
  };
  EXPECT_EXIT(startWithoutThreads(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qmv::test
