#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "fixtures/life.h"

namespace qmv::test {
namespace {

// A life whose database keeps a change log.
struct LoggedLife : Life {
  LoggedLife() { host.databases.at(1).dict.changeLog = 1; }
};

// Fetches each record through a handle that was opened before the other process changed the files: it may find the
// records as they were or are, but it reads on without fault.
void FetchThroughKeptHandle(ZKS_DATADesc* data) {
  for (uint32_t id = 1; id <= kMostRecords; ++id) (void)ZKF_GetDBDataRecord(data, id);
}

// Reads every list through a search descriptor opened before the other process changed the files, and first the rest
// of `begun`, an object made before the change: as with a kept data handle, they may find the lists as they were or
// are, but they read on without fault. The next object is begun on a list of the postings file (one of more records
// than one, with their positions, does not fit in its key), one record read, for the change to come.
void ReadThroughKeptSearch(ZKS_INDEXDesc* index, IndexObjectPtr& begun) {
  uint32_t ids[kMostRecords];
  while (begun && ZKF_GetDBIndexRecords(begun.get(), ids, kMostRecords) > 0) {
  }
  begun.reset();
  const char* key = ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr);
  for (; key && *key; key = ZKF_FindDBIndexNext(index, nullptr)) {
    ZKS_INDEXInfo info = {};
    IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, &info));
    if (!begun && info.recordCount > 1 && object && ZKF_GetDBIndexRecords(object.get(), ids, 1) > 0) {
      begun = std::move(object);
      continue;
    }
    while (object && ZKF_GetDBIndexRecords(object.get(), ids, kMostRecords) > 0) {
    }
  }
}

// The writer takes every step after the first load in a process of its own; after each commit the reader, which keeps
// what it read before in its cache, opens its handles again and must see what a fresh process sees.
TEST(Processes, AReaderSeesEachCommitOfAWriterInAnotherProcess) {
  LoggedLife life;
  constexpr size_t kFirstOfTheWriter = 2;
  ASSERT_TRUE(life.steps[0].second() && life.steps[1].second());
  const DataDescPtr kept(ZKF_OpenDBData(nullptr, 1));
  const ZKS_DATACtrl control = {.skipAccessCheck = 1, .separator = ";"};
  ASSERT_TRUE(kept && ZKF_SetDBDataParams(kept.get(), &control, nullptr, 0, 0));
  const IndexDescPtr keptSearch(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
  ASSERT_TRUE(keptSearch);
  IndexObjectPtr begun;
  ReadThroughKeptSearch(keptSearch.get(), begun);
  ASSERT_TRUE(begun) << "a list to read across the change";
  ASSERT_TRUE(AFreshProcessSees(life, See(life)));

  Peer writer([&](const Turns& reader) {
    for (size_t step = kFirstOfTheWriter; step < life.steps.size(); ++step) {
      if (!reader.Hear() || !reader.Tell(life.steps[step].second())) return false;
    }
    return true;
  });
  for (size_t step = kFirstOfTheWriter; step < life.steps.size(); ++step) {
    const char* name = life.steps[step].first;
    ASSERT_TRUE(writer.turns.Tell(true) && writer.turns.Hear()) << name;
    FetchThroughKeptHandle(kept.get());
    ReadThroughKeptSearch(keptSearch.get(), begun);
    EXPECT_TRUE(AFreshProcessSees(life, See(life))) << name;
  }
  EXPECT_TRUE(writer.Finished());
}

// Every record that `data` can fetch.
std::map<uint32_t, Fields> RecordsThrough(ZKS_DATADesc* data) {
  std::map<uint32_t, Fields> records;
  for (uint32_t id = 1; id <= kMostRecords; ++id) {
    if (auto fields = FetchRecord(data, id)) records[id] = std::move(*fields);
  }
  return records;
}

// Every key of the index, with the records of its list, as read through `index`.
KeyRecords ListsThrough(ZKS_INDEXDesc* index) {
  KeyRecords keys;
  const char* key = ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr);
  for (; key && *key; key = ZKF_FindDBIndexNext(index, nullptr)) {
    std::vector<uint32_t>& ids = keys[key];
    uint32_t read[kMostRecords];
    const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr));
    for (int32_t count; object && (count = ZKF_GetDBIndexRecords(object.get(), read, kMostRecords)) > 0;)
      ids.insert(ids.end(), read, read + count);
  }
  return keys;
}

