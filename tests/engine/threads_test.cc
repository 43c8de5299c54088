#include <atomic>
#include <set>
#include <thread>

#include <qmvkernel/editing.h>
#include <zunkit/fault.h>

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

// A word of letters alone for each number, so that it is one term: "k" followed by the number in base 26, then the tag.
std::string NumberWord(int number, char tag) {
  std::string word = "k";
  for (int rest = number; rest > 0 || word.size() == 1; rest /= 26) word += static_cast<char>('a' + rest % 26);
  return word + tag;
}

constexpr int kWords = 3000;  // Enough for the key tree to have inner pages, which a load then splits.

std::string TaggedWords(char tag) {
  std::string input;
  for (int i = 0; i < kWords; ++i) input += "<REC>\n<name>=n\n<body>=" + NumberWord(i, tag) + "\n";
  return input;
}

int CountFound(ZKS_INDEXDesc* index, char tag) {
  int found = 0;
  for (int i = 0; i < kWords; ++i) {
    ZKS_INDEXInfo info = {};
    const char* key = ZKF_FindDBIndexFirst(index, NumberWord(i, tag).c_str(), kFindExact, &info);
    found += key && *key && info.recordCount == 1;
  }
  return found;
}

struct KeptDescriptor : ::testing::Test {
  void SetUp() override {
    host::Database& database = engine.Define();
    database.AddColumn("name", "CHAR", 20);
    database.AddColumn("body", "DOCUMENT");
    ASSERT_TRUE(engine.Create());
    ASSERT_EQ(engine.Load(TaggedWords('a')), kWords) << Z_GetLastError();
    kept.reset(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
    ASSERT_TRUE(kept) << Z_GetLastError();
  }

  Engine engine;
  IndexDescPtr kept;
};

// Its thread's writer passes the descriptor's token; the descriptor then answers as the commit left the index, with
// none of its pages from before mixed with those from after, and what it handed out before goes on reading.
TEST_F(KeptDescriptor, FollowsACommitOfItsOwnThread) {
  ZKS_INDEXInfo info = {};
  ASSERT_STREQ(ZKF_FindDBIndexFirst(kept.get(), NumberWord(0, 'a').c_str(), kFindExact, &info),
               NumberWord(0, 'a').c_str());
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, nullptr));
  ASSERT_TRUE(object) << Z_GetLastError();
  std::vector<std::string> walked = {ZKF_FindDBIndexFirst(kept.get(), "k%", kFindPattern, nullptr)};
  for (int i = 0; i < kWords / 2; ++i) walked.emplace_back(ZKF_FindDBIndexNext(kept.get(), nullptr));

  ASSERT_EQ(engine.Load(TaggedWords('b')), kWords) << Z_GetLastError();
  std::set<std::string> words;
  for (int i = 0; i < kWords; ++i) words.insert({NumberWord(i, 'a'), NumberWord(i, 'b')});
  std::vector<std::string> expected = walked;
  expected.insert(expected.end(), words.upper_bound(walked.back()), words.end());
  for (const char* key; (key = ZKF_FindDBIndexNext(kept.get(), nullptr)) && *key;) walked.emplace_back(key);
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(CountFound(kept.get(), 'a'), kWords);
  EXPECT_EQ(CountFound(kept.get(), 'b'), kWords);
  EXPECT_EQ(kept->highestRecordID, uint32_t{kWords} * 2);
  uint32_t ids[4];
  EXPECT_EQ(ZKF_GetDBIndexRecords(object.get(), ids, std::size(ids)), 1);
  EXPECT_EQ(ids[0], 1u);
}

// Another thread's writer waits for the descriptor's token: until it is closed, the descriptor finds what it found at
// its opening.
TEST_F(KeptDescriptor, KeepsAnotherThreadsCommitOutUntilClosed) {
  std::atomic<bool> loading = false;
  std::jthread writer([&] {
    loading = true;
    EXPECT_EQ(engine.Load(TaggedWords('b')), kWords) << Z_GetLastError();
  });
  while (!loading) std::this_thread::yield();
  EXPECT_EQ(CountFound(kept.get(), 'a'), kWords);
  EXPECT_EQ(CountFound(kept.get(), 'b'), 0);
  EXPECT_EQ(kept->highestRecordID, uint32_t{kWords});
  kept.reset();
  writer.join();
  const IndexDescPtr fresh(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
  EXPECT_EQ(CountFound(fresh.get(), 'b'), kWords);
}

// An allocation that fails while the descriptor follows a commit fails that call alone: the next one reads the index
// again, whatever the failure left half read.
TEST_F(KeptDescriptor, FollowsACommitAgainAfterAFailedAllocation) {
  ASSERT_TRUE(ZKF_FindDBIndexFirst(kept.get(), NumberWord(0, 'a').c_str(), kFindExact, nullptr));
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const std::string word = NumberWord(nth, 'c');
    ASSERT_EQ(engine.Load("<REC>\n<name>=n\n<body>=" + word + "\n"), 1) << Z_GetLastError();
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    (void)ZKF_FindDBIndexFirst(kept.get(), word.c_str(), kFindExact, nullptr);
    if (!Z_DisarmFault()) break;
    ZKS_INDEXInfo info = {};
    ASSERT_STREQ(ZKF_FindDBIndexFirst(kept.get(), word.c_str(), kFindExact, &info), word.c_str()) << Z_GetLastError();
    ASSERT_EQ(info.recordCount, 1u);
    ASSERT_EQ(CountFound(kept.get(), 'a'), kWords);
  }
}

}  // namespace
}  // namespace qmv::test
