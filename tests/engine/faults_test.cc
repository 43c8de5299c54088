#include <sys/wait.h>
#include <zunkit/fault.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <qmvkernel/raw_records.h>

#include "fixtures/iso2709.h"
#include "fixtures/life.h"
#include "kit/token_hold.h"

namespace qmv::test {
namespace {

namespace fs = std::filesystem;

ptrdiff_t OpenFileCount() { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); }

// What a host is told to do after a step has failed, and what it then finds.
enum class Recovery {
  kNone,        // Nothing is promised of the records that the step changes.
  kIndexAgain,  // Once the indexes are made again, the step has been done wholly or not at all.
  kRunAgain,    // The step, run again, finishes.
};

struct Step {
  const char* name;
  std::function<bool()> call;
  Recovery recovery;
};

// The life of a database in the first hour of its host: the life's own steps, then loads of every input kind and the
// rest of the upkeep that a host begins with.
struct FirstHour : Life {
  FirstHour() {
    const std::map<std::string_view, Recovery> recoveries = {{"create", Recovery::kRunAgain},
                                                             {"load", Recovery::kIndexAgain},
                                                             {"load more", Recovery::kIndexAgain},
                                                             {"update in place", Recovery::kIndexAgain},
                                                             {"update as a new version", Recovery::kIndexAgain},
                                                             {"delete", Recovery::kIndexAgain},
                                                             {"remove", Recovery::kIndexAgain},
                                                             {"optimise", Recovery::kRunAgain}};
    for (const auto& [name, call] : Life::steps) steps.push_back({name, call, recoveries.at(name)});
    steps.insert(steps.end(), more.begin(), more.end());
  }

  bool Insert(const char* name, const char* body) {
    ZKS_DBColumn values[] = {
        {.columnId = kName, .length = static_cast<uint32_t>(std::strlen(name) + 1), .data = const_cast<char*>(name)},
        {.columnId = kBody, .length = static_cast<uint32_t>(std::strlen(body) + 1), .data = const_cast<char*>(body)}};
    values[0].next = &values[1];
    ZKS_InsertDBRec request = {.databaseID = 1, .columns = values};
    return ZKF_InsertDBRecord(&request, 1, 0) > 0;
  }

  static bool Delete(uint32_t id) {
    ZKS_DeleteDBRec request = {1, 1, &id};
    return ZKF_DeleteDBRecords(&request, 1, 0, nullptr) == 1;
  }

  std::string WriteTrans(std::string_view name, const std::vector<std::pair<const char*, const char*>>& columns) {
    const std::string path = inputs.PathOf(name);
    const FilePtr file(Z_CreateFile(path.c_str()));
    const ZKS_RawRecordData head = {};
    EXPECT_TRUE(ZKF_WriteTRANSRecord(&head, file.get(), 1));
    for (const auto& [column, text] : columns) {
      ZKS_RawColumnData value = {.length = static_cast<uint32_t>(std::strlen(text) + 1),
                                 .data = const_cast<char*>(text)};
      std::strcpy(value.name, column);
      EXPECT_TRUE(ZKF_WriteTRANSColumn(&value, file.get(), 0, 0, nullptr));
    }
    return path;
  }

  // Written before any step, for a step allocates nothing in the test.
  std::string xml =
      inputs.Write("xml", "<ZUN><REC><name>f</name><body>red &amp; grey</body></REC><REC><name>g</name></REC></ZUN>");
  std::string iso2709 =
      inputs.Write("iso2709", ISO2709Record({{"001", "h"}, {"003", "pale 河"}}) + ISO2709Record({{"001", "i"}}));
  std::string trans = WriteTrans("trans", {{"name", "j"}, {"body", "dark blue"}});
  std::string unindexed = inputs.Write("unindexed", "<name>=k\n<price>=3\n<body>=late green\n");
  std::string price = inputs.Write("price", "<REC>ID=5\n<price>=5\n");
  std::string asXML = inputs.Write("as XML", "RECORD_FILE_FORMAT = XML\n");
  std::string asISO2709 =
      inputs.Write("as ISO2709", "RECORD_FILE_FORMAT = ISO2709\nCOLUMN_NAME_SEQUENCE = name, price, body\n");
  std::string asTRANS = inputs.Write("as TRANS", "RECORD_FILE_FORMAT = TRANSPORT\n");
  std::string notIndexing = inputs.Write("not indexing", "SYNC_CREATE_INDEX = FALSE\n");

