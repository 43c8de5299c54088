#include <sys/wait.h>
#include <zunkit/fault.h>

#include <functional>
#include <optional>

#include "fixtures/life.h"

namespace qmv::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kOther = 11;  // Its files lie beside those of database 1, and their names begin alike.

using Files = std::map<std::string, std::string>;

// Every file under the folder, by its path within it.
Files FilesUnder(const std::string& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
  }
  return files;
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

Files FilesOf(const Files& files, uint32_t dbId) {
  const std::string data = "ZUN_" + std::to_string(dbId) + ".", other = "ZUN_" + std::to_string(dbId) + "_";
  Files of;
  for (const auto& [path, bytes] : files) {
    const std::string name = fs::path(path).filename();
    if (name.starts_with(data) || name.starts_with(other)) of.emplace(path, bytes);
  }
  return of;
}

struct Sights {
  State first, other;
  std::string log;  // Of the other database.
  bool operator==(const Sights&) const = default;
};

State ObserveDatabase(uint32_t dbId) {
  State state;
  for (uint32_t id = 1; id <= kMostRecords; ++id) {
    if (const auto fields = FetchRecord(dbId, id)) state.records[id] = *fields;
  }
  for (const uint32_t column : {kName, kPrice, kBody}) {
    KeyRecords keys;
    ForEachKey(dbId, column, [&](ZKS_INDEXDesc* index, const std::string& key) {
      uint32_t ids[kMostRecords];
      const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr));
      for (int32_t count; object && (count = ZKF_GetDBIndexRecords(object.get(), ids, kMostRecords)) > 0;) {
        for (const uint32_t id : std::span(ids, count))
          if (state.records.contains(id)) keys[key].push_back(id);
      }
    });
    state.indexes.push_back(keys);
  }
  return state;
}

// The records and indexes are as before or as after, and so, on its own, is the log: a failed edit may be missing
// from it, but no block of it is torn or left uncommitted.
bool IsBeforeOrAfter(const Sights& state, const Sights& before, const Sights& after) {
  const auto records = [](const Sights& sights) { return std::tie(sights.first, sights.other); };
  return (records(state) == records(before) || records(state) == records(after)) &&
         (state.log == before.log || state.log == after.log);
}

Sights ObserveBoth(const std::string& folder) {
  return {ObserveDatabase(1), ObserveDatabase(kOther), ReadFile(folder + "/ZUN_11.LOG")};
}

struct Upkeep : Life {
  Upkeep() {
    host::Database& other = host.AddDatabase(kOther, dir.path());
    other.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    other.AddColumn("price", "NUMBER", 9);
    other.AddColumn("body", "DOCUMENT");
    other.dict.changeLog = 1;
    EXPECT_TRUE(steps[0].second() && LoadFile(first, 2) && LoadFile(second, 2) && Create(kOther));
    target = dir.PathOf("moved");
    fs::create_directory(target);
  }

  std::string target, third = inputs.Write("third", "<name>=e\n<body>=white\n");
  std::unique_ptr<std::remove_pointer_t<HZTFLOW>, Closer<Z_CloseThreadFlow>> flow{Z_CreateThreadFlow(4)};
};

struct UpkeepStep {
  const char* name;
  std::vector<uint32_t> changes;  // The databases whose files it may change.
  std::function<bool(Upkeep&)> call;
  std::function<void(Upkeep&)> remedy;     // Null: run the call again.
  std::function<void(Upkeep&)> afterKill;  // Null: the remedy.
  std::function<void(Upkeep&)> adopt;      // What the host then tells of the database, once the call has succeeded.
  bool survivesKills = true;               // After a kill its remedy makes the database whole; else restore a backup.
};

int ConfirmMove(void* context, uint32_t dbId, uint32_t columnID) {
  Upkeep& life = *static_cast<Upkeep*>(context);
  host::Database& database = life.host.databases.at(dbId);
  host::SetText(columnID ? database.columns.at(columnID).dict.indexPath : database.dict.dataPath, life.target);
  return 1;
}

