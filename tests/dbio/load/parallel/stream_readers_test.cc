// Loads on a thread flow with readers beside them: threads of the loading process, and another process between loads.

#include <thread>

#include "fixtures/other_process.h"
#include "twin_databases.h"

namespace qmv::test {
namespace {

constexpr uint32_t kBatch = 4, kBatchesALoad = 5, kLoads = 3, kReaders = 3;
constexpr uint32_t kRecordsALoad = kBatch * kBatchesALoad;
const std::string kControl = "MAX_COMMIT_NUMBER = " + std::to_string(kBatch) + "\n";

struct ThreadLoadReaders : testing::TestWithParam<bool>, TwinDatabases {
  ThreadLoadReaders() : TwinDatabases(GetParam()) {
    for (uint32_t load = 0; load < kLoads; ++load) {
      inputs.push_back(maker.Records(load * kRecordsALoad + 1, (load + 1) * kRecordsALoad));
      EXPECT_EQ(LoadInto(kSerial, inputs.back(), kControl), int{kRecordsALoad});
    }
    whole = ContentsOf(kSerial);
  }

  // The records up to `last` are as the serial load stored them, and none is above it.
  void ExpectRecordsUpTo(uint32_t last) const {
    const DataDescPtr data = OpenRecords(kParallel);
    ASSERT_TRUE(data);
    EXPECT_EQ(ZKF_GetDBDataMaxID(data.get()), last);
    for (uint32_t id = 1; id <= last; ++id) ASSERT_EQ(FetchRecord(data.get(), id), whole.records[id - 1]) << id;
  }

  // What a reader finds while loads go on: in each index the lists of whole batches, and those batches stored, since
  // records are stored before they are indexed.
  void ExpectWholeBatches() const {
    uint32_t indexed = 0;
    for (uint32_t column : {kCode, kBody, kTags}) {
      const KeyRecords lists = IndexedRecords(kParallel, column);
      uint32_t reached = 0;
      for (const auto& [key, ids] : lists) reached = std::max(reached, ids.back());
      const uint32_t batchEnd = (reached + kBatch - 1) / kBatch * kBatch;
      ASSERT_EQ(lists, UpTo(whole.keys.at(column), batchEnd)) << column;
      indexed = std::max(indexed, batchEnd);
    }
    const DataDescPtr data = OpenRecords(kParallel);
    ASSERT_TRUE(data);
    const uint32_t stored = ZKF_GetDBDataMaxID(data.get());
    ASSERT_EQ(stored % kBatch, 0u);
    ASSERT_LE(indexed, stored);
    if (stored == 0) return;
    ASSERT_EQ(FetchRecord(data.get(), stored), whole.records[stored - 1]);
  }

  // Loads the next input while readers look on.
  [[nodiscard]] bool LoadBesideReaders(uint32_t load) {
    std::atomic<bool> done = false;
    std::vector<std::jthread> readers;
    for (uint32_t r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        while (!done && !testing::Test::HasFatalFailure()) ExpectWholeBatches();
      });
    }
    const int32_t loaded = LoadInto(kParallel, inputs[load], kControl);
    done = true;
    return loaded == int{kRecordsALoad};
  }

  std::vector<std::string> inputs;
  Contents whole;
};

// Threads of the loading process read beside each load. Between loads another process, whose descriptors stay open
// across them, reads what this one loaded.
TEST_P(ThreadLoadReaders, SeeWholeBatchesHereAndInAnotherProcess) {
  Peer reader([&](const Turns& loader) {
    const DataDescPtr kept = OpenRecords(kParallel);
    const IndexDescPtr keptSearch(ZKF_OpenDBIndex(kParallel, kBody, nullptr, nullptr, 0));
    if (!loader.Tell(kept && keptSearch)) return false;
    for (uint32_t load = 1; load <= kLoads; ++load) {
      if (!loader.Hear()) return false;
      for (uint32_t id = 1; id <= load * kRecordsALoad; ++id) (void)ZKF_GetDBDataRecord(kept.get(), id);
      for (const char* key = ZKF_FindDBIndexFirst(keptSearch.get(), "", kFindPattern, nullptr); key && *key;
           key = ZKF_FindDBIndexNext(keptSearch.get(), nullptr)) {
      }
      ExpectRecordsUpTo(load * kRecordsALoad);
      ExpectWholeBatches();
      if (!loader.Tell(!testing::Test::HasFailure())) return false;
    }
    return true;
  });
  ASSERT_TRUE(reader.turns.Hear());
  for (uint32_t load = 0; load < kLoads; ++load) {
    SCOPED_TRACE(load);
    ASSERT_TRUE(LoadBesideReaders(load));
    ASSERT_TRUE(reader.turns.Tell(true) && reader.turns.Hear());
  }
  EXPECT_TRUE(reader.Finished());
  const Contents contents = ContentsOf(kParallel);
  EXPECT_EQ(contents.keys, whole.keys);
  EXPECT_EQ(contents.records, whole.records);
}

INSTANTIATE_TEST_SUITE_P(Flows, ThreadLoadReaders, testing::Bool(),
                         [](const auto& weighted) { return weighted.param ? "weighted" : "unweighted"; });

}  // namespace
}  // namespace qmv::test