// What the cache knows of the files stays.
void LetGoOfEveryPage() {
  Z_SetReadCacheLimit(0);
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
}

// A data and a search descriptor opened after the first load, which the other process's steps then change.
class KeptAcrossCommits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(life.steps[0].second() && life.steps[1].second());
    keptData = OpenRecords(1);
    kept.reset(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
    ASSERT_TRUE(keptData && kept);
  }

  static constexpr size_t kFirstOfTheWriter = 2;
  Life life;
  DataDescPtr keptData;
  IndexDescPtr kept;
};

// Descriptors kept open across another process's commit, and an object made before it, answer as the commit left the
// files once this process has opened a handle over them: what they kept goes with the pages that the opening lets go
// of. Before, they answer as at their own opening. Files that the other process puts in the place of theirs, as an
// optimisation or the emptying of an index does, are not theirs: they go on answering as their own files were left,
// whatever is done to the new ones.
TEST_F(KeptAcrossCommits, FollowACommitOfAnotherProcessOnceThisOneSeesIt) {
  std::map<uint32_t, Fields> recordsBefore = RecordsThrough(keptData.get());
  KeyRecords before = ListsThrough(kept.get());
  ASSERT_TRUE(ZKF_FindDBIndexFirst(kept.get(), "red", 0, nullptr));
  const IndexObjectPtr begun(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, nullptr));
  ASSERT_TRUE(begun);
  uint32_t ids[kMostRecords];
  ASSERT_EQ(ZKF_GetDBIndexRecords(begun.get(), ids, 1), 1);

  struct Change {
    const char* name;
    std::function<bool()> take;
    bool replacesIndexFiles = false;
  };
  std::vector<Change> changes;
  for (size_t step = kFirstOfTheWriter; step < life.steps.size(); ++step) {
    const auto& [name, take] = life.steps[step];
    changes.push_back({name, take, step + 1 == life.steps.size()});
  }
  changes.push_back({"empty the index",
                     [] {
                       const ZKS_RemoveDBIndex request = {.databaseID = 1, .startID = 1};
                       return ZKF_RemoveDBIndices(&request) != 0;
                     },
                     true});
  changes.push_back({"fill it again", [] {
                       ZKS_CreateDBIndex request = {.databaseID = 1};
                       return ZKF_CreateDBIndices(&request) != 0;
                     }});
  bool onItsOwnFiles = false;  // Once the index's files are others, the kept search answers as its own were left.
  for (const Change& change : changes) {
    ASSERT_TRUE(InAnotherProcess(change.take)) << change.name;
    EXPECT_EQ(RecordsThrough(keptData.get()), recordsBefore) << change.name << ": not yet seen here";
    EXPECT_EQ(ListsThrough(kept.get()), before) << change.name << ": not yet seen here";
    recordsBefore = LiveRecords();
    const KeyRecords now = ListsAsRead(kBody);
    onItsOwnFiles |= change.replacesIndexFiles;
    if (!onItsOwnFiles) before = now;
    EXPECT_EQ(RecordsThrough(keptData.get()), recordsBefore) << change.name;
    EXPECT_EQ(ListsThrough(kept.get()), before) << change.name;
    // The object goes on from the record that it reached, in its list as each change left it.
    EXPECT_EQ(ZKF_GetDBIndexRecords(begun.get(), ids, kMostRecords), &change == &changes.front() ? 1 : 0)
        << change.name;
  }
}

