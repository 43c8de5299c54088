#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <qmvkernel/editing.h>
#include <zunkit/fault.h>

#include "fixtures/engine.h"
#include "fixtures/life.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

enum : uint32_t { kName = 1, kBody };
constexpr uint32_t kRecords = 3000;
constexpr uint32_t kLoads = 3;  // Each commit adds a block to the list of "common".

using RecordPositions = std::map<uint32_t, std::vector<uint16_t>>;

// The words come after a few others, so that records differ in their positions.
std::string Records(uint32_t count, const std::string& words) {
  std::string input;
  for (uint32_t i = 0; i < count; ++i) {
    input += "<REC>\n<name>=n\n<body>=" + std::string("pad pad pad ", 0, 4 * (i % 4)) + words + "\n";
  }
  return input;
}

// At most `blocks` blocks, newest first; fewer at the end of the list.
void ReadBlocks(IDXOBJECT* object, int blocks, RecordPositions& records) {
  for (ZKS_INDEXInvert block = {}; blocks-- > 0 && ZKF_SeekDBIndexInvert(object, 0, &block) > 0;)
    ReadBlockPositions(object, block, records);
}

// At most `atMost` records, ascending, in reads of up to 64.
std::vector<uint32_t> ReadRecords(IDXOBJECT* object, size_t atMost) {
  std::vector<uint32_t> ids;
  uint32_t read[64];
  for (int32_t count = 0; ids.size() < atMost; ids.insert(ids.end(), read, read + count)) {
    count = ZKF_GetDBIndexRecords(object, read, std::min(std::size(read), atMost - ids.size()));
    EXPECT_GE(count, 0) << Z_GetLastError();
    if (count <= 0) break;
  }
  return ids;
}

// The records of up to `steps` reads, or blocks, whatever they gave before one failed.
std::vector<uint32_t> ReadSome(IDXOBJECT* object, int32_t mode, int steps) {
  std::vector<uint32_t> ids;
  uint32_t read[64];
  ZKS_INDEXInvert block = {};
  for (int32_t count = 0; steps-- > 0; ids.insert(ids.end(), read, read + count)) {
    if (mode == kObjectRecords) {
      count = ZKF_GetDBIndexRecords(object, read, std::size(read));
    } else if ((count = ZKF_SeekDBIndexInvert(object, 0, &block)) > 0) {
      RecordPositions records;
      ReadBlockPositions(object, block, records);
      for (const auto& [id, positions] : records) ids.push_back(id);
      count = 0;
      continue;
    }
    if (count <= 0) break;
  }
  return ids;
}

// The key's records and positions as the descriptor finds them now.
RecordPositions FoundNow(ZKS_INDEXDesc* index, const char* key) {
  RecordPositions records;
  const char* found = ZKF_FindDBIndexFirst(index, key, kFindExact, nullptr);
  EXPECT_TRUE(found) << Z_GetLastError();
  if (!found || !*found) return records;
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectBlocks, 0, nullptr));
  ReadBlocks(object.get(), INT32_MAX, records);
  return records;
}

RecordPositions FoundFresh() {
  const IndexDescPtr fresh(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
  EXPECT_TRUE(fresh) << Z_GetLastError();
  return fresh ? FoundNow(fresh.get(), "common") : RecordPositions();
}

// Kept across the commits of its own thread, which the database's token lets pass.
struct ObjectKeptOnItsThread : ::testing::Test {
  void SetUp() override {
    host::Database& database = engine.Define();
    database.AddColumn("name", "CHAR", 20);
    database.AddColumn("body", "DOCUMENT");
    ASSERT_TRUE(engine.Create());
    for (uint32_t load = 0; load < kLoads; ++load) {
      ASSERT_EQ(engine.Load(Records(kRecords / kLoads, "common words")), int32_t{kRecords / kLoads})
          << Z_GetLastError();
    }
    kept.reset(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
    ASSERT_TRUE(kept) << Z_GetLastError();
    ASSERT_STREQ(ZKF_FindDBIndexFirst(kept.get(), "common", kFindExact, nullptr), "common");
  }

  // Takes the records from the middle of the list out, and loads others, which take the space that freed.
  void ChangeTheList() {
    std::vector<uint32_t> ids;
    for (uint32_t id = kRecords / 3; id < kRecords - 5; ++id) ids.push_back(id);
    ZKS_RemoveDBRec remove = {.databaseID = 1, .idCount = static_cast<uint32_t>(ids.size()), .ids = ids.data()};
    ASSERT_GE(ZKF_RemoveDBRecords(&remove, nullptr), 0) << Z_GetLastError();
    ASSERT_EQ(engine.Load(Records(kRecords, "other common")), int32_t{kRecords}) << Z_GetLastError();
  }

  Engine engine;
  IndexDescPtr kept;
};

TEST_F(ObjectKeptOnItsThread, BlocksGoOnInTheListAsTheCommitLeftIt) {
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectBlocks, 0, nullptr));
  RecordPositions before, after;
  ReadBlocks(object.get(), 1, before);
  ASSERT_FALSE(before.empty());
  ChangeTheList();
  ReadBlocks(object.get(), INT32_MAX, after);
  RecordPositions expected = FoundFresh();
  std::erase_if(expected, [&](const auto& record) { return record.first >= before.begin()->first; });
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected);
}

