#include <atomic>
#include <thread>

#include <qmvkernel/editing.h>

#include "fixtures/engine.h"

namespace qmv::test {
namespace {

enum : uint32_t { kName = 1, kBody };
constexpr int kRounds = 15, kRecordsPerRound = 20;

// Each round loads some records, and gives the first of them a new version.
void LoadAndEdit(const Engine& engine, uint32_t dbId) {
  for (int round = 0; round < kRounds; ++round) {
    std::string input;
    for (int i = 0; i < kRecordsPerRound; ++i) {
      const std::string name = "n" + std::to_string(round * kRecordsPerRound + i);
      input += "<REC>\n<name>=" + name + "\n<body>=common " + name + "\n";
    }
    const std::string path = engine.dir.Write("input" + std::to_string(dbId), input);
    ZKS_LoadDBRec load = {.databaseID = dbId, .dataPath = path.c_str()};
    ASSERT_EQ(ZKF_LoadDBRecords(&load, nullptr, dbId, 0), kRecordsPerRound) << Z_GetLastError();

    uint32_t id = round * (kRecordsPerRound + 1) + 1;
    char text[] = "common changed";
    ZKS_DBColumn body = {.columnId = kBody, .length = sizeof text, .data = text};
    ZKS_UpdateDBRec update = {.databaseID = dbId, .idCount = 1, .ids = &id, .columns = &body};
    ASSERT_EQ(ZKF_UpdateDBRecords(&update, nullptr, dbId, 0), 1) << Z_GetLastError();
  }
}

// A record that the index names is stored, and has the word; or it has been replaced meanwhile.
void SearchAndFetch(uint32_t dbId) {
  const std::vector<uint32_t> hits = IndexedRecords(dbId, kBody)["common"];
  for (size_t i = 0; i < hits.size(); i += 7) {
    if (const std::optional<Fields> record = FetchRecord(dbId, hits[i])) {
      EXPECT_THAT(record->at(kBody), ::testing::StartsWith("common "));
    } else {
      EXPECT_EQ(hits[i] % (kRecordsPerRound + 1), 1u) << Z_GetLastError();
    }
  }
}

TEST(EngineThreads, ReadersSeeWholeBatchesBesideWriters) {
  Engine engine;
  const ZKS_MaintDBOption withCache = {
      .memoryMode = -1, .cacheCapacity = 3, .cacheKeepSeconds = 60, .reuseFreeSpace = 1};
  ASSERT_TRUE(ZKF_SetDBMaintOption(&withCache));
  for (const uint32_t dbId : {1, 2}) {
    host::Database& database = engine.Define(dbId);
    database.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("body", "DOCUMENT");
    ASSERT_TRUE(engine.Create(dbId));
  }
  {
    std::vector<std::jthread> readers, writers;
    for (const uint32_t dbId : {1, 2}) {
      writers.emplace_back(LoadAndEdit, std::cref(engine), dbId);
      readers.emplace_back([dbId](std::stop_token stop) {
        while (!stop.stop_requested()) SearchAndFetch(dbId);
      });
    }
  }
  for (const uint32_t dbId : {1, 2}) {
    EXPECT_EQ(ZKF_CountDBRecords(dbId, nullptr), kRounds * kRecordsPerRound);
    EXPECT_EQ(IndexedRecords(dbId, kBody)["changed"].size(), size_t{kRounds});
  }
}

// A word for each round: letters only, so that it is one term.
std::string RoundWord(int round) {
  std::string word = "round";
  for (; round > 0; round /= 10) word += static_cast<char>('a' + round % 10);
  return word;
}

uint32_t RecordsOf(uint32_t dbId, const std::string& word) {
  const IndexDescPtr index(ZKF_OpenDBIndex(dbId, kBody, nullptr, nullptr, 0));
  ZKS_INDEXInfo info = {};
  const char* key = index ? ZKF_FindDBIndexFirst(index.get(), word.c_str(), kFindExact, &info) : nullptr;
  return key && *key ? info.recordCount : 0;
}

// Readers keep what they read beyond their handles; yet each handle opened after a commit finds it.
TEST(EngineThreads, ReadersFindEveryCommitThatPrecededThem) {
  Engine engine;
  host::Database& database = engine.Define();
  database.AddColumn("name", "CHAR", 20);
  database.AddColumn("body", "DOCUMENT");
  ASSERT_TRUE(engine.Create());
  std::atomic<int> committed = 0;
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < 2; ++r) {
      readers.emplace_back([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const int round = committed.load();
          if (round == 0) continue;
          const uint32_t last = round * kRecordsPerRound;
          const std::optional<Fields> record = FetchRecord(1, last);
          ASSERT_TRUE(record) << Z_GetLastError();
          EXPECT_EQ(record->at(kBody), RoundWord(round));
          EXPECT_EQ(RecordsOf(1, RoundWord(round)), uint32_t{kRecordsPerRound});
        }
      });
    }
    for (int round = 1; round <= kRounds; ++round) {
      std::string input;
      for (int i = 0; i < kRecordsPerRound; ++i) input += "<REC>\n<name>=n\n<body>=" + RoundWord(round) + "\n";
      const std::string path = engine.dir.Write("input", input);
      ZKS_LoadDBRec load = {.databaseID = 1, .dataPath = path.c_str()};
      ASSERT_EQ(ZKF_LoadDBRecords(&load, nullptr, 1, 0), kRecordsPerRound) << Z_GetLastError();
      committed = round;
    }
  }
}

}  // namespace
}  // namespace qmv::test