  const std::vector<Step> more = {
      {"insert", [&] { return Insert("e", "white 河流"); }, Recovery::kIndexAgain},
      {"modify in place", [&] { return ModifyFrom(price, 1); }, Recovery::kIndexAgain},
      {"load XML", [&] { return LoadFile(xml, 2, asXML); }, Recovery::kIndexAgain},
      {"load ISO2709", [&] { return LoadFile(iso2709, 2, asISO2709); }, Recovery::kIndexAgain},
      {"load TRANS", [&] { return LoadFile(trans, 1, asTRANS); }, Recovery::kIndexAgain},
      {"load without indexing", [&] { return LoadFile(unindexed, 1, notIndexing); }, Recovery::kIndexAgain},
      {"index",
       [] {
         ZKS_CreateDBIndex request = {.databaseID = 1};
         return ZKF_CreateDBIndices(&request) != 0;
       },
       Recovery::kIndexAgain},
      {"delete again", [] { return Delete(6); }, Recovery::kIndexAgain},
      {"recover", [] { return ZKF_RecoverDBRecords(1, 0) == 1; }, Recovery::kIndexAgain},
  };
  std::vector<Step> steps;

  // Nothing of a call is left behind it: no copy of a database file, and nothing among the temporary files but the
  // reports of loads.
  void ExpectNoLeftovers() const {
    for (const std::string& name : dir.List()) {
      EXPECT_TRUE(name.starts_with("ZUN_1") && !name.ends_with(".OPT") && !name.ends_with(".TMP")) << name;
    }
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
      EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".ERR") << entry.path();
    }
  }
};

// The records of `before` that are the same in `after`.
std::map<uint32_t, Fields> Unchanged(const std::map<uint32_t, Fields>& before,
                                     const std::map<uint32_t, Fields>& after) {
  std::map<uint32_t, Fields> unchanged;
  for (const auto& [id, fields] : before) {
    if (after.contains(id) && after.at(id) == fields) unchanged.emplace(id, fields);
  }
  return unchanged;
}

// After each failure the call has told it, or it did all it was asked. Either way, the records that it would leave
// alone are as they were, nothing of it is left in the folders, and the host's remedy makes the database whole.
void FailAtEachPointOfALife(uint32_t faultKinds) {
  FirstHour life;
  const std::string before = life.inputs.PathOf("before"), after = life.inputs.PathOf("after");
  State previous;
  for (const auto& [name, step, recovery] : life.steps) {
    CopyFolder(life.dir.path(), before);
    ASSERT_TRUE(step()) << name << ": " << Z_GetLastError();
    CopyFolder(life.dir.path(), after);
    const State expected = Observe();
    const std::map<uint32_t, Fields> untouched = Unchanged(previous.records, expected.records);
    const auto remedied = [&](const std::string& folder) {
      CopyFolder(folder, life.dir.path());
      life.MakeIndexesAgain();
      return Observe();
    };
    const bool indexesAgain = recovery == Recovery::kIndexAgain;
    const State remediedBefore = indexesAgain ? remedied(before) : State(),
                remediedAfter = indexesAgain ? remedied(after) : State();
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
      for (const auto& [id, fields] : untouched) ASSERT_EQ(FetchRecord(1, id), fields) << id;
      life.ExpectNoLeftovers();
      if (indexesAgain) {
        life.MakeIndexesAgain();
        const State state = Observe();
        ASSERT_TRUE(state == remediedBefore || state == remediedAfter);
      } else if (recovery == Recovery::kRunAgain) {
        ASSERT_TRUE(step()) << Z_GetLastError();
        ASSERT_TRUE(Observe() == expected);
      }
    }
    CopyFolder(after, life.dir.path());
    previous = expected;
  }
}

TEST(Faults, AFailedWriteIsToldOrHarmless) { FailAtEachPointOfALife(kFaultWrite | kFaultFlush | kFaultRename); }