// What a block handed out before holds stays, but positions that were yet to be read are refused. Whole lists lie in
// blocks whose positions are read on demand.
TEST_F(ObjectKeptOnItsThread, ABlockHandedOutBeforeKeepsWhatItRead) {
  const ZKS_OptimizeDB optimize = {.databaseID = 1};
  ASSERT_TRUE(ZKF_OptimizeDB(&optimize)) << Z_GetLastError();
  const RecordPositions before = FoundFresh();
  ASSERT_TRUE(ZKF_FindDBIndexFirst(kept.get(), "common", kFindExact, nullptr));
  std::vector<IndexObjectPtr> objects;
  std::vector<ZKS_INDEXInvert> blocks(2);
  for (const uint32_t positionsOnDemand : {0, 1}) {
    objects.emplace_back(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectBlocks, positionsOnDemand, nullptr));
    ASSERT_GT(ZKF_SeekDBIndexInvert(objects.back().get(), kRecords - 10, &blocks[positionsOnDemand]), 0);
  }
  ASSERT_TRUE(blocks[0].complete);
  ASSERT_FALSE(blocks[1].complete);
  ChangeTheList();
  RecordPositions after;
  ReadBlockPositions(objects[0].get(), blocks[0], after);
  for (const auto& [id, positions] : after) EXPECT_EQ(positions, before.at(id)) << id;
  EXPECT_EQ(ZKF_GetDBIndexAttribs(objects[1].get(), &blocks[1], 0), -1);
  EXPECT_EQ(Z_GetLastError(), kErrAccessCheck);
}

// So it is where another process commits, and the read of the positions is the first to find the postings file
// changed: what it reads there now may be of after, under the block's records of before.
TEST_F(ObjectKeptOnItsThread, ABlockHandedOutBeforeACommitOfAnotherProcessGetsNoPositionsOfAfter) {
  const ZKS_OptimizeDB optimize = {.databaseID = 1};
  ASSERT_TRUE(ZKF_OptimizeDB(&optimize)) << Z_GetLastError();
  ASSERT_TRUE(ZKF_FindDBIndexFirst(kept.get(), "common", kFindExact, nullptr));
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectBlocks, 1, nullptr));
  ZKS_INDEXInvert block = {};
  ASSERT_GT(ZKF_SeekDBIndexInvert(object.get(), kRecords - 10, &block), 0);
  ASSERT_FALSE(block.complete);
  ASSERT_TRUE(InAnotherProcess([&] {
    ChangeTheList();
    return true;
  }));
  Z_SetReadCacheLimit(0);  // What the cache kept of the postings goes.
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
  // Each entry's positions are refused, none given as another record's.
  std::map<int32_t, int> answers;  // By error, 0 for positions given.
  for (const uint32_t* const last = block.entries + block.entryCount; block.entries < last; ++block.entries)
    ++answers[ZKF_GetDBIndexAttribs(object.get(), &block, 0) < 0 ? Z_GetLastError() : 0];
  EXPECT_EQ(answers, (std::map<int32_t, int>{{kErrAccessCheck, block.entryCount}}));
}

