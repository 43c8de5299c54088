// Loads and indexing on a thread flow killed at each of their writes in turn, and read by the process that survives.

#include <zunkit/fault.h>

#include <set>

#include "fixtures/other_process.h"
#include "kit/ascii.h"
#include "twin_databases.h"

namespace qmv::test {
namespace {

constexpr uint32_t kEarlierRecords = 4, kRecords = 6;
constexpr std::string_view kThreeBatches = "MAX_COMMIT_NUMBER = 2\n";

std::vector<int32_t> committedTotals;
int64_t progressCallsToLive = 0;  // The process ends at the call that takes this to 0.
constexpr uint32_t kNoWrite = 0;  // Kinds of operation at which no fault strikes.

void NoteCommit(int32_t count, int64_t percent) {
  if (--progressCallsToLive == 0) _exit(kFaultExitStatus);
  if (count != kProgressLabel && percent == 0) committedTotals.push_back(count);
}

// `call` as a child of this process makes it: on a flow of its own, since the flow's threads stay with the parent.
// The parent's cached index handles are closed first, so that the two share none.
std::function<bool()> OnItsOwnFlow(TwinDatabases& twins, const std::function<bool()>& call) {
  ZKF_AuditDBMaint();
  return [&twins, call] {
    (void)twins.flow.release();
    twins.flow.reset(Z_CreateThreadFlow(kFlowStages));
    return call();
  };
}

// Unweighted, a flow may leave the body's terms to add while the next batch streams in. A database that keeps a change
// log has no mirror map.
struct Setting {
  bool weighted;
  bool logged;
};

struct KilledFlowLoad : testing::TestWithParam<Setting>, TwinDatabases {
  KilledFlowLoad() : TwinDatabases(GetParam().weighted) {
    host.databases.at(kParallel).dict.changeLog = GetParam().logged;
    const std::string earlier = maker.Records(1, kEarlierRecords);
    input = maker.Records(kEarlierRecords + 1, kEarlierRecords + 3) + "<REC>ID=99\n<DAY>=no date\n" +
            maker.Records(kEarlierRecords + 4, kEarlierRecords + kRecords);
    EXPECT_EQ(LoadInto(kSerial, earlier) + LoadInto(kSerial, input), int{kEarlierRecords + kRecords});
    whole = ContentsOf(kSerial);
    EXPECT_EQ(LoadInto(kParallel, earlier), int{kEarlierRecords});
    std::filesystem::copy(dir.path(), backup.path());

    // Run whole once, for the batches it commits and the files it writes.
    committedTotals = {};
    EXPECT_EQ(LoadAgain(), int{kRecords});
    boundaries = {kEarlierRecords};
    for (const int32_t total : committedTotals) boundaries.push_back(kEarlierRecords + total);
    EXPECT_EQ(boundaries.back(), kEarlierRecords + kRecords);
    errorFile = report.errorFile;
    idFile = report.loadedIDFile;
    errorLines = ReadFile(errorFile);
    listedIDs = LoadedIDs();
  }

  int32_t LoadAgain() {
    std::filesystem::remove_all(dir.path());
    std::filesystem::copy(backup.path(), dir.path());
    return LoadInto(kParallel, input, kThreeBatches, {.isMirror = 1, .listsLoadedIDs = 1, .progress = NoteCommit});
  }

  // Whether a child that loads is killed at its n-th write of `kinds`, or at its report of progress that takes
  // `reportsToLive` to 0; false when the load runs through.
  bool KilledLoading(uint64_t nth, uint32_t kinds, int64_t reportsToLive = 0) {
    std::filesystem::remove(errorFile);
    std::filesystem::remove(idFile);
    const auto load = [&] {
      progressCallsToLive = reportsToLive;
      return LoadAgain() == int{kRecords};
    };
    return KilledAtWrite(nth, OnItsOwnFlow(*this, load), kinds);
  }

  // The records past the earlier ones that are there; each must be as the whole load stored it. A batch that the
  // data file's header had taken serials for when the kill came gives them up for good, so a later load may number
  // its records above the whole load's.
  uint32_t StoredRecords(bool serialsMayRise = false) {
    uint32_t last = kEarlierRecords;
    for (uint32_t lastSerial = 0; last < kEarlierRecords + kRecords; ++last) {
      std::optional<Fields> record = FetchRecord(kParallel, last + 1);
      if (!record) break;
      Fields expected = *whole.records[last];
      if (serialsMayRise) {
        const uint32_t serial = std::stoul(record->at(kSerialNumber));
        EXPECT_GE(serial, std::stoul(expected.at(kSerialNumber)));
        EXPECT_GT(serial, std::exchange(lastSerial, serial));
        record->erase(kSerialNumber);
        expected.erase(kSerialNumber);
      }
      EXPECT_EQ(record, expected) << last + 1;
    }
    for (uint32_t id = last + 1; id <= kEarlierRecords + kRecords; ++id) EXPECT_FALSE(FetchRecord(kParallel, id)) << id;
    return last;
  }