TEST(Faults, AFailedAllocationIsToldOrHarmless) { FailAtEachPointOfALife(kFaultAllocation); }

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
    if (!KilledAtWrite(nth, call)) break;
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

// Record 2 grows, so its image moves; record 3 keeps its size and is rewritten where it lies. Wherever the batch is
// killed, each record reads as its old self or its new one, here and in a fresh process, and the next writer can
// finish the change.
TEST(Faults, AKilledUpdateInPlaceLeavesEachRecordOldOrNew) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  const std::string changes = life.inputs.Write("changes", "<REC>ID=2\n<name>=bb\n<price>=7\n<REC>ID=3\n<price>=8\n");
  const auto call = [&] { return life.ModifyFrom(changes, 2); };
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const std::map<uint32_t, Fields> without = LiveRecords();
  ASSERT_TRUE(call());
  const State with = Observe();
  ASSERT_NE(with.records, without);

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    if (!KilledAtWrite(nth, call)) break;
    const std::map<uint32_t, Fields> records = LiveRecords();
    ASSERT_EQ(records.size(), without.size());
    for (const auto& [id, fields] : records)
      ASSERT_TRUE(fields == without.at(id) || fields == with.records.at(id)) << id;
    ASSERT_TRUE(AFreshProcessSees(life, See(life)));
    ASSERT_TRUE(InAnotherProcess([&] {
      life.MakeIndexesAgain();
      return call();
    }));
    ASSERT_TRUE(Observe() == with);
  }
}

// An update that stores record 3 anew commits the new version before it deletes the old one. Wherever it is killed, a
// reader sees one version live, as the next writer will: the old one is deleted by a delete of it, or by the writer's
// opening, but never both, so a delete that takes no record took none that a reader had just read as live.
TEST(Faults, AKilledUpdateAsANewVersionLeavesOneVersionLiveForReadersAndWritersAlike) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  const auto call = [&] { return life.Update(3, kBody, "yellow"); };
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  ASSERT_TRUE(call());
  const std::map<uint32_t, Fields> with = LiveRecords();
  ASSERT_FALSE(with.contains(3));

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    if (!KilledAtWrite(nth, call)) break;
    const std::map<uint32_t, Fields> records = LiveRecords();
    ASSERT_EQ(records.size(), 4U);
    ASSERT_TRUE(InAnotherProcess([&] {
      uint32_t id = 3;
      ZKS_DeleteDBRec request = {1, 1, &id};
      EXPECT_EQ(ZKF_DeleteDBRecords(&request, 1, 0, nullptr), records.contains(3) ? 1 : 0);
      return true;
    }));
  }
}

// A kill leaves a removal undone and unlogged, or done. A note is written only after the record index commits the
// removal, since the log cannot mark one written ahead, so only the kills in between leave it done but unlogged. A
// fresh process sees the same.
TEST(Faults, AKilledRemovalIsNeverLoggedUndone) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  life.host.databases.at(1).dict.changeLog = 1;
  const auto call = [] {
    uint32_t id = 2;
    ZKS_RemoveDBRec request = {1, 1, &id};
    return ZKF_RemoveDBRecords(&request, nullptr) == 1;
  };
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const Sight without = See(life);
  ASSERT_TRUE(call());
  const Sight with = See(life);
  ASSERT_NE(with.records, without.records);
  ASSERT_NE(with.log, without.log);

  std::vector<uint64_t> unloggedAt;
  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    if (!KilledAtWrite(nth, call)) break;
    const Sight sight = See(life);
    ASSERT_TRUE(AFreshProcessSees(life, sight));
    const bool isRemoved = sight.records == with.records;
    ASSERT_TRUE(isRemoved || sight.records == without.records);
    ASSERT_TRUE(isRemoved || sight.log == without.log);
    ASSERT_TRUE(sight.log == without.log || sight.log == with.log);
    if (isRemoved && sight.log == with.log) break;
    if (isRemoved) unloggedAt.push_back(nth);
  }
  // The kills that leave it unlogged are those at the writes from the commit to the note.
  ASSERT_FALSE(unloggedAt.empty());
  EXPECT_EQ(unloggedAt.back() + 1, nth);
  EXPECT_EQ(unloggedAt.back() - unloggedAt.front() + 1, unloggedAt.size());
}