// The object of a limit is made and read while another process removes records, which takes them out of the
// feature's list in place, committing before one of the reads: the object gives its list as before the removal or
// after it.
TEST(KeptLimit, AnObjectMadeAndReadAmidACommitOfAnotherProcessGivesItsListAsBeforeOrAfter) {
  constexpr uint32_t kDocuments = 1500;
  constexpr char kFrame[] =
      "SEG;SEN;POS;<Holoindex Structure=ENTIRE><Element><Name>span</Name><Encode>FEATURE"
      "</Encode><Feature><Name>lang</Name><Value>SYMBOL</Value></Feature></Element></Holoindex>";
  Engine engine;
  engine.Define().AddColumn("page", "DOCUMENT");
  ASSERT_TRUE(engine.Create(1, {{1, kFrame}})) << Z_GetLastError();
  std::string input;
  for (uint32_t id = 1; id <= kDocuments; ++id)
    input += "<REC>\n<page FMT=HTML>=<p>a <span lang=" + std::string(id % 3 ? "en" : "fr") + ">w</span></p>\n";
  ASSERT_EQ(engine.Load(input), int32_t{kDocuments}) << Z_GetLastError();
  const std::string saved = engine.temporary.PathOf("saved");
  CopyFolder(engine.dir.path(), saved);
  const auto open = [] { return IndexDescPtr(ZKF_OpenDBIndex(1, 1, nullptr, nullptr, 0)); };
  const auto find = [](ZKS_INDEXDesc* index, ZKS_INDEXLimit& limit) {
    return index && ZKF_FindDBIndexLimit(index, "span", "lang", "en", &limit) > 0;
  };
  // The records of the list, ascending; {0} where the object was not made.
  const auto listed = [](ZKS_INDEXDesc* index, const ZKS_INDEXLimit& limit) {
    const IndexObjectPtr object(ZKF_ObjectDBIndexLimit(index, nullptr, limit.elementRank, limit.featureRank, nullptr));
    std::vector<uint32_t> ids;
    for (ZKS_INDEXInvert block = {}; object && ZKF_SeekDBIndexInvert(object.get(), 0, &block) > 0;) {
      for (uint32_t group = 0, entry = 0; group < block.groupCount; ++group) {
        for (uint32_t left = (block.groups[group] & 255) + 1; left > 0; --left, ++entry)
          ids.push_back((block.groups[group] & ~255u) | (block.entries[entry] & 255));
      }
    }
    std::ranges::sort(ids);
    return object ? ids : std::vector<uint32_t>{0};
  };
  const auto change = [] {
    std::vector<uint32_t> ids;
    for (uint32_t id = 100; id < kDocuments - 100; id += 7) ids.push_back(id);
    ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = static_cast<uint32_t>(ids.size()), .ids = ids.data()};
    return ZKF_RemoveDBRecords(&request, nullptr) == std::ssize(ids);
  };
  ZKS_INDEXLimit limit = {};
  const IndexDescPtr first = open();
  ASSERT_TRUE(find(first.get(), limit));
  const std::vector<uint32_t> before = listed(first.get(), limit);
  ASSERT_TRUE(change());
  const IndexDescPtr last = open();
  ASSERT_TRUE(find(last.get(), limit));
  const std::vector<uint32_t> after = listed(last.get(), limit);
  ASSERT_LT(after.size(), before.size());
  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("committed before read " + std::to_string(nth));
    CopyFolder(saved, engine.dir.path());
    const IndexDescPtr kept = open();
    ASSERT_TRUE(find(kept.get(), limit));
    Z_SetReadCacheLimit(0);
    Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
    Peer writer([&](const Turns& turns) { return turns.Hear() && change() && turns.Tell(true); });
    Z_SetFaultPause(WaitForTurn, &writer.turns);
    Z_ArmFault(kFaultRead, nth, kFaultPause);
    const std::vector<uint32_t> ids = listed(kept.get(), limit);
    if (!Z_DisarmFault()) break;
    EXPECT_TRUE(writer.Finished());
    EXPECT_TRUE(ids == before || ids == after) << ids.size() << " " << Z_GetLastError();
  }
  EXPECT_GT(nth, 2u);
}

