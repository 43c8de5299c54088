// What a commit leaves behind when it fails, and what can be made of that.

#include <qmvkernel/editing.h>
#include <zunkit/fault.h>

#include <random>
#include <set>

#include "fixtures/engine.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Column IDs, in the order in which Shelf adds the columns.
enum : uint32_t { kName = 1, kTitle, kBody };
constexpr int32_t kRecords = 6;
constexpr const char* kThreeBatches = "MAX_COMMIT_NUMBER = 2";

// Each record has terms enough for a merge to poll the host several times.
struct Shelf : Engine {
  explicit Shelf(const char* frame = "") {
    database.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("title", "PHRASE");
    database.AddColumn("body", "DOCUMENT");
    EXPECT_TRUE(Create(1, {{kBody, frame}}));
  }

  static std::string Records(int first = 1) {
    std::string text;
    for (int i = first; i <= kRecords; ++i) {
      text += "<REC>ID=" + std::to_string(i) + "\n<name>=n" + std::to_string(i) + "\n<title>=same\n<body>=";
      // Record 1 takes every second number, record 2 every third and record 3 every one, so lists
      // overlap in part: w2 is in records 1 and 3 but not 2, w6 in all three.
      for (int word = 0; word < 150; ++word) text += "w" + std::to_string(word * (1 + i % 3)) + " ";
      text += "\n";
    }
    return text;
  }

  // Indexes the records that are stored, and loads the others.
  void TakeUp() {
    ZKS_CreateDBIndex request = {.databaseID = 1};
    ASSERT_TRUE(ZKF_CreateDBIndices(&request)) << Z_GetLastError();
    // If 4 records are stored, this loads 5 and 6; after a load that stored all of them, nothing
    // is left to load.
    const int32_t stored = ZKF_CountDBRecords(1, nullptr);
    if (stored < kRecords) {
      ASSERT_EQ(Load(Records(stored + 1)), kRecords - stored) << Z_GetLastError();
    }
  }

  static auto Contents() {
    return std::tuple(IndexedRecords(1, kName), IndexedPositions(1, kTitle), IndexedPositions(1, kBody));
  }

  // What an uninterrupted load gives. Its Shelf is gone on return, so another may then be built
  // for the same database.
  static auto WholeContents(const char* frame = "") {
    Shelf shelf(frame);
    EXPECT_EQ(shelf.Load(Records()), kRecords);
    return Contents();
  }

  // Initialised before the constructor's body, which adds the columns to it.
  host::Database& database = Define();
};

TEST(Commit, AHalfMergedBatchIsCompletedByIndexingAgain) {
  for (const char* frame : {"", "POS"}) {
    const auto expected = Shelf::WholeContents(frame);
    for (int stopAt = 1;; ++stopAt) {
      SCOPED_TRACE(std::string(frame) + " poll " + std::to_string(stopAt));
      Shelf shelf(frame);
      int polls = 0;
      // Each round stops the load one poll later, until a load ends before that poll is reached.
      shelf.host.interrupt = [&](int) { return ++polls == stopAt; };
      const int32_t loaded = std::max(shelf.Load(Shelf::Records(), kThreeBatches), 0);
      shelf.host.interrupt = nullptr;
      if (polls < stopAt) break;
      // A batch that was only partly merged must not raise the mark, since its records still have
      // to be indexed by TakeUp.
      ASSERT_EQ(IndexMark(1, kBody), static_cast<uint32_t>(loaded));
      shelf.TakeUp();
      ASSERT_TRUE(Shelf::Contents() == expected);
    }
  }
}

TEST(Commit, AFailedWriteOfTheLogOrTheMapIsReported) {
  for (const bool isMirror : {false, true}) {
    bool keptItsCount = false;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      Shelf shelf;
      shelf.database.dict.changeLog = !isMirror;
      const std::string input = "<REC>ID=5\n<name>=a\n";
      Z_ArmFault(kFaultWrite, nth, kFaultOnce);
      const int32_t loaded = shelf.Load(input, "", {.isMirror = isMirror});
      if (!Z_DisarmFault()) break;
      // Marks that at least one failed write came once the record was loaded: the count stays 1
      // and the error is still reported. Without this check the loop might never have reached such
      // a write.
      keptItsCount |= loaded == 1 && shelf.report.errorCode != 0;
      // Only loads that claim full success go further. They must have left a complete log, or a
      // map in which document number 5 is known, so that the same input neither loads nor fails
      // anything.
      if (loaded != 1 || shelf.report.errorCode != 0) continue;
      if (isMirror) {
        EXPECT_EQ(shelf.Load(input, "", {.isMirror = 1}) + shelf.report.failedCount, 0u);
      } else {
        EXPECT_EQ(shelf.dir.Read("ZUN_1.LOG"), "<INSERT>\n1\n");
      }
    }
    EXPECT_TRUE(keptItsCount);
  }
}