// Pages of a kept descriptor that the cache lets go of before this process opens any handle over the changed files are
// read again as another process's commit left them. The read that finds the files changed tells the descriptors so, as
// an opening would, and a fetch then reads again as the files now are: neither a record nor a list of after meets the
// entries or header of before. The search learns of it from its first call that reads a changed page, and answers as
// a fresh one from its next call on.
TEST_F(KeptAcrossCommits, FollowACommitOfAnotherProcessThatTheirOwnReadsFind) {
  ASSERT_FALSE(RecordsThrough(keptData.get()).empty());
  ASSERT_FALSE(ListsThrough(kept.get()).empty());
  const std::map<std::string, uint32_t> changedBy = {
      {"load more", 1}, {"update in place", 2}, {"update as a new version", 3}, {"delete", 4}, {"remove", 2}};
  // The last step puts new index files in the place of the kept search's, which it does not follow.
  for (size_t step = kFirstOfTheWriter; step + 1 < life.steps.size(); ++step) {
    const auto& [name, take] = life.steps[step];
    ASSERT_TRUE(InAnotherProcess(take)) << name;
    const uint64_t changesBefore = Z_CountOutsideChanges();
    LetGoOfEveryPage();

    // First the record that the step changed, whose read then finds the change.
    const std::optional<Fields> changed = FetchRecord(keptData.get(), changedBy.at(name));
    const std::map<uint32_t, Fields> records = RecordsThrough(keptData.get());
    EXPECT_GT(Z_CountOutsideChanges(), changesBefore) << name;
    const KeyRecords lists = ListsThrough(kept.get());
    const std::map<uint32_t, Fields> live = LiveRecords();
    const auto found = live.find(changedBy.at(name));
    EXPECT_EQ(changed, found == live.end() ? std::nullopt : std::optional(found->second)) << name;
    EXPECT_EQ(records, live) << name;
    EXPECT_EQ(lists, ListsAsRead(kBody)) << name;
  }
}

// A host that names its data folder relatively and then changes its working folder keeps its descriptors on the folder
// that they opened: one that follows another process's commit opens the record files again there, and so does its walk
// to the newer version of an updated record, though the working folder now holds a copy of the database as it was.
TEST(Processes, AKeptDescriptorFollowsACommitInTheFolderOfItsOpeningAfterAChangeOfWorkingFolder) {
  Life life;
  ASSERT_TRUE(life.steps[0].second());
  const std::filesystem::path folder(life.dir.path());
  const std::filesystem::path workingBefore = std::filesystem::current_path();
  const ScopeExit restoreWorkingFolder([&] { std::filesystem::current_path(workingBefore); });
  std::filesystem::current_path(folder.parent_path());
  host::SetText(life.host.databases.at(1).dict.dataPath, folder.filename().string());
  ASSERT_TRUE(life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));

  const DataDescPtr kept(ZKF_OpenDBData(nullptr, 1));
  const ZKS_DATACtrl following = {.skipAccessCheck = 1, .separator = ";", .followUpdates = 1};
  ASSERT_TRUE(kept && ZKF_SetDBDataParams(kept.get(), &following, nullptr, 0, 0));
  const std::optional<Fields> first = FetchRecord(kept.get(), 1);
  ASSERT_TRUE(first);
  TempDir elsewhere;
  CopyFolder(folder.string(), elsewhere.PathOf(folder.filename().string()));

  ASSERT_TRUE(InAnotherProcess([&] { return life.Update(3, kBody, "yellow"); }));
  ASSERT_TRUE(FetchRecord(1, 1)) << "an opening that finds the files changed";
  std::filesystem::current_path(elsewhere.path());

  const ZKS_DATARecord* newer = ZKF_GetDBDataRecord(kept.get(), 3);
  ASSERT_TRUE(newer) << Z_GetLastError();
  EXPECT_EQ(newer->recordID, 5U);
  EXPECT_EQ(newer->isNewerVersion, 1U);
  EXPECT_EQ(FetchRecord(kept.get(), 5).value_or(Fields{}).at(kBody), "yellow");
  EXPECT_EQ(FetchRecord(kept.get(), 1), first);
  EXPECT_EQ(ZKF_GetDBDataMaxID(kept.get()), 5U);
}