// A step that fails hands out nothing, so the next block after the change still goes on below the last one given.
TEST_F(ObjectKeptOnItsThread, BlocksGoOnBelowTheLastGivenAfterAFailedStep) {
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectBlocks, 0, nullptr));
  RecordPositions before, after;
  ReadBlocks(object.get(), 1, before);
  ASSERT_FALSE(before.empty());
  ZKS_INDEXInvert block = {};
  Z_ArmFault(kFaultRead, 1, kFaultOnce);
  EXPECT_EQ(ZKF_SeekDBIndexInvert(object.get(), 0, &block), -1);
  ASSERT_TRUE(Z_DisarmFault());
  ChangeTheList();
  ReadBlocks(object.get(), INT32_MAX, after);
  ASSERT_FALSE(after.empty());
  EXPECT_LT(after.rbegin()->first, before.begin()->first);
}

// A read that fails as the object goes on after a change hands out nothing; the next call goes on from the same record.
// The first reads after the change are those of finding the list again and of its first block.
TEST_F(ObjectKeptOnItsThread, GoesOnFromTheSameRecordAfterAFailedRead) {
  constexpr uint64_t kReadsFailed = 12;
  for (const int32_t mode : {kObjectRecords, kObjectBlocks}) {
    for (uint64_t nth = 1; nth <= kReadsFailed; ++nth) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", read " + std::to_string(nth));
      ASSERT_TRUE(ZKF_FindDBIndexFirst(kept.get(), "common", kFindExact, nullptr)) << Z_GetLastError();
      const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, mode, 0, nullptr));
      std::vector<uint32_t> given = ReadSome(object.get(), mode, 1);
      ASSERT_EQ(engine.Load(Records(1, "common")), 1) << Z_GetLastError();
      Z_ArmFault(kFaultRead, nth, kFaultOnce);
      const std::vector<uint32_t> step = ReadSome(object.get(), mode, 1);
      const bool struck = Z_DisarmFault();
      given.insert(given.end(), step.begin(), step.end());
      const std::vector<uint32_t> rest = ReadSome(object.get(), mode, INT32_MAX);
      given.insert(given.end(), rest.begin(), rest.end());
      std::vector<uint32_t> expected;
      for (const auto& [id, positions] : FoundFresh()) expected.push_back(id);
      if (mode == kObjectBlocks) {  // Newest first, from below the newest block when the object was made.
        std::ranges::sort(given);
        expected.pop_back();
      }
      ASSERT_TRUE(given == expected) << given.size() << " records given of " << expected.size();
      if (!struck) break;
    }
  }
}

// A list kept in the key's entry is the object's own copy: the object gives it as it was when made.
TEST_F(ObjectKeptOnItsThread, ShortListStaysAsWhenMade) {
  ASSERT_EQ(engine.Load(Records(1, "rare")), 1) << Z_GetLastError();
  ASSERT_STREQ(ZKF_FindDBIndexFirst(kept.get(), "rare", kFindExact, nullptr), "rare");
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, nullptr));
  ASSERT_EQ(engine.Load(Records(2, "rare")), 2) << Z_GetLastError();
  EXPECT_EQ(ReadRecords(object.get(), SIZE_MAX), std::vector<uint32_t>{kRecords + 1});
}

TEST_F(ObjectKeptOnItsThread, RecordsGoOnInTheListAsTheCommitLeftIt) {
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, nullptr));
  const std::vector<uint32_t> before = ReadRecords(object.get(), 10);
  ChangeTheList();
  const std::vector<uint32_t> after = ReadRecords(object.get(), SIZE_MAX);
  std::vector<uint32_t> expected;
  for (const auto& [id, positions] : FoundFresh()) {
    if (id > before.back()) expected.push_back(id);
  }
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected);
}

// Another thread's writer waits for the token of the descriptor that the object was made from: until it is closed,
// the object reads on in the list as it was.
TEST_F(ObjectKeptOnItsThread, KeepsAnotherThreadsCommitOut) {
  std::vector<uint32_t> expected;
  for (const auto& [id, positions] : FoundFresh()) expected.push_back(id);
  IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, nullptr));
  std::vector<uint32_t> read = ReadRecords(object.get(), 10);
  std::atomic<bool> changing = false;
  std::jthread writer([&] {
    changing = true;
    ChangeTheList();
  });
  while (!changing) std::this_thread::yield();
  const std::vector<uint32_t> rest = ReadRecords(object.get(), SIZE_MAX);
  read.insert(read.end(), rest.begin(), rest.end());
  EXPECT_TRUE(read == expected);
  object.reset();
  kept.reset();
  writer.join();
  EXPECT_EQ(FoundFresh().size(), kRecords * 2 - (kRecords - 5 - kRecords / 3));
}