constexpr uint32_t kNameColumn[] = {kName};

// The indexes of `columns`, then the data files. A move that was killed is run again over the copies it left.
bool MoveFiles(Upkeep& life, std::span<const uint32_t> columns, bool overwrites) {
  const ZKS_MoveDBFile request = {.databaseID = 1,
                                  .columnCount = static_cast<int32_t>(columns.size()),
                                  .columnIDs = columns.empty() ? nullptr : columns.data(),
                                  .targetDirectory = life.target.c_str(),
                                  .indexesOnly = !columns.empty(),
                                  .overwrites = overwrites};
  return ZKF_MoveDBFiles(&request, ConfirmMove, &life) != 0;
}

const UpkeepStep kSteps[] = {
    {"copy",
     {kOther},
     [](Upkeep& life) {
       ZKS_CopytoDBRec request = {.targetID = kOther, .sourceID = 1, .indexesAll = 1};
       return life.Did(ZKF_CopytoDBRecords(&request, &life.report, 1, 0), 4);
     },
     [](Upkeep& life) { life.MakeIndexesAgain(kOther); }},
    {"delete where changes are logged",
     {kOther},
     [](Upkeep&) {
       uint32_t id = 2;
       ZKS_DeleteDBRec request = {kOther, 1, &id};
       return ZKF_DeleteDBRecords(&request, 1, 0, nullptr) == 1;
     },
     [](Upkeep& life) { life.MakeIndexesAgain(kOther); }},
    {"recover where changes are logged",
     {kOther},
     [](Upkeep&) { return ZKF_RecoverDBRecords(kOther, 0) == 1; },
     [](Upkeep& life) { life.MakeIndexesAgain(kOther); }},
    {"remove where changes are logged",
     {kOther},
     [](Upkeep&) {
       uint32_t id = 3;
       ZKS_RemoveDBRec request = {kOther, 1, &id};
       return ZKF_RemoveDBRecords(&request, nullptr) == 1;
     },
     [](Upkeep& life) { life.MakeIndexesAgain(kOther); }},
    {"copy on four threads",
     {kOther},
     [](Upkeep& life) {
       uint32_t id = 3;  // The record that the removal took.
       ZKS_CopytoDBRec request = {
           .targetID = kOther, .sourceID = 1, .idCount = 1, .ids = &id, .indexesAll = 1, .threadFlow = life.flow.get()};
       return life.Did(ZKF_CopytoDBRecords(&request, &life.report, 1, 0), 1);
     },
     [](Upkeep& life) { life.MakeIndexesAgain(kOther); }},
    {"remove an index",
     {1},
     [](Upkeep&) {
       const uint32_t column = kBody;
       ZKS_RemoveDBIndex request = {.databaseID = 1, .columnCount = 1, .columnIDs = &column};
       return ZKF_RemoveDBIndices(&request) != 0;
     },
     [](Upkeep&) {
       ZKS_CreateDBIndex request = {.databaseID = 1};
       EXPECT_TRUE(ZKF_CreateDBIndices(&request)) << Z_GetLastError();
     }},
    {"index",
     {1},
     [](Upkeep&) {
       ZKS_CreateDBIndex request = {.databaseID = 1};
       return ZKF_CreateDBIndices(&request) != 0;
     },
     [](Upkeep&) {
       const ZKS_RemoveDBIndex emptied = {.databaseID = 1};
       EXPECT_TRUE(ZKF_RemoveDBIndices(&emptied)) << Z_GetLastError();
       ZKS_CreateDBIndex request = {.databaseID = 1};
       EXPECT_TRUE(ZKF_CreateDBIndices(&request)) << Z_GetLastError();
     }},
    // A kill between the renames of an index's keys and lists leaves one new and one old; the next writer of the index
    // puts the old one back.
    {"optimise an index",
     {1},
     [](Upkeep&) {
       const uint32_t column = kBody;
       const ZKS_OptimizeDB request = {.databaseID = 1, .rangeCount = 1, .columnRanges = &column};
       return ZKF_OptimizeDB(&request) != 0;
     },
     nullptr,
     [](Upkeep& life) {
       // An index build that comes first, with no record to add, finds the index's old files in their places.
       ZKS_CreateDBIndex request = {.databaseID = 1};
       EXPECT_TRUE(ZKF_CreateDBIndices(&request)) << Z_GetLastError();
       EXPECT_FALSE(fs::exists(life.dir.PathOf("ZUN_1_3.IDX.SWAP")));
       const State seen = ObserveDatabase(1);
       const uint32_t column = kBody;
       const ZKS_OptimizeDB optimisation = {.databaseID = 1, .rangeCount = 1, .columnRanges = &column};
       EXPECT_TRUE(ZKF_OptimizeDB(&optimisation)) << Z_GetLastError();
       EXPECT_TRUE(ObserveDatabase(1) == seen) << "as the index build saw it";
     }},
    {"load",
     {1},
     [](Upkeep& life) { return life.LoadFile(life.third, 1); },
     [](Upkeep& life) { life.MakeIndexesAgain(1); }},
    {"delete",
     {1},
     [](Upkeep&) {
       uint32_t id = 4;
       ZKS_DeleteDBRec request = {1, 1, &id};
       return ZKF_DeleteDBRecords(&request, 1, 0, nullptr) == 1;
     },
     [](Upkeep& life) { life.MakeIndexesAgain(1); }},
    // A kill inside the swap of its five files leaves some new and some old; the next run puts the old ones back.
    {"optimise",
     {1},
     [](Upkeep&) {
       const ZKS_OptimizeDB request = {.databaseID = 1};
       return ZKF_OptimizeDB(&request) != 0;
     },
     nullptr,
     [](Upkeep& life) {
       // An edit that comes first, and deletes no live record, finds the old files in their places.
       uint32_t id = 4;
       ZKS_DeleteDBRec deletion = {1, 1, &id};
       EXPECT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), 0) << Z_GetLastError();
       EXPECT_FALSE(fs::exists(life.dir.PathOf("ZUN_1.IDX.SWAP")));
       const State seen = ObserveDatabase(1);
       const ZKS_OptimizeDB request = {.databaseID = 1};
       EXPECT_TRUE(ZKF_OptimizeDB(&request)) << Z_GetLastError();
       EXPECT_TRUE(ObserveDatabase(1) == seen) << "as the edit saw it";
     }},
    {"alter: add a column",
     {1},
     [](Upkeep&) {
       const ZKS_CreateDBColumn added = {.columnID = kBody + 1, .typeName = "CHAR"};
       const ZKS_AlterDB request = {.databaseID = 1, .addedCount = 1, .addedColumns = &added};
       return ZKF_AlterDB(&request) != 0;
     },
     [](Upkeep&) {},  // Nothing but a backup makes it whole.
     nullptr,
     [](Upkeep& life) { life.host.databases.at(1).AddColumn("shelf", "CHAR"); },
     false},
    {"alter: remove a column",
     {1},
     [](Upkeep&) {
       const uint32_t removed = kBody + 1;
       const ZKS_AlterDB request = {.databaseID = 1, .removedCount = 1, .removedColumns = &removed};
       return ZKF_AlterDB(&request) != 0;
     },
     [](Upkeep&) {},  // Nothing but a backup makes it whole.
     nullptr,
     [](Upkeep& life) { life.host.databases.at(1).columns.erase(kBody + 1); },
     false},
    {"alter: move an index",
     {1},
     [](Upkeep& life) {
       const ZKS_AlterDBColumn change = {.columnID = kBody, .indexPath = life.target.c_str(), .indexChanges = 1};
       const ZKS_AlterDB request = {.databaseID = 1, .changedCount = 1, .changedColumns = &change};
       return ZKF_AlterDB(&request) != 0;
     },
     [](Upkeep&) {},  // Nothing but a backup makes it whole.
     nullptr,
     [](Upkeep& life) { host::SetText(life.host.databases.at(1).columns.at(kBody).dict.indexPath, life.target); },
     false},
    {"move an index",
     {1},
     [](Upkeep& life) { return MoveFiles(life, kNameColumn, false); },
     nullptr,
     [](Upkeep& life) { EXPECT_TRUE(MoveFiles(life, kNameColumn, true)) << Z_GetLastError(); }},
    {"move the data",
     {1},
     [](Upkeep& life) { return MoveFiles(life, {}, false); },
     nullptr,
     [](Upkeep& life) { EXPECT_TRUE(MoveFiles(life, {}, true)) << Z_GetLastError(); }},
    {"remove the database", {1}, [](Upkeep&) { return ZKF_RemoveDB(1) != 0; }, nullptr},
};

