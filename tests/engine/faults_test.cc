#include <sys/wait.h>
#include <zunkit/fault.h>

#include <functional>
#include <set>
#include <thread>

#include <qmvkernel/editing.h>

#include "fixtures/engine.h"
#include "kit/token_hold.h"

namespace qmv::test {
namespace {

namespace fs = std::filesystem;

enum : uint32_t { kName = 1, kPrice, kBody };
constexpr uint32_t kMostRecords = 10;

// What a host can see: the live records, and their keys.
struct State {
  std::map<uint32_t, Fields> records;
  std::vector<KeyRecords> indexes;

  bool operator==(const State&) const = default;
};

std::map<uint32_t, Fields> LiveRecords() {
  std::map<uint32_t, Fields> records;
  for (uint32_t id = 1; id <= kMostRecords; ++id) {
    if (const auto fields = FetchRecord(1, id)) records[id] = *fields;
  }
  return records;
}

State Observe() {
  State state = {LiveRecords()};
  for (const uint32_t column : {kName, kPrice, kBody}) {
    KeyRecords& keys = state.indexes.emplace_back(IndexedRecords(1, column));
    for (auto& [key, ids] : keys) std::erase_if(ids, [&](uint32_t id) { return !state.records.contains(id); });
    std::erase_if(keys, [](const auto& key) { return key.second.empty(); });
  }
  return state;
}

// Whatever has become of the files, reading them ends.
void ReadEverything() {
  LiveRecords();
  for (const uint32_t column : {kName, kPrice, kBody}) {
    ForEachKey(1, column, [](ZKS_INDEXDesc* index, const std::string&) {
      uint32_t ids[kMostRecords];
      const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr));
      while (object && ZKF_GetDBIndexRecords(object.get(), ids, kMostRecords) > 0) continue;
    });
  }
}

void CopyFolder(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to);
}

ptrdiff_t OpenFileCount() { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); }

// The life of a tiny database. Each step is one call of the engine, which allocates nothing in the test and tells
// whether the call claims to have done all that it was asked. No step after the first load touches record 1.
struct Life : Engine {
  Life() {
    host::Database& database = Define();
    database.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("price", "NUMBER", 9);
    database.AddColumn("body", "DOCUMENT");
  }

  bool Did(int32_t result, int32_t expected) const {
    return result == expected && report.errorCode == 0 && report.failedCount == 0;
  }

  bool LoadFile(const std::string& path, int32_t count) {
    ZKS_LoadDBRec request = {.databaseID = 1, .dataPath = path.c_str()};
    return Did(ZKF_LoadDBRecords(&request, &report, 1, 0), count);
  }

  bool Update(uint32_t id, uint32_t column, const char* text) {
    ZKS_DBColumn value = {
        .columnId = column, .length = static_cast<uint32_t>(std::strlen(text) + 1), .data = const_cast<char*>(text)};
    ZKS_UpdateDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id, .columns = &value};
    return Did(ZKF_UpdateDBRecords(&request, &report, 1, 0), 1);
  }

  bool Modify(const std::string& input, int32_t count) {
    const std::string path = inputs.Write("changes", input);
    ZKS_ModifyDBRec request = {
        .databaseID = 1, .dataPath = path.c_str(), .keepsSecurityCode = 1, .keepsGroup = 1, .keepsPassword = 1};
    return Did(ZKF_ModifyDBRecords(&request, &report, 1, 0), count);
  }

  TempDir inputs;
  std::string first =
      inputs.Write("first", "<name>=a\n<price>=1\n<body>=red 河流\n<REC>\n<name>=b\n<body>=red green\n");
  std::string second =
      inputs.Write("second", "<name>=c\n<price>=1\n<body FMT=HTML>=<p>green</p>\n<REC>\n<name>=d\n<body>=blue\n");

  const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
      {"create",
       [&] {
         const ZKS_CreateDBColumn columns[] = {{kName, "CHAR", 20}, {kPrice, "NUMBER", 9}, {kBody, "DOCUMENT"}};
         const ZKS_CreateDB request = {1, dir.path().c_str(), nullptr, std::size(columns), columns};
         return ZKF_CreateDB(&request) != 0;
       }},
      {"load", [&] { return LoadFile(first, 2); }},
      {"load more", [&] { return LoadFile(second, 2); }},
      {"update in place", [&] { return Update(2, kPrice, "7"); }},
      {"update as a new version", [&] { return Update(3, kBody, "yellow"); }},
      {"delete",
       [&] {
         uint32_t id = 4;
         ZKS_DeleteDBRec request = {1, 1, &id};
         return ZKF_DeleteDBRecords(&request, 1, 0, nullptr) == 1;
       }},
      {"remove",
       [&] {
         uint32_t id = 2;
         ZKS_RemoveDBRec request = {1, 1, &id};
         return ZKF_RemoveDBRecords(&request, nullptr) == 1;
       }},
      {"optimise",
       [&] {
         const ZKS_OptimizeDB request = {.databaseID = 1};
         return ZKF_OptimizeDB(&request) != 0;
       }},
  };
};