// What the kept descriptor finds of "common" is what a fresh one finds, in this process and in another.
void ExpectFoundAsFresh(ZKS_INDEXDesc* kept, size_t records) {
  const RecordPositions found = FoundNow(kept, "common");
  EXPECT_EQ(found.size(), records);
  EXPECT_TRUE(found == FoundFresh());
  EXPECT_TRUE(InAnotherProcess([&] { return FoundFresh() == found; }));
}

// Maintenance on the descriptor's own thread puts other files in the place of the index's; the descriptor then finds
// what a fresh one finds, and so does an object that it made before.
TEST_F(ObjectKeptOnItsThread, FollowsFilesPutInPlaceOfItsOwn) {
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, nullptr));
  const std::vector<uint32_t> before = ReadRecords(object.get(), 10);
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; id <= kRecords; id += 2) ids.push_back(id);
  ZKS_DeleteDBRec remove = {.databaseID = 1, .idCount = static_cast<uint32_t>(ids.size()), .ids = ids.data()};
  ASSERT_GE(ZKF_DeleteDBRecords(&remove, 0, 0, nullptr), 0) << Z_GetLastError();
  const ZKS_OptimizeDB optimize = {.databaseID = 1};
  ASSERT_TRUE(ZKF_OptimizeDB(&optimize)) << Z_GetLastError();
  ExpectFoundAsFresh(kept.get(), kRecords / 2);
  const std::vector<uint32_t> after = ReadRecords(object.get(), SIZE_MAX);
  ASSERT_FALSE(after.empty());
  EXPECT_GT(after.front(), before.back());
  EXPECT_EQ(after.size(), std::ranges::count_if(FoundFresh(), [&](const auto& r) { return r.first > before.back(); }));

  const ZKS_RemoveDBIndex empty = {.databaseID = 1, .startID = 1};
  ASSERT_TRUE(ZKF_RemoveDBIndices(&empty)) << Z_GetLastError();
  ExpectFoundAsFresh(kept.get(), 0);
  ZKS_CreateDBIndex fill = {.databaseID = 1};
  ASSERT_TRUE(ZKF_CreateDBIndices(&fill)) << Z_GetLastError();
  ExpectFoundAsFresh(kept.get(), kRecords / 2);
}

// A host that names its folders relative to its working folder, and changes that folder while it keeps a search open:
// the search takes the files put in the place of its own where its own lay.
TEST(KeptSearch, FollowsFilesPutInPlaceOfItsOwnWhereTheyWereOpened) {
  Engine engine;
  const std::filesystem::path folder = (std::filesystem::path(engine.dir.path()) / "").lexically_normal().parent_path();
  const std::filesystem::path home = std::filesystem::current_path();
  const ScopeExit goHome([&] { std::filesystem::current_path(home); });
  std::filesystem::current_path(folder.parent_path());
  host::Database& database = engine.Define();
  std::snprintf(database.dict.dataPath, sizeof database.dict.dataPath, "%s", folder.filename().c_str());
  database.AddColumn("name", "CHAR", 20);
  database.AddColumn("body", "DOCUMENT");
  ASSERT_TRUE(engine.Create());
  ASSERT_EQ(engine.Load(Records(10, "common words")), 10) << Z_GetLastError();
  const IndexDescPtr kept(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
  ASSERT_TRUE(kept) << Z_GetLastError();
  ASSERT_EQ(FoundNow(kept.get(), "common").size(), 10U);

  uint32_t ids[] = {2, 4, 6};
  ZKS_DeleteDBRec deletion = {.databaseID = 1, .idCount = std::size(ids), .ids = ids};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 0, 0, nullptr), 3) << Z_GetLastError();
  const ZKS_OptimizeDB optimize = {.databaseID = 1};
  ASSERT_TRUE(ZKF_OptimizeDB(&optimize)) << Z_GetLastError();
  const RecordPositions fresh = FoundFresh();
  ASSERT_EQ(fresh.size(), 7U);

  const TempDir elsewhere;  // Where the host's relative names lead nowhere.
  std::filesystem::current_path(elsewhere.path());
  EXPECT_TRUE(FoundNow(kept.get(), "common") == fresh);
}

}  // namespace
}  // namespace qmv::test
