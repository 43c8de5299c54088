// A load on a thread flow that is struck at every point in turn.

#include <zunkit/fault.h>

#include "foundation/errors.h"
#include "twin_databases.h"

namespace qmv::test {
namespace {

constexpr uint32_t kEarlierRecords = 4, kRecords = 6;
constexpr std::string_view kTwoBatches = "MAX_COMMIT_NUMBER = 3\n";

// A host that asks the load to stop from its progress callback, at the n-th call, and asks from then on.
std::atomic<int> progressCallsLeft = 0;
std::atomic<bool> stopAsked = false;

void AskToStopInTurn(int32_t, int64_t) {
  if (--progressCallsLeft == 0) stopAsked = true;
}

// A database with some records, which each round puts back before it loads more.
struct ThreadFailureTest : testing::Test, TwinDatabases {
  explicit ThreadFailureTest(bool weighted = true) : TwinDatabases(weighted) {
    const std::string earlier = maker.Records(1, kEarlierRecords);
    input = maker.Records(kEarlierRecords + 1, kEarlierRecords + kRecords);
    EXPECT_EQ(LoadInto(kSerial, earlier) + LoadInto(kSerial, input), int{kEarlierRecords + kRecords});
    whole = ContentsOf(kSerial);
    EXPECT_EQ(LoadInto(kParallel, earlier), int{kEarlierRecords});
    std::filesystem::copy(dir.path(), backup.path());
  }

  int32_t LoadAgain(const std::function<void()>& arm, ZKF_ProgressProc progress = nullptr) {
    ZKF_AuditDBMaint();
    std::filesystem::remove_all(dir.path());
    std::filesystem::copy(backup.path(), dir.path());
    arm();
    return LoadInto(kParallel, input, kTwoBatches, {.isMirror = 1, .listsLoadedIDs = 1, .progress = progress});
  }

  // The records that are reported as loaded are there, and in every index; but an index is saved in place, so a
  // failure of its own files may leave that one to be rebuilt. An index holds every stored record up to its mark,
  // and a record that is stored but not reported as loaded is counted as failed.
  void ExpectCommittedBatchesIntact() {
    const uint32_t last = kEarlierRecords + report.loadedCount;
    const auto upTo = [](KeyRecords keys, uint32_t mark) {
      for (auto& [key, ids] : keys) std::erase_if(ids, [&](uint32_t id) { return id > mark; });
      std::erase_if(keys, [](const auto& key) { return key.second.empty(); });
      return keys;
    };
    for (uint32_t id = 1; id <= last; ++id) ASSERT_EQ(FetchRecord(kParallel, id), whole.records[id - 1]);
    uint32_t storedBeyond = 0;
    for (uint32_t id = last + 1; id <= kEarlierRecords + kRecords; ++id) {
      const std::optional<Fields> record = FetchRecord(kParallel, id);
      if (!record) break;
      ASSERT_EQ(record, whole.records[id - 1]);
      ++storedBeyond;
    }
    EXPECT_GE(report.failedCount, storedBeyond);
    // The identifiers of a batch are written before it is committed.
    std::vector<uint32_t> listed = LoadedIDs();
    std::erase(listed, 0);
    EXPECT_GE(listed.size(), report.loadedCount);
    for (uint32_t rank = 0; rank < listed.size(); ++rank) ASSERT_EQ(listed[rank], kEarlierRecords + rank + 1);
    for (uint32_t column : {kCode, kBody, kPage, kAside}) {
      if (std::strstr(report.errorPrompt, ("ZUN_2_" + std::to_string(column) + ".").c_str())) continue;
      const uint32_t mark = IndexMark(kParallel, column);
      ASSERT_GE(mark, last);
      ASSERT_LE(mark, last + storedBeyond) << column;
      ASSERT_EQ(upTo(IndexedRecords(kParallel, column), mark), upTo(whole.keys.at(column), mark)) << column;
    }
    EXPECT_LE(report.loadedCount + report.failedCount, kRecords);
    for (const std::string& name : temporary.List())
      EXPECT_TRUE(name.ends_with(".ERR") || name.ends_with(".RID") || backup.path().ends_with(name)) << name;
  }

  // The host's remedy makes the database whole, and the same load again then stores what the failed one did not.
  // Serials that a failed commit had taken stay taken.
  void LoadTheRestOnceMadeGood() {
    MakeIndexesAgain(kParallel);
    (void)LoadInto(kParallel, input, "", {.isMirror = 1});
    EXPECT_EQ(report.errorCode, 0u) << report.errorPrompt;
    for (uint32_t id = 1; id <= kEarlierRecords + kRecords; ++id) {
      std::optional<Fields> record = FetchRecord(kParallel, id), expected = whole.records[id - 1];
      ASSERT_TRUE(record) << id;
      record->erase(kSerialNumber);
      expected->erase(kSerialNumber);
      ASSERT_EQ(record, expected) << id;
    }
    EXPECT_FALSE(FetchRecord(kParallel, kEarlierRecords + kRecords + 1));
  }

  // Fails each operation of these kinds in turn, `stride` apart, until the load has none left; with kFaultFromThenOn
  // every later one too, as a full disk would.
  void StrikeEach(uint32_t kinds, uint64_t stride, int action = kFaultOnce) {
    for (uint64_t nth = 1;; nth += stride) {
      SCOPED_TRACE(nth);
      const int32_t result = LoadAgain([&] { Z_ArmFault(kinds, nth, action); });
      if (!Z_DisarmFault()) return;
      EXPECT_TRUE(result == kRecords || result == -1 || report.errorCode != 0 || report.failedCount > 0);
      ExpectCommittedBatchesIntact();
      if (result == kRecords && report.errorCode == 0) {
        // A success vouches for the mirror map too.
        EXPECT_EQ(LoadInto(kParallel, input, "", {.isMirror = 1}) + report.failedCount, 0u);
      } else {
        LoadTheRestOnceMadeGood();
      }
      if (HasFailure()) return;
    }
  }