void FailAtEachPointOfALife(uint32_t faultKinds) {
  Life life;
  const std::string before = life.inputs.PathOf("before"), after = life.inputs.PathOf("after");
  for (const auto& [name, step] : life.steps) {
    const std::optional<Fields> untouched = FetchRecord(1, 1);
    CopyFolder(life.dir.path(), before);
    ASSERT_TRUE(step()) << name << ": " << Z_GetLastError();
    CopyFolder(life.dir.path(), after);
    const State expected = Observe();
    const ptrdiff_t openFiles = OpenFileCount();

    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(name) + ", fault " + std::to_string(nth));
      CopyFolder(before, life.dir.path());
      Z_ArmFault(faultKinds, nth, kFaultOnce);
      const bool claimsSuccess = step();
      if (!Z_DisarmFault()) break;

      ASSERT_EQ(OpenFileCount(), openFiles);
      std::jthread([] { const TokenHold writer(TokenHold::Kind::kWriter, 1), commit(TokenHold::Kind::kCommit, 1); });
      ReadEverything();
      ASSERT_TRUE(!claimsSuccess || Observe() == expected);
      ASSERT_TRUE(!untouched || FetchRecord(1, 1) == untouched);
    }
    CopyFolder(after, life.dir.path());
  }
}

TEST(Faults, AFailedWriteIsToldOrHarmless) { FailAtEachPointOfALife(kFaultWrite | kFaultFlush | kFaultRename); }

TEST(Faults, AFailedAllocationIsToldOrHarmless) { FailAtEachPointOfALife(kFaultAllocation); }

void MakeIndexesAgain(const Life& life) {
  for (const std::string& name : life.dir.List()) {
    if (name.starts_with("ZUN_1_")) fs::remove(life.dir.PathOf(name));
  }
  ZKS_CreateDBIndex request = {.databaseID = 1};
  ASSERT_TRUE(ZKF_CreateDBIndices(&request)) << Z_GetLastError();
}

// Kills a child at its n-th write, for every n until the call runs through. After each kill `recover` does what a
// host is told to do after one; the database must then show all of the call's change or none of it.
void KillAtEachWrite(Life& life, const std::function<bool()>& call, const std::function<void()>& recover) {
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const State without = Observe();
  ASSERT_TRUE(call());
  const State with = Observe();

  for (uint64_t nth = 1;; ++nth) {
    CopyFolder(saved, life.dir.path());
    if (fork() == 0) {
      Z_ArmFault(kFaultWrite | kFaultRename, nth, kFaultExit);
      _exit(call() ? 0 : 1);
    }
    int status = 0;
    wait(&status);
    if (status == 0) break;
    ASSERT_EQ(WEXITSTATUS(status), kFaultExitStatus);
    ReadEverything();
    recover();
    const State state = Observe();
    ASSERT_TRUE(state == without || state == with) << "killed at write " << nth;
  }
  EXPECT_TRUE(Observe() == with);
}

TEST(Faults, AKilledLoadStoresItsBatchWholeOrNotAtAll) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2));
  KillAtEachWrite(
      life, [&] { return life.LoadFile(life.second, 2); }, [&] { MakeIndexesAgain(life); });
}

// Each version of a record keeps the record's unique name, so two live versions would hold it twice. The index of a
// unique column lists live records alone; the others may list deleted ones, which a host's fetch drops.
void ExpectUniqueNames() {
  const std::map<uint32_t, Fields> records = LiveRecords();
  std::set<std::string> names;
  for (const auto& [id, fields] : records) EXPECT_TRUE(names.insert(fields.at(kName)).second) << id;
  for (const auto& [name, ids] : IndexedRecords(1, kName)) {
    EXPECT_EQ(ids.size(), 1) << name;
    EXPECT_TRUE(records.contains(ids.front())) << name;
  }
}

// Records 2 and 3 are stored anew, with new identifiers, in one batch.
struct VersionedEdit {
  const char* name;
  bool (*edit)(Life&);
};

class KilledVersionedEdits : public testing::TestWithParam<VersionedEdit> {};

TEST_P(KilledVersionedEdits, LeaveOneLiveVersionOfEachRecord) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  KillAtEachWrite(
      life, [&] { return GetParam().edit(life); },
      [&] {
        MakeIndexesAgain(life);
        ExpectUniqueNames();
      });
}

bool UpdateBodies(Life& life) {
  const char* text = "yellow";
  uint32_t ids[] = {2, 0, 3};
  ZKS_DBColumn value = {.columnId = kBody, .length = 7, .data = const_cast<char*>(text)};
  ZKS_UpdateDBRec request = {.databaseID = 1, .idCount = std::size(ids), .ids = ids, .columns = &value};
  return life.Did(ZKF_UpdateDBRecords(&request, &life.report, 1, 0), 2);
}

bool ModifyBodies(Life& life) { return life.Modify("<REC>ID=2\n<body>=yellow\n<REC>ID=3\n<body>=white\n", 2); }

INSTANTIATE_TEST_SUITE_P(Faults, KilledVersionedEdits,
                         testing::Values(VersionedEdit{"update", UpdateBodies}, VersionedEdit{"modify", ModifyBodies}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace qmv::test