// Record 3 was updated as record 5, which a kept descriptor that follows updates knows. Another process updates it
// again, writing the link from 5 on before the new record's entry, stopped at each write. A fetch of 3 answers with
// the version that the descriptor's record index knows, or the newest once it follows the commit, never that the
// record is not there.
TEST(Processes, AFetchThatFollowsUpdatesAnswersWithAVersionThatItsRecordIndexKnows) {
  Life life;
  for (const size_t step : {0, 1, 2, 4}) ASSERT_TRUE(life.steps[step].second()) << step;
  const std::string saved = life.temporary.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const ZKS_DATACtrl following = {.skipAccessCheck = 1, .separator = ";", .followUpdates = 1};
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("stopped before write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    const DataDescPtr kept(ZKF_OpenDBData(nullptr, 1));
    ASSERT_TRUE(kept && ZKF_SetDBDataParams(kept.get(), &following, nullptr, 0, 0));
    ASSERT_TRUE(FetchRecord(kept.get(), 1));
    Peer writer = PausedWriter(kFaultWrite, nth, [&] { return life.Update(5, kBody, "green"); });
    const bool paused = writer.turns.Hear();
    const ZKS_DATARecord* record = ZKF_GetDBDataRecord(kept.get(), 3);
    ASSERT_TRUE(record) << Z_GetLastError();
    const uint32_t version = record->recordID;
    const std::optional<Fields> fields = FetchRecord(kept.get(), version);
    EXPECT_TRUE((version == 5 && fields && fields->at(kBody) == "yellow") ||
                (version == 6 && fields && fields->at(kBody) == "green"))
        << version;
    EXPECT_TRUE(paused ? writer.turns.Tell(true) && writer.Finished() : writer.Finished());
    if (!paused) break;
  }
}

// Runs every step under the options, and stops the cache of open indexes again.
bool TakeSteps(const Life& life, const ZKS_MaintDBOption& options) {
  if (!ZKF_SetDBMaintOption(&options)) return false;
  bool done = true;
  for (const auto& [name, step] : life.steps) {
    const bool took = step();
    EXPECT_TRUE(took) << name << ": " << Z_GetLastError();
    done &= took;
  }
  return ZKF_AuditDBMaint() && done;
}

// Two writers take the steps in turns, each in its process, each keeping what it has read in its cache, and its
// indexes open where the options say so: every step must find the other's commits, its identifiers, log and index
// marks, and end as one process alone ends.
TEST(Processes, TwoWritersTakingTurnsEndAsOneAlone) {
  ZKS_MaintDBOption keepingIndexes = Engine::DefaultOptions();
  keepingIndexes.cacheCapacity = 8;
  keepingIndexes.cacheKeepSeconds = keepingIndexes.cacheIdleSeconds = 600;
  keepingIndexes.recordStateMap = 1;
  const std::pair<const char*, ZKS_MaintDBOption> settings[] = {{"by default", Engine::DefaultOptions()},
                                                                {"keeping indexes open", keepingIndexes}};
  for (const auto& [setting, options] : settings) {
    SCOPED_TRACE(setting);
    LoggedLife alone;
    ASSERT_TRUE(TakeSteps(alone, options));
    const Sight expected = See(alone);

    LoggedLife life;
    ASSERT_TRUE(life.steps[0].second());
    // Each takes its steps, this process the odd ones, and hears of the other's; both read after every step. The
    // cache of open indexes runs only after the fork, as it must.
    const auto takeTurns = [&](const Turns& other, size_t mine) {
      if (!ZKF_SetDBMaintOption(&options)) return false;
      for (size_t step = 1; step < life.steps.size(); ++step) {
        if (step % 2 == mine) {
          const bool done = life.steps[step].second();
          EXPECT_TRUE(done) << life.steps[step].first << ": " << Z_GetLastError();
          if (!other.Tell(done)) return false;
        } else if (!other.Hear()) {
          return false;
        }
        (void)See(life);
      }
      return ZKF_AuditDBMaint() != 0;
    };
    Peer other([&](const Turns& parent) { return takeTurns(parent, 0); });
    EXPECT_TRUE(takeTurns(other.turns, 1));
    EXPECT_TRUE(other.Finished());
    EXPECT_EQ(See(life), expected);
    EXPECT_TRUE(AFreshProcessSees(life, expected));
  }
}

}  // namespace
}  // namespace qmv::test