TEST(Faults, AKilledLoadStoresItsBatchWholeOrNotAtAll) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2));
  KillAtEachWrite(
      life, [&] { return life.LoadFile(life.second, 2); }, [&] { life.MakeIndexesAgain(); });
}

// The host's remedy itself, emptying every index and filling it again, may be killed, and leave the name index empty
// or some index damaged. The next writer's remedy makes every index whole again, deleting the files of one that the
// emptying cannot read, as the host documentation says.
TEST(Faults, AKilledMakingAnewOfTheIndexesIsMendedByTheNext) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  const auto makeAnew = [] {
    const ZKS_RemoveDBIndex emptying = {.databaseID = 1, .startID = 1};
    ZKS_CreateDBIndex filling = {.databaseID = 1};
    return ZKF_RemoveDBIndices(&emptying) && ZKF_CreateDBIndices(&filling);
  };
  KillAtEachWrite(life, makeAnew, [&] {
    if (!makeAnew()) life.MakeIndexesAgain();
  });
}

// What a reader finds of a record whose name and title are image columns and whose body keeps its weight in the
// images.
struct WeightedRecord {
  std::optional<Fields> record;
  std::optional<Fields> images;  // The name and title, from the image alone.
  float weight = 0;
  bool operator==(const WeightedRecord&) const = default;
};
enum : uint32_t { kWeightedName = 1, kTitle, kWeightedBody };

std::map<uint32_t, WeightedRecord> WeightedRecords(uint32_t highest) {
  const DataDescPtr records = OpenRecords(1), titles = OpenRecords(1);
  const uint32_t imageColumns[] = {kWeightedName, kTitle};
  const ZKS_DATACtrl control = {.skipAccessCheck = 1, .separator = ";"};
  EXPECT_TRUE(records && titles &&
              ZKF_SetDBDataParams(titles.get(), &control, imageColumns, std::size(imageColumns), kDataPrinted));
  std::map<uint32_t, WeightedRecord> found;
  for (uint32_t id = 1; records && titles && id <= highest; ++id) {
    WeightedRecord& seen = found[id] = {FetchRecord(records.get(), id), FetchRecord(titles.get(), id)};
    const ZKS_DATAWeight* pair = ZKF_GetDBDataWeight(records.get(), id, 0);
    for (; seen.record && pair && pair->columnID != 0; ++pair) {
      if (pair->columnID == kWeightedBody) seen.weight = pair->weight;
    }
  }
  return found;
}