  // Until it is made again, an index lists each key as the whole load left it up to a batch that was stored, or is
  // refused.
  void ExpectListsOfStoredBatches(uint32_t stored) {
    for (uint32_t column = kCode; column <= kLastColumn; ++column) {
      const std::optional<KeyRecords> lists = ListsAsRead(kParallel, column);
      if (!lists) continue;
      for (const auto& [key, ids] : *lists) {
        const auto found = whole.keys.at(column).find(key);
        ASSERT_NE(found, whole.keys.at(column).end()) << column << " " << key;
        const bool ofABatch = std::ranges::any_of(
            boundaries, [&](uint32_t last) { return last <= stored && UpTo({*found}, last)[key] == ids; });
        EXPECT_TRUE(ofABatch) << column << " " << key << ": " << testing::PrintToString(ids);
      }
    }
  }

  // The rejections are those of the records read so far, and every stored record is listed, in the order stored;
  // only the batch under way may be listed and not stored.
  void ExpectReportFiles(uint32_t stored) {
    EXPECT_TRUE(errorLines.starts_with(ReadFile(errorFile)));
    ASSERT_EQ(ReadFile(idFile).size() % sizeof(uint32_t), 0u);
    const std::vector<uint32_t> ids = LoadedIDsIn(idFile);
    ASSERT_LE(ids.size(), listedIDs.size());
    EXPECT_TRUE(std::equal(ids.begin(), ids.end(), listedIDs.begin()));
    const auto listedUpTo =
        static_cast<uint32_t>(kEarlierRecords + std::ranges::count_if(ids, [](uint32_t id) { return id != 0; }));
    EXPECT_GE(listedUpTo, stored);
    const auto nextBatch = std::ranges::upper_bound(boundaries, stored);
    EXPECT_LE(listedUpTo, nextBatch == boundaries.end() ? stored : *nextBatch);
  }

  // The records that the change log tells of, in its order.
  std::vector<uint32_t> LoggedRecords() const {
    std::vector<uint32_t> ids;
    std::istringstream lines(dir.Read("ZUN_" + std::to_string(kParallel) + ".LOG"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && std::ranges::all_of(line, IsAsciiDigit)) ids.push_back(std::stoul(line));
    }
    return ids;
  }

  // The log tells of stored records alone, each once and in order, and of every record from `toldFrom` to `toldTo`.
  void ExpectLogOf(uint32_t toldFrom, uint32_t toldTo, uint32_t stored) const {
    const std::vector<uint32_t> ids = LoggedRecords();
    EXPECT_TRUE(std::ranges::is_sorted(ids) && std::ranges::adjacent_find(ids) == ids.end())
        << testing::PrintToString(ids);
    for (uint32_t id = toldFrom; id <= toldTo; ++id) EXPECT_THAT(ids, testing::Contains(id));
    EXPECT_TRUE(ids.empty() || ids.back() <= stored) << ids.back();
  }

  // After a kill the log tells of whole batches, all but the last stored one at least: a kill between a commit and
  // its note leaves that untold.
  void ExpectLogAfterKill(uint32_t stored) const {
    if (!GetParam().logged) return;
    const auto lastBatch = std::ranges::lower_bound(boundaries, stored);
    ExpectLogOf(1, lastBatch == boundaries.begin() ? stored : *std::prev(lastBatch), stored);
    EXPECT_THAT(boundaries, testing::Contains(LoggedRecords().size()));
  }

  // Each index lists the records up to `stored` as the whole load did, and its mark is there. Of the serials, which
  // may rise, only the records are compared.
  void ExpectIndexesUpTo(uint32_t stored, bool serialsMayRise = false) {
    const auto recordsOf = [](const KeyRecords& keys) {
      std::vector<uint32_t> ids;
      for (const auto& [key, listed] : keys) ids.insert(ids.end(), listed.begin(), listed.end());
      std::ranges::sort(ids);
      return ids;
    };
    for (uint32_t column = kCode; column <= kLastColumn; ++column) {
      const KeyRecords indexed = IndexedRecords(kParallel, column), expected = UpTo(whole.keys.at(column), stored);
      if (serialsMayRise && column == kSerialNumber) {
        EXPECT_EQ(recordsOf(indexed), recordsOf(expected));
      } else {
        EXPECT_EQ(indexed, expected) << column;
      }
      EXPECT_EQ(IndexMark(kParallel, column), stored) << column;
    }
  }

