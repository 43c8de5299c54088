#include <functional>
#include <set>

#include "fixtures/other_process.h"
#include "library.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr uint32_t kIndexed[] = {kCode, kPrice, kDay, kTitle, kBody};

// Its last record has its document in a file of its own.
struct MoveTest : ::testing::Test, Library {
  MoveTest() {
    StartCache();
    Add(1, 10);
    EXPECT_EQ(Load("<REC>\n<code>=own\n<body>=@" + dir.Write("document.txt", "alone") + "^ALONE\n"), 1);
  }

  bool Move(ZKS_MoveDBFile request = {.columnCount = std::size(kIndexed), .columnIDs = kIndexed}) {
    request.databaseID = 1;
    if (!request.targetDirectory) request.targetDirectory = target.path().c_str();
    return ZKF_MoveDBFiles(&request, Confirm, this);
  }

  static int Confirm(void* context, uint32_t, uint32_t columnID) {
    MoveTest& test = *static_cast<MoveTest*>(context);
    if (columnID == test.refused) return 0;
    host::SetText(columnID ? test.column(columnID).indexPath : test.database().dataPath, test.target.path());
    return 1;
  }

  enum Run { kLoad, kIndexBuild, kOptimization, kMove };
  std::vector<std::pair<Run, std::function<bool()>>> Runs() {
    return {{kLoad, [&] { return Load("<REC>\n<code>=more\n") == 1; }},
            {kIndexBuild, [&] { return CreateIndices(); }},
            {kOptimization, [&] { return Optimize(); }},
            {kMove, [&] { return Move(); }}};
  }

  TempDir target;
  std::optional<uint32_t> refused;
};

TEST_F(MoveTest, EverythingIsFoundAfterMoreLoadingAndARestart) {
  const Contents before = Read();
  ASSERT_TRUE(Move()) << Z_GetLastError();
  EXPECT_THAT(FilesOf(dir), IsEmpty());
  Add(13, 13);
  ZKF_AuditDBMaint();

  Contents after = Read();
  EXPECT_EQ(after.records.at(11).at(kBody), "alone");
  EXPECT_TRUE(after.positions.at(kBody).at("common").contains(12));
  after.Drop(12);
  EXPECT_TRUE(after == before);
  EXPECT_TRUE(Move()) << "They are there already.";
}

// Readers that were open before a move never fault where the names they opened are gone: a search reads on, as its
// files stay open, and a record descriptor gives each record whole or refuses it as a file that is not there. A
// descriptor opened after the move finds everything.
TEST_F(MoveTest, ReadersOpenBeforeAMoveReadOnOrRefuseWithoutFault) {
  const Contents before = Read();
  const DataDescPtr data = OpenRecords(1);
  const IndexDescPtr index(ZKF_OpenDBIndex(1, kCode, nullptr, nullptr, 0));
  ASSERT_TRUE(data && index) << Z_GetLastError();
  ASSERT_EQ(FetchRecord(data.get(), 1), before.records.at(1));
  ASSERT_EQ(IndexedRecords(index.get()), before.keys.at(kCode));

  ASSERT_TRUE(Move()) << Z_GetLastError();
  ASSERT_THAT(FilesOf(dir), IsEmpty());
  EXPECT_EQ(IndexedRecords(index.get()), before.keys.at(kCode));
  for (const auto& [id, fields] : before.records) {
    Z_ClearError();
    const auto fetched = FetchRecord(data.get(), id);
    if (fetched)
      EXPECT_EQ(*fetched, fields) << id;
    else
      EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile) << id;
  }
  EXPECT_TRUE(Read() == before);
}

TEST_F(MoveTest, ARefusedSetStaysAndEarlierOnesStayMoved) {
  const Contents before = Read();
  refused = 0;
  EXPECT_FALSE(Move());
  EXPECT_TRUE(target.Has("ZUN_1_5.INV") && !dir.Has("ZUN_1_5.INV"));
  EXPECT_TRUE(dir.Has("ZUN_1.data") && !target.Has("ZUN_1.data"));
  EXPECT_TRUE(Read() == before);
}