// A load gives its batch's images their weights once it has indexed the batch, and an update in place gives the
// record a new image. Wherever either is killed, each record reads as its old self or its new one, its image with it,
// and its weight as before or as the change leaves it, here and in a fresh process; and the next writer can make the
// change.
TEST(Faults, AKilledChangeOfWeightedImagesLeavesEachRecordOldOrNew) {
  constexpr uint32_t kHighest = 4;
  constexpr float kUnweighted = 1.0F;  // The weight of a record stored and not yet indexed.
  Engine engine;
  host::Database& database = engine.Define();
  database.AddColumn("name", "CHAR", 20).imageColumn = 1;
  database.AddColumn("title", "PHRASE").imageColumn = 1;
  database.AddColumn("body", "DOCUMENT").weighted = 1;
  ASSERT_TRUE(engine.Create());
  ASSERT_EQ(
      engine.Load("<name>=a\n<title>=first\n<body>=red red green\n<REC>\n<name>=b\n<title>=second\n<body>=blue\n"), 2)
      << Z_GetLastError();

  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"load",
       [&] { return engine.Load("<name>=c\n<title>=third\n<body>=red\n<REC>\n<name>=d\n<body>=green green\n") == 2; }},
      {"update in place",
       [&] {
         uint32_t id = 2;
         ZKS_DBColumn value = {.columnId = kWeightedName, .length = 2, .data = const_cast<char*>("z")};
         ZKS_UpdateDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id, .columns = &value};
         return ZKF_UpdateDBRecords(&request, &engine.report, 1, 0) == 1;
       }},
  };
  const TempDir saved;
  CopyFolder(engine.dir.path(), saved.PathOf("db"));
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    CopyFolder(saved.PathOf("db"), engine.dir.path());
    const auto without = WeightedRecords(kHighest);
    ASSERT_TRUE(call()) << Z_GetLastError();
    const auto with = WeightedRecords(kHighest);
    ASSERT_NE(with, without);
    uint64_t kills = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      CopyFolder(saved.PathOf("db"), engine.dir.path());
      if (!KilledAtWrite(nth, call)) break;
      ++kills;
      const auto now = WeightedRecords(kHighest);
      for (const auto& [id, seen] : now) {
        SCOPED_TRACE(id);
        const WeightedRecord& old = without.at(id);
        const WeightedRecord& changed = with.at(id);
        ASSERT_EQ(seen.images.has_value(), seen.record.has_value());
        for (const uint32_t column : {kWeightedName, kTitle}) {
          const auto valueOf = [&](const Fields& fields) { return fields.contains(column) ? fields.at(column) : ""; };
          ASSERT_TRUE(!seen.record || valueOf(*seen.images) == valueOf(*seen.record)) << column;
        }
        ASSERT_TRUE(seen.record == old.record || seen.record == changed.record);
        const float before = old.record ? old.weight : kUnweighted;
        ASSERT_TRUE(seen.weight == before || seen.weight == changed.weight || !seen.record) << seen.weight;
      }
      ASSERT_TRUE(InAnotherProcess([&] { return WeightedRecords(kHighest) == now; }));
      ASSERT_TRUE(InAnotherProcess([&] {
        engine.MakeIndexesAgain();
        return !testing::Test::HasFailure() && call();
      }));
    }
    EXPECT_GT(kills, 10U);
  }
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
        life.MakeIndexesAgain();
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

// An edit of one record, after record 3 was deleted.
struct KilledEdit {
  const char* name;
  bool (*edit)();
};

class KilledEdits : public testing::TestWithParam<KilledEdit> {};

// Wherever it is killed, the edit leaves the record as it was or as it made it, here and in a fresh process, once the
// next writer has made the indexes again.
TEST_P(KilledEdits, LeaveTheirRecordWholeOrNone) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  uint32_t deleted = 3;
  ZKS_DeleteDBRec request = {1, 1, &deleted};
  ASSERT_EQ(ZKF_DeleteDBRecords(&request, 1, 0, nullptr), 1);
  KillAtEachWrite(life, GetParam().edit, [&] {
    life.MakeIndexesAgain();
    ExpectUniqueNames();
  });
}

bool InsertOne() {
  char name[] = "e", body[] = "red tide";
  ZKS_DBColumn values[] = {{.columnId = kName, .length = sizeof name, .data = name},
                           {.columnId = kBody, .length = sizeof body, .data = body}};
  values[0].next = &values[1];
  ZKS_InsertDBRec request = {.databaseID = 1, .columns = values};
  return ZKF_InsertDBRecord(&request, 1, 0) == 5;
}

bool RecoverTheDeleted() { return ZKF_RecoverDBRecords(1, 0) == 1; }

INSTANTIATE_TEST_SUITE_P(Faults, KilledEdits,
                         testing::Values(KilledEdit{"insert", InsertOne}, KilledEdit{"recover", RecoverTheDeleted}),
                         [](const auto& test) { return test.param.name; });

constexpr uint32_t kSetUpRecords = 120;  // Enough names for a tree of several pages.

// The records that the object lists; nullopt when reading them fails.
std::optional<std::vector<uint32_t>> ObjectRecords(IDXOBJECT* object) {
  std::vector<uint32_t> list;
  uint32_t ids[64];
  int32_t count = 0;
  while (object && (count = ZKF_GetDBIndexRecords(object, ids, std::size(ids))) > 0)
    list.insert(list.end(), ids, ids + count);
  if (!object || count < 0) return std::nullopt;
  return list;
}