TEST(Commit, ALastingReadErrorEndsALoadThatHasNoReport) {
  for (uint64_t nth = 1;; ++nth) {
    Shelf shelf;
    const std::string path = shelf.dir.Write("input", Shelf::Records());
    ZKS_LoadDBRec request = {.databaseID = 1, .dataPath = path.c_str(), .listsLoadedIDs = 1};
    Z_ArmFault(kFaultRead, nth, kFaultFromThenOn);
    // No report is passed, so the error can only be seen through Z_GetLastError. A load may also
    // get all six records in despite the failing reads.
    const int32_t loaded = ZKF_LoadDBRecords(&request, nullptr, 1, 0);
    if (!Z_DisarmFault()) break;
    EXPECT_TRUE(loaded == kRecords || Z_GetLastError() == kErrFileCall) << nth << ": " << Z_GetLastError();
    EXPECT_THAT(shelf.temporary.List(), IsEmpty());
  }
}

TEST(Commit, KeysThatReturnAfterAnUpdateRaiseNoMark) {
  Engine engine;
  engine.Define().AddColumn("tag", "CHAR", 20);
  ASSERT_TRUE(engine.Create());
  ASSERT_EQ(engine.Load("<tag>=a\n"), 1);
  ASSERT_EQ(engine.Load("<tag>=b\n<REC>\n<tag>=c\n", "SYNC_CREATE_INDEX = FALSE"), 2);
  // Record 2 lies between them and is stored but not indexed. If the update raised the mark to 3,
  // the indexing below would pass record 2 over and "b" would be missing.
  uint32_t ids[] = {1, 3};
  char text[] = "z";
  ZKS_DBColumn value = {.columnId = 1, .length = sizeof text, .data = text};
  ZKS_UpdateDBRec update = {.databaseID = 1, .idCount = 2, .ids = ids, .columns = &value};
  ASSERT_EQ(ZKF_UpdateDBRecords(&update, &engine.report, 1, 0), 2);
  EXPECT_EQ(IndexMark(1, 1), 1u);
  ZKS_CreateDBIndex request = {.databaseID = 1};
  ASSERT_TRUE(ZKF_CreateDBIndices(&request));
  EXPECT_EQ(IndexedRecords(1, 1), (KeyRecords{{"b", {2}}, {"z", {1, 3}}}));
}

TEST(Commit, ALongTextLeavesTheIndexWhole) {
  Shelf shelf;
  std::string text = "<REC>\n<body>=kept\n<REC>\n<body>=";
  for (int i = 0; i < 7'000; ++i) text += "one two three four five six seven eight nine ten. ";
  ASSERT_EQ(shelf.Load(text + "last\n"), 2);
  ASSERT_THAT(IndexedRecords(1, kBody)["last"], ElementsAre(2));
  // Takes out all from record 2 on. A term of the long text that was left behind, from any of its
  // 70,001 words, would show beside "kept".
  const ZKS_RemoveDBIndex request = {.databaseID = 1, .startID = 2};
  ASSERT_TRUE(ZKF_RemoveDBIndices(&request));
  EXPECT_THAT(IndexedRecords(1, kBody), ElementsAre(Pair("kept", ElementsAre(1))));
}

// With so little memory, a batch's terms are merged several times before its end.
TEST(Commit, ATreeThatFillsUpIsMergedOnTheWay) {
  constexpr uint32_t kTexts = 30, kWords = 6'000;
  Shelf shelf;
  shelf.host.config.memorySize = 1;
  std::string text;
  // Each numbered word is new, and every 6,000th starts a record that also holds "all": 30 * 6,000
  // words and "all" make the 180,001 keys expected below.
  for (uint32_t word = 0; word < kTexts * kWords; ++word)
    text += (word % kWords ? " w" : "\n<REC>\n<body>=all w") + std::to_string(word);
  ASSERT_EQ(shelf.Load(text + "\n"), int32_t{kTexts});
  EXPECT_EQ(ZKF_GetDBIndicesStatus(1, kBody, nullptr), int32_t{kTexts * kWords + 1});
  EXPECT_EQ(IndexMark(1, kBody), kTexts);
}

// Every batch edits most of the leaves that the batch before it wrote, and splits some: the index ends as one roomy
// batch makes it.
TEST(Commit, EachMergeFindsTheLeavesAsTheMergeBeforeItLeftThem) {
  constexpr int kTexts = 300, kWords = 40, kVocabulary = 4000;
  std::mt19937 random(5);
  std::string text;
  std::set<std::string> terms;
  for (int record = 0; record < kTexts; ++record) {
    text += "<REC>\n<body>=";
    for (int word = 0; word < kWords; ++word) {
      const std::string term = "term" + std::to_string(random() % kVocabulary);
      text += term + " ";
      terms.insert(term);
    }
    text += "\n";
  }
  const auto load = [&](const char* control) {
    Shelf shelf;
    EXPECT_EQ(shelf.Load(text, control), kTexts) << Z_GetLastError();
    return IndexedPositions(1, kBody);
  };
  const KeyPositions expected = load("");
  // The two loads could agree and both be short of terms, so the first is checked against the
  // terms drawn.
  ASSERT_EQ(expected.size(), terms.size());
  EXPECT_TRUE(load("MAX_COMMIT_NUMBER = 3") == expected);
}

}  // namespace
}  // namespace qmv::test