TEST_F(MoveTest, AnInterruptionOrAFailedWriteOrAllocationLeavesTheOriginals) {
  dir.Write("ZUN_1.LOG", std::string(2 << 20, '\n'));
  const auto files = FilesOf(dir);
  host.interrupt = [](int) { return true; };
  EXPECT_FALSE(Move({}));
  host.interrupt = nullptr;
  for (uint64_t nth = 1;; ++nth) {
    ASSERT_TRUE(FilesOf(dir) == files && target.List().empty()) << nth;
    Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRead | kFaultAllocation, nth, kFaultOnce);
    const bool moved = Move({});
    ASSERT_NE(Z_DisarmFault() != 0, moved) << nth;
    if (moved) break;
  }
}

// What killed runs leave bears the variants of the database's names: copies of an optimisation, and files that stand
// in for one while it is written or replaced. The next run of a kind deletes those of the files it works on, and never
// a file of database 11, whose names begin alike, nor a value in a file of its own, nor a column's that is not there.
TEST_F(MoveTest, EachKindOfRunDeletesTheLeftoversOfItsFilesAndNothingElse) {
  struct Planted {
    const char* name;
    std::set<Run> deletedBy;
  };
  const Planted planted[] = {
      {"ZUN_1.IDX.TMP", {kLoad, kIndexBuild, kOptimization, kMove}},
      {"ZUN_1.data.z0123456789abcdef.TMP", {kLoad, kIndexBuild, kOptimization, kMove}},
      {"ZUN_1.IDX.OPT.z0123456789abcdef.TMP", {kLoad, kIndexBuild, kOptimization, kMove}},
      {"ZUN_1.data.OPT", {kOptimization, kMove}},
      {"ZUN_1_5.IDX.TMP", {kLoad, kIndexBuild, kOptimization, kMove}},
      {"ZUN_1_1.IDX.z0123456789abcdef.TMP", {kLoad, kIndexBuild, kOptimization, kMove}},
      {"ZUN_1_5.INV.OPT", {kOptimization, kMove}},
      {"ZUN_11.data.OPT", {}},
      {"ZUN_11.IDX.z0123456789abcdef.TMP", {}},
      {"ZUN_11_5.IDX.TMP", {}},
      {"ZUN_1_5_3_1.TMP", {}},
      {"ZUN_1_50.IDX.TMP", {}},
      {"z0123456789abcdef", {}},
  };
  for (const auto& [run, call] : Runs()) {
    SCOPED_TRACE(run);
    // The target may not hold a file of a set that moves there, but it may hold what a killed move left.
    for (const Planted& file : planted) {
      dir.Write(file.name, "left");
      if (run == kMove && file.deletedBy.contains(kMove)) target.Write(file.name, "left");
    }
    ASSERT_TRUE(call()) << Z_GetLastError();
    for (const Planted& file : planted) {
      const bool deleted = file.deletedBy.contains(run);
      EXPECT_EQ(dir.Has(file.name) || target.Has(file.name), !deleted) << file.name;
      std::filesystem::remove(dir.PathOf(file.name));
    }
  }
}

// What a load, an index build or an optimisation cannot delete of what killed runs left stays for a later run to try
// again, and keeps it from nothing: each claims a fresh name beside a file that it writes whole. A move takes every
// file under the set's names along, so such a leftover fails it, and nothing moves, until it can be deleted.
TEST_F(MoveTest, ALeftoverThatCannotBeDeletedStopsOnlyAMove) {
  const std::string names[] = {"ZUN_1.data.z0123456789abcdef.TMP", "ZUN_1_5.IDX.z0123456789abcdef.TMP"};
  const Contents before = Read();
  for (const auto& [run, call] : Runs()) {
    SCOPED_TRACE(run);
    for (const std::string& name : names) dir.Write(name, "left");
    Z_ArmFault(kFaultDelete, 1, kFaultFromThenOn);
    const bool ran = call();
    EXPECT_TRUE(Z_DisarmFault());
    EXPECT_EQ(ran, run != kMove) << Z_GetLastError();
    char prompt[kMaxErrorPrompt] = "";
    if (!ran) (void)Z_GetLastErrorPrompt(prompt, sizeof prompt);
    EXPECT_TRUE(ran || std::string_view(prompt).ends_with(".TMP")) << prompt;
    for (const std::string& name : names) {
      EXPECT_TRUE(dir.Has(name)) << name;
      EXPECT_FALSE(target.Has(name)) << name;
    }
  }
  EXPECT_THAT(target.List(), IsEmpty());
  ASSERT_TRUE(Move()) << Z_GetLastError();
  for (const std::string& name : names) EXPECT_FALSE(dir.Has(name) || target.Has(name)) << name;
  EXPECT_TRUE(Read().records.size() == before.records.size() + 1);
}