// No call leaves a file under a temporary name of its own, nor a copy under the name of a database's file. A process
// that is killed may leave some in the temporary folder; in the databases' folders, what it left under the names of
// the database's files is gone once the remedy has run.
void ExpectNoLeftovers(const Upkeep& life, bool killed = false) {
  for (const auto& [path, bytes] : FilesUnder(life.dir.path())) {
    const std::string name = fs::path(path).filename();
    EXPECT_TRUE(name.starts_with("ZUN_") && !name.ends_with(".OPT") && !name.ends_with(".TMP")) << path;
    // Nor the mark of a swap of the record files or of an index's, nor what it moved aside.
    EXPECT_FALSE(name.ends_with(".OLD") || name.ends_with(".SWAP")) << path;
  }
  if (killed) return;
  for (const auto& entry : fs::directory_iterator(life.temporary.path())) {
    EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".ERR") << entry.path();
  }
}

// The files of the databases that the step leaves alone are as they were, byte for byte.
void ExpectOthersUntouched(const Upkeep& life, const UpkeepStep& step, const Files& before) {
  const Files files = FilesUnder(life.dir.path());
  for (const uint32_t dbId : {1u, kOther}) {
    if (std::ranges::find(step.changes, dbId) == step.changes.end()) {
      EXPECT_TRUE(FilesOf(files, dbId) == FilesOf(before, dbId)) << dbId;
    }
  }
}