// A term's list as a search finds it; nullopt when the search tells of a failure. A missing key lists nothing.
std::optional<std::vector<uint32_t>> SearchedList(uint32_t column, const std::string& term) {
  const IndexDescPtr index(ZKF_OpenDBIndex(1, column, nullptr, nullptr, 0));
  const char* key = index ? ZKF_FindDBIndexFirst(index.get(), term.c_str(), kFindExact, nullptr) : nullptr;
  if (!key) return std::nullopt;
  if (!*key) return std::vector<uint32_t>();
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(index.get(), nullptr, kObjectRecords, 0, nullptr));
  return ObjectRecords(object.get());
}

std::vector<uint32_t> ListOf(const KeyRecords& keys, const std::string& term) {
  const auto found = keys.find(term);
  return found == keys.end() ? std::vector<uint32_t>() : found->second;
}

// Every term of any truth (before, after, and what a kill may leave midway), searched alone and met on a walk of the
// keys, lists its records as one of them has it: a search takes back a save that a kill left half done.
void ExpectListsOldOrNew(uint32_t column, const std::vector<KeyRecords>& truths) {
  std::set<std::string> terms;
  for (const KeyRecords& truth : truths) {
    for (const auto& [term, ids] : truth) terms.insert(term);
  }
  const auto expectOldOrNew = [&](const std::string& term, const std::optional<std::vector<uint32_t>>& list) {
    ASSERT_TRUE(list) << column << " " << term << ": " << Z_GetLastError();
    EXPECT_TRUE(std::ranges::any_of(truths, [&](const KeyRecords& truth) { return *list == ListOf(truth, term); }))
        << column << " " << term << ": " << testing::PrintToString(*list);
  };
  for (const std::string& term : terms) expectOldOrNew(term, SearchedList(column, term));
  ForEachKey(1, column, [&](ZKS_INDEXDesc* index, const std::string& key) {
    EXPECT_TRUE(terms.contains(key)) << column << " " << key;
    const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr));
    expectOldOrNew(key, ObjectRecords(object.get()));
  });
}

// Half the records cost 1, a quarter 2 and the rest 3.
uint32_t PriceOf(uint32_t id) { return id <= kSetUpRecords / 2 ? 1 : id <= kSetUpRecords * 3 / 4 ? 2 : 3; }

// Records whose bodies share most of their terms, so that their lists are long enough for the postings file. In HTML
// their words lie in a span of one of two languages.
std::string SharedTermRecords(uint32_t first, uint32_t count, bool inSpans = false) {
  constexpr std::array<const char*, 8> kWords = {"red", "green", "blue", "grey", "white", "dark", "pale", "late"};
  std::string text;
  for (uint32_t id = first; id < first + count; ++id) {
    text += (id == first ? "" : "<REC>\n") + std::string("<name>=name of ") + std::to_string(id) +
            "\n<price>=" + std::to_string(PriceOf(id));
    text += inSpans ? std::string("\n<body FMT=HTML>=<p><span lang=") + (id % 2 ? "en" : "fr") + ">" : "\n<body>=";
    for (size_t word = 0; word < kWords.size(); ++word) {
      if ((id + word) % 3 != 0) text += std::string(kWords[word]) + " " + kWords[word] + " ";
    }
    text += inSpans ? "</span></p>\n" : "\n";
  }
  return text;
}

bool RemoveRecords(std::vector<uint32_t> ids) {
  ZKS_RemoveDBRec request = {1, static_cast<uint32_t>(ids.size()), ids.data()};
  return ZKF_RemoveDBRecords(&request, nullptr) == static_cast<int32_t>(ids.size());
}

struct IndexBatch {
  const char* name;
  bool (*call)(Life&);
  bool (*midway)(Life&) = nullptr;  // What the call has done at a point between its commits, where a kill may stop it.
  const char* bodyFrame = nullptr;
  // A load's records are indexed anew by the next indexing; an edit's that lost their keys before a kill are not.
  bool mendedByIndexing = true;
};

class KilledIndexBatches : public testing::TestWithParam<IndexBatch> {};