TEST_F(MoveTest, RefusesBadRequestsOccupiedTargetsAndFullDevices) {
  const auto codeOf = [&](const ZKS_MoveDBFile& request) { return Move(request) ? 0 : Z_GetLastError(); };
  EXPECT_EQ(codeOf({.columnCount = 1}), kErrMaintCheck);
  EXPECT_EQ(codeOf({.columnIDs = kIndexed}), kErrMaintCheck);
  EXPECT_EQ(codeOf({.indexesOnly = 1}), kErrMaintCheck);
  EXPECT_EQ(codeOf({.targetDirectory = " "}), kErrMaintCheck);
  EXPECT_EQ(codeOf({.targetDirectory = target.PathOf("none").c_str()}), kErrNoSuchDirectory);
  target.Write("ZUN_1_5_3_1.txt", "stray");
  EXPECT_EQ(codeOf({}), kErrTargetFileExists);

  uint64_t freeUnits = 0;
  uint32_t unitSize = 0;
  Z_SetFreeSpace(0);
  ASSERT_TRUE(Z_GetFileDeviceFree(target.path().c_str(), &freeUnits, &unitSize));
  const auto units = [&](const std::string& name) -> int64_t {
    return dir.Has(name) ? (dir.Read(name).size() + unitSize - 1) / unitSize * unitSize : 0;
  };
  // The index's key file, and the undo file that stays beside it.
  const int64_t needed = units("ZUN_1_1.IDX") + units("ZUN_1_1.IDX.UNDO");
  const ZKS_MoveDBFile oneIndex = {.columnCount = 1, .columnIDs = kIndexed, .indexesOnly = 1};
  Z_SetFreeSpace(needed);
  EXPECT_EQ(codeOf(oneIndex), kErrNoFreeSpace);
  Z_SetFreeSpace(needed + unitSize);
  EXPECT_EQ(codeOf(oneIndex), 0);
}

TEST_F(MoveTest, ReportsEachSetAndRisingPercentages) {
  static std::vector<std::string> labels;
  static std::vector<std::pair<int32_t, int64_t>> steps;
  labels.clear();
  steps.clear();
  const auto note = [](int32_t subject, int64_t value) {
    if (subject == kProgressLabel) return void(labels.emplace_back(reinterpret_cast<const char*>(value)));
    steps.emplace_back(subject, value);
  };
  ASSERT_TRUE(Move({.columnCount = 1, .columnIDs = kIndexed, .progress = note}));
  EXPECT_THAT(labels, ElementsAre("INDEX(code)", "DATA"));
  EXPECT_TRUE(std::ranges::is_sorted(steps, {}, [](const auto& step) { return step.first; }));
  EXPECT_THAT(std::vector(steps.end() - 2, steps.end()), ElementsAre(Pair(95, 100), Pair(100, 0)));
}