  void InterruptAtEachPoll() {
    int nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(nth);
      int polls = 0;
      LoadAgain([&] { host.interrupt = [&](int) { return ++polls == nth; }; });
      host.interrupt = nullptr;
      ExpectCommittedBatchesIntact();
      if (polls < nth) break;
      ASSERT_EQ(report.errorCode, uint32_t{host::kErrInterrupted});
    }
    EXPECT_EQ(report.loadedCount, kRecords);
    EXPECT_GT(nth, 1) << "the load never polled";
  }

  // The stop is asked at each call of the progress callback in turn: while records stream in, while texts are parsed
  // on the workers, and between batches. A stop asked after the last poll lets the load finish.
  void StopAskedAtEachProgressCall() {
    uint32_t stoppedShort = 0;
    int nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(nth);
      progressCallsLeft = nth;
      stopAsked = false;
      const int32_t result = LoadAgain([&] { host.interrupt = [](int) { return stopAsked.load(); }; }, AskToStopInTurn);
      host.interrupt = nullptr;
      if (!stopAsked) break;
      ExpectCommittedBatchesIntact();
      if (result == int{kRecords} && report.errorCode == 0) continue;
      ASSERT_EQ(report.errorCode, uint32_t{host::kErrInterrupted}) << report.errorPrompt;
      stoppedShort += report.loadedCount < kRecords;
      LoadTheRestOnceMadeGood();
      if (HasFailure()) return;
    }
    EXPECT_EQ(report.loadedCount, kRecords);
    EXPECT_GT(stoppedShort, 0u);
  }

  void FailTheFirstCommit() {
    EXPECT_EQ(LoadAgain([] { Z_SetFreeSpace(0); }), 0);
    Z_SetFreeSpace(-1);
    EXPECT_EQ(report.errorCode, uint32_t{kErrNoFreeSpace});
    EXPECT_EQ(report.failedCount, 3u);
    EXPECT_FALSE(FetchRecord(kParallel, kEarlierRecords + 1));
    ExpectCommittedBatchesIntact();
  }

  // The first batch is committed; a stop error in the second gives that one up.
  void StopInTheSecondBatch() {
    host.parseDate = [](const char*, ZKS_Date*) {
      Z_SetLastFileError(kErrFileCall, "calendar");
      return -1;
    };
    input = maker.Records(5, 8);
    input += "<REC>ID=99\n<DAY>=today\n" + maker.Records(9, 10);
    EXPECT_EQ(LoadAgain([] {}), 3);
    EXPECT_EQ(report.errorCode, uint32_t{kErrFileCall});
    EXPECT_THAT(RejectionCodes(), testing::ElementsAre(kErrFileCall));
    EXPECT_FALSE(FetchRecord(kParallel, 8));
    for (uint32_t column : {kCode, kBody, kPage, kAside}) EXPECT_EQ(IndexMark(kParallel, column), 7u) << column;
  }

  std::string input;
  Contents whole;
  TempDir backup;
};

TEST_F(ThreadFailureTest, InterruptionAtEachPoll) { InterruptAtEachPoll(); }
TEST_F(ThreadFailureTest, StopAskedByTheProgressCallback) { StopAskedAtEachProgressCall(); }

TEST_F(ThreadFailureTest, FailedAllocations) { StrikeEach(kFaultAllocation, 3); }
TEST_F(ThreadFailureTest, FailedReadsAndWrites) { StrikeEach(kFaultRead | kFaultWrite, 3); }
TEST_F(ThreadFailureTest, FailedSyncsAndRenames) { StrikeEach(kFaultFlush | kFaultRename, 1); }
TEST_F(ThreadFailureTest, AFullDiskFromEachWriteOn) { StrikeEach(kFaultWrite, 1, kFaultFromThenOn); }

// The body's terms are added while the next batch streams in, so failures strike there too.
struct UnweightedFailureTest : ThreadFailureTest {
  UnweightedFailureTest() : ThreadFailureTest(false) {}
};

TEST_F(UnweightedFailureTest, InterruptionAtEachPoll) { InterruptAtEachPoll(); }
TEST_F(UnweightedFailureTest, StopAskedByTheProgressCallback) { StopAskedAtEachProgressCall(); }
TEST_F(UnweightedFailureTest, FailedAllocations) { StrikeEach(kFaultAllocation, 3); }
TEST_F(UnweightedFailureTest, FailedReadsAndWrites) { StrikeEach(kFaultRead | kFaultWrite, 1); }
TEST_F(UnweightedFailureTest, AFullDiskFromEachWriteOn) { StrikeEach(kFaultWrite, 1, kFaultFromThenOn); }

TEST_F(ThreadFailureTest, AFailedCommitCountsItsBatchOnce) { FailTheFirstCommit(); }
TEST_F(UnweightedFailureTest, AFailedCommitCountsItsBatchOnce) { FailTheFirstCommit(); }
TEST_F(ThreadFailureTest, AStopErrorGivesUpTheBatchInHand) { StopInTheSecondBatch(); }
TEST_F(UnweightedFailureTest, AStopErrorGivesUpTheBatchInHand) { StopInTheSecondBatch(); }

}  // namespace
}  // namespace qmv::test