// What a step leaves when nothing strikes it: the folder as it was before and after is kept under `before` and
// `after`, the host's databases and what a reader sees of both ends beside them.
struct StepEnds {
  decltype(Upkeep::host.databases) hostBefore, hostAfter;
  Sights previous, expected;
  Files filesBefore;
};

std::optional<StepEnds> RunStepWhole(Upkeep& life, const UpkeepStep& step, const std::string& before,
                                     const std::string& after) {
  CopyTree(life.dir.path(), before);
  StepEnds ends = {.hostBefore = life.host.databases, .previous = ObserveBoth(life.dir.path())};
  ends.filesBefore = FilesUnder(before);
  if (!step.call(life)) {
    ADD_FAILURE() << step.name << ": " << Z_GetLastError();
    return std::nullopt;
  }
  if (step.adopt) step.adopt(life);
  ends.hostAfter = life.host.databases;
  ends.expected = ObserveBoth(life.dir.path());
  CopyTree(life.dir.path(), after);
  return ends;
}

// After each failure the call has told it, or it did all it was asked; the other database's files are untouched,
// nothing of the call is left, and the remedy, or the call run again, makes the database as before or as after.
void FailAtEachPointOfUpkeep(uint32_t faultKinds) {
  Upkeep life;
  const std::string before = life.inputs.PathOf("before"), after = life.inputs.PathOf("after");
  for (const UpkeepStep& step : kSteps) {
    const std::optional<StepEnds> ends = RunStepWhole(life, step, before, after);
    if (!ends) return;
    const auto& [hostBefore, hostAfter, previous, expected, filesBefore] = *ends;

    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(step.name) + ", fault " + std::to_string(nth));
      CopyTree(before, life.dir.path());
      life.host.databases = hostBefore;
      life.report = {};
      Z_ClearError();
      Z_ArmFault(faultKinds, nth, kFaultOnce);
      const bool claimsSuccess = step.call(life);
      if (!Z_DisarmFault()) break;
      const bool told = Z_GetLastError() != 0 || life.report.errorCode != 0 || life.report.failedCount != 0;
      EXPECT_TRUE(claimsSuccess || told) << "a failure without an error";
      if (claimsSuccess && step.adopt) step.adopt(life);
      ObserveBoth(life.dir.path());
      ExpectOthersUntouched(life, step, filesBefore);
      ExpectNoLeftovers(life);
      if (claimsSuccess) {
        EXPECT_TRUE(ObserveBoth(life.dir.path()) == expected) << "claimed success";
      }
      if (step.remedy) {
        step.remedy(life);
        const Sights state = ObserveBoth(life.dir.path());
        EXPECT_TRUE(IsBeforeOrAfter(state, previous, expected));
      } else {
        if (!claimsSuccess) {
          EXPECT_TRUE(step.call(life)) << "again: " << Z_GetLastError();
          if (step.adopt) step.adopt(life);
        }
        EXPECT_TRUE(ObserveBoth(life.dir.path()) == expected) << "again";
      }
      if (testing::Test::HasFailure()) return;
    }
    CopyTree(after, life.dir.path());
    life.host.databases = hostAfter;
  }
}

