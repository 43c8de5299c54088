#include <qmvkernel/editing.h>

#include "fixtures/engine.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

enum : uint32_t { kName = 1, kBody };
constexpr uint32_t kRecords = 3000;  // Enough for "common" to have a list of many blocks.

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

struct KeptObject : ::testing::Test {
  void SetUp() override {
    host::Database& database = engine.Define();
    database.AddColumn("name", "CHAR", 20);
    database.AddColumn("body", "DOCUMENT");
    ASSERT_TRUE(engine.Create());
    ASSERT_EQ(engine.Load(Records(kRecords, "common words")), int32_t{kRecords}) << Z_GetLastError();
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

TEST_F(KeptObject, BlocksGoOnInTheListAsTheCommitLeftIt) {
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
TEST_F(KeptObject, ABlockHandedOutBeforeKeepsWhatItRead) {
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

TEST_F(KeptObject, RecordsGoOnInTheListAsTheCommitLeftIt) {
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

// What the kept descriptor finds of "common" is what a fresh one finds, in this process and in another.
void ExpectFoundAsFresh(ZKS_INDEXDesc* kept, size_t records) {
  const RecordPositions found = FoundNow(kept, "common");
  EXPECT_EQ(found.size(), records);
  EXPECT_TRUE(found == FoundFresh());
  EXPECT_TRUE(InAnotherProcess([&] { return FoundFresh() == found; }));
}

// Maintenance on the descriptor's own thread puts other files in the place of the index's; the descriptor then finds
// what a fresh one finds, and so does an object that it made before.
TEST_F(KeptObject, FollowsFilesPutInPlaceOfItsOwn) {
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

}  // namespace
}  // namespace qmv::test