  // Wherever the load was killed, each batch is stored whole or not at all, an index that was being written is read
  // as before a batch or after it, the report's files tell what was read, and once the indexes are made again the
  // next load takes up what the killed one left. Returns the records that the killed load left.
  uint32_t ExpectWholeBatchesAfterKill() {
    const uint32_t stored = StoredRecords();
    if (std::ranges::find(boundaries, stored) == boundaries.end()) {
      ADD_FAILURE() << "a batch is stored in part: " << stored;
      return stored;
    }
    ExpectListsOfStoredBatches(stored);
    ExpectReportFiles(stored);
    ExpectLogAfterKill(stored);
    MakeIndexesAgain(kParallel);
    ExpectIndexesUpTo(stored);

    // A record whose batch was stored but not yet mapped is refused by its unique key instead.
    EXPECT_EQ(LoadInto(kParallel, input, kThreeBatches, {.isMirror = 1}),
              static_cast<int32_t>(kEarlierRecords + kRecords - stored));
    EXPECT_EQ(report.errorCode, 0u);
    EXPECT_EQ(StoredRecords(true), kEarlierRecords + kRecords);
    if (GetParam().logged) ExpectLogOf(stored + 1, kEarlierRecords + kRecords, kEarlierRecords + kRecords);
    ExpectIndexesUpTo(kEarlierRecords + kRecords, true);
    return stored;
  }

  std::string input, errorFile, idFile, errorLines;
  std::vector<uint32_t> boundaries, listedIDs;
  Contents whole;
  TempDir backup;
};

TEST_P(KilledFlowLoad, LeavesWholeBatchesThatTheNextLoadGoesOnFrom) {
  std::set<uint32_t> storedAfterKills;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    if (!KilledLoading(nth, kFaultWrite | kFaultRename)) break;
    storedAfterKills.insert(ExpectWholeBatchesAfterKill());
    if (HasFailure()) return;
  }
  // Kills struck before the first commit, between every two, and after the last.
  EXPECT_THAT(storedAfterKills, testing::ElementsAreArray(boundaries));
}

// The same for kills at each report of progress, which come as a batch is committed: before, while and after the
// workers parse, add and save its terms, at moments when no write is due.
TEST_P(KilledFlowLoad, MidUpdateLeavesWholeBatchesThatTheNextLoadGoesOnFrom) {
  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed at progress report " + std::to_string(nth));
    if (!KilledLoading(1, kNoWrite, static_cast<int64_t>(nth))) break;
    (void)ExpectWholeBatchesAfterKill();
    if (HasFailure()) return;
  }
  EXPECT_GT(nth, boundaries.size() * 2);
}

INSTANTIATE_TEST_SUITE_P(Flows, KilledFlowLoad,
                         testing::Values(Setting{false, false}, Setting{true, false}, Setting{true, true}),
                         [](const auto& setting) {
                           return std::string(setting.param.weighted ? "weighted" : "unweighted") +
                                  (setting.param.logged ? "Logged" : "");
                         });

// Records stored without their indexes, to be indexed on a flow.
struct KilledFlowIndexing : testing::Test, TwinDatabases {
  KilledFlowIndexing() {
    const std::string records = maker.Records(1, kEarlierRecords + kRecords);
    EXPECT_EQ(LoadInto(kSerial, records), int{kEarlierRecords + kRecords});
    whole = ContentsOf(kSerial);
    EXPECT_EQ(LoadInto(kParallel, records, "SYNC_CREATE_INDEX = 0\n"), int{kEarlierRecords + kRecords});
    std::filesystem::copy(dir.path(), backup.path());
  }

  Contents whole;
  TempDir backup;
};

// The same for the indexing of stored records on a flow. Until an index is made again, each of its keys lists a first
// part of its records, or the index is refused; once made, it lists them all, and loads go on.
TEST_F(KilledFlowIndexing, LeavesListsThatARebuildMakesWhole) {
  const auto indexAll = [&] {
    std::filesystem::remove_all(dir.path());
    std::filesystem::copy(backup.path(), dir.path());
    ZKS_CreateDBIndex request = {.databaseID = kParallel, .threadFlow = flow.get()};
    return ZKF_CreateDBIndices(&request) != 0;
  };
  ASSERT_TRUE(indexAll());
  EXPECT_EQ(ContentsOf(kParallel).keys, whole.keys);
  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    if (!KilledAtWrite(nth, OnItsOwnFlow(*this, indexAll))) break;
    for (uint32_t id = 1; id <= kEarlierRecords + kRecords; ++id)
      ASSERT_EQ(FetchRecord(kParallel, id), whole.records[id - 1]) << id;
    for (uint32_t column = kCode; column <= kLastColumn; ++column) {
      const std::optional<KeyRecords> lists = ListsAsRead(kParallel, column);
      for (const auto& [key, ids] : lists.value_or(KeyRecords())) {
        const auto found = whole.keys.at(column).find(key);
        ASSERT_NE(found, whole.keys.at(column).end()) << column << " " << key;
        const std::vector<uint32_t>& all = found->second;
        EXPECT_TRUE(ids.size() <= all.size() && std::equal(ids.begin(), ids.end(), all.begin())) << column << key;
      }
    }
    MakeIndexesAgain(kParallel);
    EXPECT_EQ(ContentsOf(kParallel).keys, whole.keys);
    EXPECT_EQ(LoadInto(kParallel, maker.Records(kEarlierRecords + kRecords + 1, kEarlierRecords + kRecords + 2)), 2);
    if (HasFailure()) return;
  }
  EXPECT_GT(nth, 20u);
}

}  // namespace
}  // namespace qmv::test
