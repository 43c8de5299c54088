#include <sys/wait.h>
#include <zunkit/fault.h>

#include <functional>
#include <set>
#include <thread>

#include "fixtures/life.h"
#include "kit/token_hold.h"

namespace qmv::test {
namespace {

namespace fs = std::filesystem;

ptrdiff_t OpenFileCount() { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); }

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

// Kills a child at its n-th write, for every n until the call runs through. This process reads on after each kill, and
// must see what a process that reads afresh sees. Then another process, the next writer, does in `recover` what a host
// is told to do after a kill; the database must then show all of the call's change or none of it.
void KillAtEachWrite(Life& life, const std::function<bool()>& call, const std::function<void()>& recover) {
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const State without = Observe();
  ASSERT_TRUE(call());
  const State with = Observe();

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    if (fork() == 0) {
      Z_ArmFault(kFaultWrite | kFaultRename, nth, kFaultExit);
      _exit(call() ? 0 : 1);
    }
    int status = 0;
    wait(&status);
    if (status == 0) break;
    ASSERT_EQ(WEXITSTATUS(status), kFaultExitStatus);
    ASSERT_TRUE(AFreshProcessSees(life, See(life)));
    ASSERT_TRUE(InAnotherProcess([&] {
      recover();
      return true;
    }));
    const State state = Observe();
    ASSERT_TRUE(state == without || state == with);
    ASSERT_TRUE(AFreshProcessSees(life, See(life)));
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