TEST(UpkeepFaults, AFailedWriteIsToldOrHarmless) { FailAtEachPointOfUpkeep(kFaultWrite | kFaultFlush | kFaultRename); }

TEST(UpkeepFaults, AFailedAllocationIsToldOrHarmless) { FailAtEachPointOfUpkeep(kFaultAllocation); }

// Kills a child at each write of each step. A fresh process then reads what is left without harm, the other
// database's files are untouched, and the host's remedy makes the database as before or as after.
TEST(UpkeepFaults, AKilledCallLeavesWhatTheRemedyMakesWhole) {
  Upkeep life;
  const std::string before = life.inputs.PathOf("before"), after = life.inputs.PathOf("after");
  for (const UpkeepStep& step : kSteps) {
    const std::optional<StepEnds> ends = RunStepWhole(life, step, before, after);
    if (!ends) return;
    const auto& [hostBefore, hostAfter, previous, expected, filesBefore] = *ends;

    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(step.name) + ", killed at write " + std::to_string(nth));
      CopyTree(before, life.dir.path());
      life.host.databases = hostBefore;
      if (fork() == 0) {
        // The flow's threads stayed with the parent.
        (void)life.flow.release();
        life.flow.reset(Z_CreateThreadFlow(4));
        Z_ArmFault(kFaultWrite | kFaultRename, nth, kFaultExit);
        _exit(step.call(life) ? 0 : 1);
      }
      int status = 0;
      wait(&status);
      if (status == 0) break;
      ASSERT_EQ(WEXITSTATUS(status), kFaultExitStatus);
      ASSERT_TRUE(InAnotherProcess([&] {
        ObserveBoth(life.dir.path());
        return true;
      }));
      ExpectOthersUntouched(life, step, filesBefore);
      if (!step.survivesKills) {
        // Nothing is promised of the database, but the call run again still deletes what the killed one left.
        if (!step.remedy) {
          (void)step.call(life);
          ExpectNoLeftovers(life, true);
        }
        continue;
      }
      if (const auto& remedy = step.afterKill ? step.afterKill : step.remedy) {
        remedy(life);
      } else {
        EXPECT_TRUE(step.call(life)) << "again: " << Z_GetLastError();
        if (step.adopt) step.adopt(life);
      }
      const Sights state = ObserveBoth(life.dir.path());
      EXPECT_TRUE(IsBeforeOrAfter(state, previous, expected));
      ExpectNoLeftovers(life, true);
      if (testing::Test::HasFailure()) return;
    }
    CopyTree(after, life.dir.path());
    life.host.databases = hostAfter;
  }
}

}  // namespace
}  // namespace qmv::test
