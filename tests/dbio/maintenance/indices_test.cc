#include "library.h"
#include "maintenance/resets.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kBooks = 200;

TEST(Indices, EveryWayOfIndexingGivesTheSamePostings) {
  const Contents expected = LoadedBooks(kBooks);
  ASSERT_EQ(expected.positions.at(kBody).at("common").size(), kBooks / 4 * 3);
  EXPECT_TRUE(Library(kBooks, "MAX_COMMIT_NUMBER = 7").Read() == expected);

  Library library(kBooks, kWithoutIndexing);
  EXPECT_EQ(ZKF_GetDBIndicesStatus(1, kBody, nullptr), 0);
  ASSERT_TRUE(library.CreateIndices({.endID = 52}));
  EXPECT_EQ(IndexMark(1, kBody), 52u);
  ZKS_CreateDBIndex rest = {.databaseID = 1};
  ASSERT_TRUE(ZKF_CreateDBIndices(&rest));
  EXPECT_EQ(uint32_t{rest.endID}, kBooks);
  EXPECT_TRUE(library.Read() == expected);

  // The record at the marks has no value in these columns.
  ASSERT_TRUE(library.RemoveIndices(5, {kBody, kPrice}));
  EXPECT_THAT(IndexedRecords(1, kBody).at("common"), ElementsAre(1, 2, 3));
  EXPECT_EQ(IndexMark(1, kPrice), 4u);
  EXPECT_EQ(IndexMark(1, kTitle), kBooks);
  ASSERT_TRUE(library.CreateIndices({.endID = 5 * kBooks}));
  EXPECT_TRUE(library.Read() == expected);
  EXPECT_EQ(IndexMark(1, kBody), kBooks);

  ASSERT_TRUE(library.RemoveIndices(1));
  EXPECT_EQ(ZKF_GetDBIndicesStatus(1, 0, nullptr), 0);
  ASSERT_TRUE(library.CreateIndices());
  EXPECT_TRUE(library.Read() == expected);
  EXPECT_TRUE(library.Validate()) << Z_GetLastError();
}

TEST(IndicesThread, AFlowGivesTheSamePostings) {
  const Contents expected = LoadedBooks(kBooks);
  Library library(kBooks, kWithoutIndexing);
  const std::unique_ptr<std::remove_pointer_t<HZTFLOW>, Closer<Z_CloseThreadFlow>> flow(Z_CreateThreadFlow(4));
  ASSERT_TRUE(library.CreateIndices({.endID = 52, .threadFlow = flow.get()})) << Z_GetLastError();
  EXPECT_EQ(IndexMark(1, kBody), 52u);
  ASSERT_TRUE(library.CreateIndices({.threadFlow = flow.get()}));
  EXPECT_TRUE(library.Read() == expected);
}