// Each list of the indexes of a killed batch reads as before the batch or as after it in a process other than the one
// killed. That process, the next writer, then indexes what the batch stored and loads more: no key leads it to a list
// that was never written, nor a free chain into a page. After a load every list is then as the indexes made anew have
// it.
TEST_P(KilledIndexBatches, LeaveEachListOldOrNew) {
  const IndexBatch& batch = GetParam();
  Life life;
  // The removal leaves the indexes space to reuse.
  std::vector<uint32_t> removed;
  for (uint32_t id = 1; id <= kSetUpRecords / 2; id += 2) removed.push_back(id);
  const bool created = batch.bodyFrame ? life.Create(1, {{kBody, batch.bodyFrame}}) : life.steps[0].second();
  ASSERT_TRUE(created && life.LoadFile(life.inputs.Write("many", SharedTermRecords(1, kSetUpRecords)), kSetUpRecords) &&
              RemoveRecords(removed));
  const auto call = [&] { return batch.call(life); };
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const std::vector<uint32_t> columns = {kName, kPrice, kBody};
  std::vector<std::vector<KeyRecords>> truths(columns.size());
  const auto noteTruths = [&] {
    for (size_t rank = 0; rank < columns.size(); ++rank) truths[rank].push_back(IndexedRecords(1, columns[rank]));
  };
  noteTruths();
  if (batch.midway) {
    ASSERT_TRUE(batch.midway(life)) << Z_GetLastError();
    noteTruths();
    CopyFolder(saved, life.dir.path());
  }
  ASSERT_TRUE(call()) << Z_GetLastError();
  noteTruths();
  ASSERT_TRUE(std::ranges::any_of(truths, [](const auto& truth) { return truth.front() != truth.back(); }));
  const std::string next = life.inputs.Write("next", SharedTermRecords(kSetUpRecords * 2, 3));

  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    if (!KilledAtWrite(nth, call)) break;
    ASSERT_TRUE(InAnotherProcess([&] {
      for (size_t rank = 0; rank < columns.size(); ++rank) ExpectListsOldOrNew(columns[rank], truths[rank]);
      ZKS_CreateDBIndex request = {.databaseID = 1};
      EXPECT_TRUE(ZKF_CreateDBIndices(&request)) << Z_GetLastError() << " " << LastErrorPrompt();
      EXPECT_TRUE(life.LoadFile(next, 3)) << life.report.errorCode << " " << Z_GetLastError();
      if (!batch.mendedByIndexing) return true;
      std::vector<KeyRecords> mended;
      for (const uint32_t column : columns) mended.push_back(IndexedRecords(1, column));
      life.MakeIndexesAgain();
      for (size_t rank = 0; rank < columns.size(); ++rank)
        EXPECT_TRUE(IndexedRecords(1, columns[rank]) == mended[rank]) << "column " << columns[rank];
      return true;
    }));
  }
  EXPECT_GT(nth, 10U);
}

// Every list of the body grows, and moves.
bool LoadSharedTerms(Life& life) {
  const std::string more = life.inputs.Write("more", SharedTermRecords(kSetUpRecords + 1, kSetUpRecords / 2));
  return life.LoadFile(more, kSetUpRecords / 2);
}

// The list of red grows, and a new term's list is stored beside it.
bool LoadNewTerm(Life& life) {
  std::string text;
  for (uint32_t id = kSetUpRecords + 1; id <= kSetUpRecords * 3 / 2; ++id)
    text += "<REC>\n<name>=name of " + std::to_string(id) + "\n<body>=violet red\n";
  return life.LoadFile(life.inputs.Write("new term", text), kSetUpRecords / 2);
}

// In place: the list of 1 empties and gives its space back, 2 shrinks, 3 grows out of its place, and 9 is new, small
// enough for the space that the others leave.
bool ModifyPrices(Life& life) {
  std::string changes;
  uint32_t count = 0;
  for (uint32_t id = 2; id <= kSetUpRecords * 5 / 8; id += id < kSetUpRecords / 2 ? 2 : 1, ++count) {
    changes += "<REC>ID=" + std::to_string(id) + "\n<price>=" + (id <= kSetUpRecords / 2 ? "3" : "9") + "\n";
  }
  return life.Modify(changes, static_cast<int32_t>(count));
}