TEST_F(MoveTest, EnumerationHandsOverEachFileOnce) {
  CreateBooks(12);
  using Seen = std::multimap<std::string, std::string>;
  Seen seen, expected;
  const auto note = [](void* context, const char* directory, const char* name, uint32_t columnID, const char* column) {
    static_cast<Seen*>(context)->emplace(std::string(directory) + '/' + name, columnID ? column : "");
    return 1;
  };
  ASSERT_TRUE(ZKF_EnumerateDBFiles(1, note, &seen));
  for (const auto& [name, bytes] : FilesOf(dir)) {
    if (name.starts_with("ZUN_12")) continue;
    const bool isIndex = name[5] == '_' && name[7] == '.';
    expected.emplace(dir.PathOf(name), isIndex ? column(name[6] - '0').columnName : "");
  }
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(ZKF_EnumerateDBFiles(
      1, [](void*, const char*, const char*, uint32_t, const char*) { return 0; }, nullptr));
}

TEST_F(MoveTest, RemovingADatabaseLeavesItsNeighbourAlone) {
  ASSERT_TRUE(Move({.columnCount = 2, .columnIDs = kIndexed, .indexesOnly = 1}));
  CreateBooks(12);
  auto neighbour = FilesOf(dir);
  std::erase_if(neighbour, [](const auto& file) { return !file.first.starts_with("ZUN_12"); });
  ASSERT_TRUE(ZKF_RemoveDB(1));
  EXPECT_TRUE(FilesOf(dir) == neighbour);
  EXPECT_THAT(target.List(), IsEmpty());
  EXPECT_TRUE(ZKF_RemoveDB(77));
}

TEST_F(MoveTest, ARemovalThatCannotListTheColumnsFailsAndCanBeDoneAgain) {
  ASSERT_TRUE(Move({.columnCount = 2, .columnIDs = kIndexed, .indexesOnly = 1}));
  host.refuseColumn = [](uint32_t, uint32_t columnID) { return columnID == kCode; };
  EXPECT_FALSE(ZKF_RemoveDB(1));
  EXPECT_EQ(Z_GetLastError(), host::kErrLookupFailed);
  EXPECT_TRUE(target.Has("ZUN_1_2.IDX") && dir.Has("ZUN_1.data")) << "The database is still there to remove.";

  host.refuseColumn = nullptr;
  ASSERT_TRUE(ZKF_RemoveDB(1));
  EXPECT_THAT(FilesOf(dir), IsEmpty());
  EXPECT_THAT(target.List(), IsEmpty());
}

// A removal asks the database hook what to remove. Without one it can tell nothing of the database, known or not, so
// it fails and leaves the files; a database that the hook does not know is forgiven. Installed hooks stay, so this
// takes a process that installs none.
bool RemoveWithoutDatabaseHook() {
  const TempDir data;
  const ZKS_CreateDBColumn column = {.columnID = 1, .typeName = "NUMBER", .width = 9, .noIndex = 1};
  const ZKS_CreateDB request = {.databaseID = 5, .dataPath = data.path().c_str(), .columnCount = 1, .columns = &column};
  const bool created = ZKF_CreateDB(&request) && data.Has("ZUN_5.data");
  // Column 1 and then the end.
  ZKF_SetColumnDictHook([](uint32_t, uint32_t columnId, const char*, int, ZKS_ColumnDict* found, ZKS_ColumnCache*) {
    *found = {.columnId = columnId == 0 ? 1u : 0u, .noIndex = 1};
    return 1;
  });
  const bool refused = !ZKF_RemoveDB(5) && Z_GetLastError() == kErrNoSuchDatabase;
  return created && refused && data.Has("ZUN_5.data");
}

TEST(RemovalDeathTest, WithoutADatabaseHookFailsAndLeavesTheFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithOutcome(RemoveWithoutDatabaseHook), testing::ExitedWithCode(0), "");
}

TEST(FileNames, AreReformedForAnotherDatabase) {
  const auto reform = [](const char* name) {
    char out[64];
    return std::string(ZKF_ReformDBFileName(name, 34, out) ? out : "error " + LastErrorPrompt());
  };
  EXPECT_EQ(reform("ZUN_12_5.IDX"), "ZUN_34_5.IDX");
  EXPECT_EQ(reform("ZUN_1.data"), "ZUN_34.data");
  EXPECT_EQ(reform("ZUN_7"), "ZUN_34");
  EXPECT_EQ(reform("ABC_7.data"), "error 3012");
}

}  // namespace
}  // namespace qmv::test