TEST(Indices, CommittedBatchesOutlastAnInterruption) {
  Library library;
  std::string text;
  for (int i = 0; i < 25'000; ++i) text += "<REC>\n<price>=7\n";
  ASSERT_EQ(library.Load(text, kWithoutIndexing), 25'000);

  static std::vector<int32_t> commits;
  commits.clear();
  const auto noteCommit = [](int32_t records, int64_t percent) {
    if (percent == 0) commits.push_back(records);
  };
  library.host.interrupt = [](int) { return commits.size() == 2; };
  EXPECT_FALSE(library.CreateIndices({.progress = noteCommit}));
  EXPECT_THAT(commits, ElementsAre(10'000, 20'000));
  EXPECT_EQ(IndexMark(1, kPrice), 20'000u);
  library.host.interrupt = nullptr;
  ASSERT_TRUE(library.CreateIndices());
  EXPECT_EQ(IndexedRecords(1, kPrice).at("7").size(), 25'000u);
  ASSERT_TRUE(library.RemoveIndices(3));
  EXPECT_THAT(IndexedRecords(1, kPrice).at("7"), ElementsAre(1, 2));
}

TEST(Indices, AnInterruptedRemovalIsMadeGoodByCreatingAgain) {
  Library library(12);
  const Contents expected = library.Read();
  library.host.interrupt = [](int) { return true; };
  ASSERT_FALSE(library.RemoveIndices(5));
  library.host.interrupt = nullptr;
  EXPECT_EQ(IndexMark(1, kBody), 4u);
  ASSERT_TRUE(library.CreateIndices());
  EXPECT_TRUE(library.Read() == expected);
}

TEST(Indices, DeletedRecordsAreIndexedButNotUnderUniqueKeys) {
  Library library(3);
  library.Delete({3});
  ASSERT_TRUE(library.RemoveIndices(0) && library.CreateIndices());
  EXPECT_EQ(IndexedRecords(1, kCode), (KeyRecords{{"b1", {1}}, {"b2", {2}}}));
  EXPECT_EQ(IndexMark(1, kCode), 3u);
  EXPECT_THAT(IndexedRecords(1, kBody).at("common"), ElementsAre(1, 2, 3));
}

TEST(Indices, ALostDocumentCostsOnlyItsColumn) {
  Library library;
  const std::string document = library.dir.Write("document.txt", "alone");
  ASSERT_EQ(library.Load("<REC>\n<price>=7\n<body>=@" + document + "^ALONE\n", kWithoutIndexing), 1);
  ASSERT_TRUE(Z_DeleteFiles(library.dir.path().c_str(), "ZUN_1_5_1_*"));
  ASSERT_TRUE(library.CreateIndices()) << Z_GetLastError();
  EXPECT_EQ(IndexedRecords(1, kPrice), (KeyRecords{{"7", {1}}}));
  EXPECT_THAT(IndexedRecords(1, kBody), IsEmpty());
}

TEST(Indices, AMissingIndexIsReportedAndMadeWithTheGivenFrame) {
  Library library(8);
  uint32_t highestID = 0;
  EXPECT_EQ(ZKF_GetDBIndicesStatus(1, 0, &highestID), 8);
  EXPECT_EQ(highestID, 8u);
  EXPECT_EQ(ZKF_GetDBIndicesStatus(1, 99, nullptr), kIndexStatusFailed);
  ASSERT_TRUE(Z_DeleteFiles(library.dir.path().c_str(), "ZUN_1_5.*"));
  EXPECT_EQ(ZKF_GetDBIndicesStatus(1, kBody, nullptr), kIndexStatusUnusable);

  const ZKS_CreateDBIndexColumn body = {kBody, "POS"};
  ASSERT_TRUE(library.CreateIndices({.columnCount = 1, .columns = &body}));
  EXPECT_GT(ZKF_GetDBIndicesStatus(1, kBody, nullptr), 0);
  EXPECT_EQ(ZKF_DifferDBIndexFrame(1, kBody, "POS"), 0);
}

TEST(Indices, ValidationFindsRemovedRecordsAndOptimisationMendsThem) {
  Library library(20);
  library.Delete({2});
  EXPECT_TRUE(library.Validate());
  library.Delete({6, 7}, RemoveRecords);
  EXPECT_FALSE(library.Validate());
  EXPECT_EQ(Z_GetLastError(), kErrIndexDisagrees);
  EXPECT_EQ(LastErrorPrompt(), "code");
  ASSERT_TRUE(library.Optimize());
  EXPECT_TRUE(library.Validate()) << LastErrorPrompt();
}

TEST(Resets, TheWeightScaleChangesOnlyWithTheLastWeights) {
  Library library(4);
  library.database().weightColumn = kBody;
  ZKS_MaintDBOption options = Engine::DefaultOptions();
  for (const uint32_t scale : {4, 5}) {  // The second is no scale.
    options.weightScale = scale;
    ASSERT_TRUE(ZKF_SetDBMaintOption(&options));
  }
  const auto scaleByte = [&] { return library.dir.Read("ZUN_1.data")[67]; };
  ASSERT_TRUE(library.RemoveIndices(1, {kTitle}));
  EXPECT_EQ(scaleByte(), 0);
  ASSERT_TRUE(library.RemoveIndices(1, {kBody}));
  EXPECT_EQ(scaleByte(), 0x10);
}

TEST(Resets, ADatabaseStartsAfreshUnderItsCallersToken) {
  const std::string frame = ElementFrame(Element("a"));
  Library library(0, "", frame);
  library.StartCache();
  library.database().changeLog = 1;
  library.Add(1, 10);
  library.Delete({3});
  library.dir.Write("ZUN_1.IDX.link", "");
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(ZKF_GetDBMaintDate(1, 1, nullptr, &before));

  Z_SetClock(1'000'000'000);
  const TokenHold hold(TokenHold::Kind::kWriter, 1);
  ASSERT_EQ(ResetDatabase(1), 9) << Z_GetLastError();
  ASSERT_TRUE(ZKF_GetDBMaintDate(1, 0, nullptr, &after));
  EXPECT_GT(after, before);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 0);
  EXPECT_EQ(TrimAscii(library.dir.Read("ZUN_1.LOG")), "<EMPTY>");
  EXPECT_FALSE(library.dir.Has("ZUN_1.IDX.link") || library.dir.Has("ZUN_1_6.IDX"));
  library.Add(5, 5);
  EXPECT_EQ(IndexedRecords(1, kCode), (KeyRecords{{"b5", {1}}}));
  EXPECT_EQ(ZKF_DifferDBIndexFrame(1, kBody, frame.c_str()), 0);
}

}  // namespace
}  // namespace qmv::test