bool RemoveSome(Life&) {
  std::vector<uint32_t> ids;
  for (uint32_t id = kSetUpRecords / 2; id <= kSetUpRecords; id += 3) ids.push_back(id);
  return RemoveRecords(ids);
}

// The framed body's .AIDX gives the spans' languages codes.
constexpr const char* kSpanFrame =
    "SEG;SEN;POS;<Holoindex Structure=ENTIRE><Element><Name>span</Name><Encode>FEATURE</Encode>"
    "<Feature><Name>lang</Name><Value>SYMBOL</Value></Feature></Element></Holoindex>";
constexpr uint32_t kFirstTurn = kSetUpRecords / 4, kSecondTurn = kSetUpRecords / 4;

// The spans give the .AIDX its first lists too long for their entries, so the batch makes its postings file.
bool LoadSpans(Life& life) {
  const std::string first = life.inputs.Write("first turn", SharedTermRecords(kSetUpRecords + 1, kFirstTurn, true));
  return life.LoadFile(first, kFirstTurn);
}

// While the load waits for its second turn, the host optimises the database: every index and its .AIDX is swapped for
// a compact copy, which the second turn then adds to.
int OptimiseBeforeTheSecondTurn(uint64_t context, ZKS_LoadDBRec*) {
  int& turns = *reinterpret_cast<int*>(context);
  const ZKS_OptimizeDB request = {.databaseID = 1};
  if (++turns == 2 && !ZKF_OptimizeDB(&request)) return -1;
  return turns == 1 ? kFirstTurn : kSecondTurn;
}

// The compact copy's pages are full, so the second turn splits them. The page that a split leaves in place is written
// where it lies, before the new page that it leads to past the old end of the file: the next writer takes back a save
// that a kill stopped between, and goes on from the index of before.
bool LoadAroundAnOptimisation(Life& life) {
  const std::string path =
      life.inputs.Write("two turns", SharedTermRecords(kSetUpRecords + 1, kFirstTurn + kSecondTurn, true));
  int turns = 0;
  ZKS_LoadDBRec request = {.databaseID = 1,
                           .dataPath = path.c_str(),
                           .moreInput = OptimiseBeforeTheSecondTurn,
                           .moreInputContext = reinterpret_cast<uintptr_t>(&turns)};
  return life.Did(ZKF_LoadDBRecords(&request, &life.report, 1, 0), kFirstTurn + kSecondTurn);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KilledIndexBatches,
    testing::Values(IndexBatch{"loadGrowing", LoadSharedTerms}, IndexBatch{"loadNewTerm", LoadNewTerm},
                    IndexBatch{"modifyPrices", ModifyPrices, nullptr, nullptr, false},
                    IndexBatch{"remove", RemoveSome, nullptr, nullptr, false},
                    IndexBatch{"loadSpans", LoadSpans, nullptr, kSpanFrame},
                    IndexBatch{"loadAroundAnOptimisation", LoadAroundAnOptimisation, LoadSpans, kSpanFrame}),
    [](const auto& test) { return test.param.name; });

// The space that a batch gives up is held only until its save: a writer that goes on batch after batch, each moving
// lists out of their places, reuses it, and its postings file stops growing.
TEST(HeldPostingsSpace, IsReusedByLaterBatches) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() &&
              life.LoadFile(life.inputs.Write("many", SharedTermRecords(1, kSetUpRecords)), kSetUpRecords));
  constexpr int kBatches = 50, kSettled = 10, kPrices = 4;
  const std::string pricePostings = life.dir.PathOf("ZUN_1_2.INV");
  uintmax_t settledSize = 0;
  for (int batch = 1; batch <= kBatches; ++batch) {
    std::string changes;
    int32_t count = 0;
    for (uint32_t id = 2; id <= kSetUpRecords; id += 2, ++count)
      changes += "<REC>ID=" + std::to_string(id) + "\n<price>=" + std::to_string(batch % kPrices + 1) + "\n";
    ASSERT_TRUE(life.Modify(changes, count)) << batch;
    if (batch == kSettled) settledSize = std::filesystem::file_size(pricePostings);
  }
  EXPECT_LE(std::filesystem::file_size(pricePostings), settledSize);
}

}  // namespace
}  // namespace qmv::test
