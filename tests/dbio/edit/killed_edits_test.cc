// Edits killed at each of their writes, as a host meets a crash: what this process and a fresh one then find of the
// records, the unique codes, the change log and the mirror map, and what the next writer makes of it.

#include <filesystem>
#include <functional>
#include <set>

#include "edited_database.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMostIDs = 12;
constexpr uint32_t kTarget = 2;  // Of the copy.

// What a host can see of a database: its live records, the lists of its unique codes, and what it tells outsiders.
struct Seen {
  std::map<uint32_t, Fields> records;
  KeyRecords codes;  // Empty when the index cannot be read.
  std::string log;
  std::map<uint32_t, uint32_t> mirror;
  bool operator==(const Seen&) const = default;
};

struct KilledEdits;

struct KilledEdit {
  const char* name;
  EditedDatabase::Notes notes;
  std::function<bool(KilledEdits&)> edit;
  std::function<bool(KilledEdits&)> before = nullptr;  // Run once, before the folder is saved.
  uint32_t edited = 1;                                 // The database that the edit changes.
};

struct KilledEdits : EditedDatabase, testing::WithParamInterface<KilledEdit> {
  Seen See(uint32_t dbId) const {
    Seen seen = {.codes = ListsAsRead(dbId, kCode).value_or(KeyRecords()), .log = Log(dbId), .mirror = Mirror(dbId)};
    for (uint32_t id = 1; id <= kMostIDs; ++id) {
      if (auto fields = FetchRecord(dbId, id)) seen.records[id] = std::move(*fields);
    }
    return seen;
  }

  int32_t UpdateBySource(IDs sources, IDs paired, Values values) {
    ValueChain chain(std::move(values));
    ZKS_UpdateDBRec request = kKeepAccess;
    request.databaseID = 1;
    request.idCount = sources.size();
    request.ids = sources.data();
    request.pairedCount = paired.size();
    request.pairedIDs = paired.data();
    request.columns = chain.first();
    return ZKF_UpdateDBRecords(&request, &report, 1, 0);
  }

  bool Did(int32_t result, int32_t expected) const {
    return result == expected && report.errorCode == 0 && report.failedCount == 0;
  }
};

template <typename Map>
std::optional<typename Map::mapped_type> Find(const Map& map, typename Map::key_type key) {
  const auto found = map.find(key);
  return found == map.end() ? std::nullopt : std::optional(found->second);
}

// Each record reads as before the edit or as after it, and so does the log, whole. A unique code's list is one of
// those too, or lists records that hold the code, as when both versions of a record are live. Each source maps as
// before or as after, and a live record that a source reached before is reached by one still. A note never tells
// of a change that the records do not show.
void ExpectOldOrNew(const Seen& seen, const Seen& before, const Seen& after) {
  for (uint32_t id = 1; id <= kMostIDs; ++id) {
    const auto record = Find(seen.records, id);
    EXPECT_TRUE(record == Find(before.records, id) || record == Find(after.records, id)) << "record " << id;
  }
  for (const auto& [code, ids] : seen.codes) {
    const auto list = std::optional(ids);
    const bool listsOwners = std::ranges::all_of(
        ids, [&](uint32_t id) { return !seen.records.contains(id) || seen.records.at(id).at(kCode) == code; });
    EXPECT_TRUE(list == Find(before.codes, code) || list == Find(after.codes, code) || listsOwners) << code;
  }
  EXPECT_TRUE(seen.log == before.log || seen.log == after.log) << seen.log;
  bool mapsAhead = false;
  std::set<uint32_t> reached;
  for (const Seen* sources : {&before, &after, &seen}) {
    for (const auto& [source, local] : sources->mirror) {
      const auto now = Find(seen.mirror, source), old = Find(before.mirror, source),
                 changed = Find(after.mirror, source);
      EXPECT_TRUE(now == old || now == changed) << "source " << source;
      mapsAhead |= now == changed && now != old;
      if (sources == &seen) reached.insert(local);
    }
  }
  for (const auto& [source, local] : before.mirror)
    EXPECT_TRUE(!seen.records.contains(local) || reached.contains(local)) << "record " << local << " lost its source";
  const bool noted = (before.log != after.log && seen.log == after.log) || mapsAhead;
  EXPECT_TRUE(!noted || seen.records == after.records) << "a note ahead of its change";
}

// The codes that live records hold.
std::set<std::string> LiveCodes(const Seen& seen) {
  std::set<std::string> codes;
  for (const auto& [id, fields] : seen.records) codes.insert(fields.at(kCode));
  return codes;
}

// A code that a live record holds both before and after the edit is held by a live record whatever the kill cut: a
// record stored anew loses neither version.
void ExpectNoRecordLost(const Seen& seen, const Seen& before, const Seen& after) {
  std::set<std::string> kept;
  std::ranges::set_intersection(LiveCodes(before), LiveCodes(after), std::inserter(kept, kept.end()));
  std::vector<std::string> lost;
  std::ranges::set_difference(kept, LiveCodes(seen), std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << "no live record holds " << lost.front();
}

// Each live record's code lists that record alone, and no code lists another.
void ExpectCodesOfLiveRecords(const Seen& seen) {
  KeyRecords expected;
  for (const auto& [id, fields] : seen.records) expected[fields.at(kCode)].push_back(id);
  KeyRecords live = seen.codes;
  for (auto& [code, ids] : live) std::erase_if(ids, [&](uint32_t id) { return !seen.records.contains(id); });
  std::erase_if(live, [](const auto& entry) { return entry.second.empty(); });
  EXPECT_EQ(live, expected);
}

void ExpectNoLeftovers(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    for (const char* ending : {".TMP", ".OPT", ".OLD", ".SWAP"}) EXPECT_FALSE(name.ends_with(ending)) << name;
  }
}

// Wherever the edit is killed, a search and a fetch of this process that read the database before, and a fresh
// process, find each record, code and source old or new. After the host's remedy, making the indexes again, the next
// writer finds each record with one live version and its code, and nothing of the killed process is left in the
// folder.
TEST_P(KilledEdits, LeaveRecordsAndNotesOldOrNew) {
  const KilledEdit& edit = GetParam();
  Populate(4, edit.notes);
  ASSERT_TRUE(!edit.before || edit.before(*this)) << Z_GetLastError();
  const uint32_t db = edit.edited;
  const std::string saved = temporary.PathOf("saved");
  fs::copy(dir.path(), saved);
  const Seen before = See(db);
  ASSERT_TRUE(edit.edit(*this)) << Z_GetLastError();
  const Seen after = See(db);
  ASSERT_NE(after.records, before.records);

  uint64_t kills = 0;
  for (uint64_t nth = 1;; ++nth, ++kills) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    fs::remove_all(dir.path());
    fs::copy(saved, dir.path());
    const DataDescPtr kept = OpenRecords(db);
    const IndexDescPtr keptSearch(ZKF_OpenDBIndex(db, kCode, nullptr, nullptr, 0));
    ASSERT_TRUE(kept && keptSearch);
    if (!KilledAtWrite(nth, [&] { return edit.edit(*this); })) break;

    for (uint32_t id = 1; id <= kMostIDs; ++id) {
      const std::optional<Fields> record = FetchRecord(kept.get(), id);
      EXPECT_TRUE(!record || record == Find(before.records, id) || record == Find(after.records, id)) << id;
    }
    for (const char* key = ZKF_FindDBIndexFirst(keptSearch.get(), "", kFindPattern, nullptr); key && *key;
         key = ZKF_FindDBIndexNext(keptSearch.get(), nullptr)) {
    }
    const Seen seen = See(db);
    ExpectOldOrNew(seen, before, after);
    ExpectNoRecordLost(seen, before, after);
    EXPECT_TRUE(InAnotherProcess([&] { return See(db) == seen; })) << "a fresh process";
    EXPECT_TRUE(InAnotherProcess([&] {
      MakeIndexesAgain(db);
      const Seen remedied = See(db);
      ExpectOldOrNew(remedied, before, after);
      ExpectNoRecordLost(remedied, before, after);
      ExpectCodesOfLiveRecords(remedied);
      ExpectNoLeftovers(dir.path());
      return true;
    }));
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(kills, 2U);
}

const IDs kPaired = {202, 203};

INSTANTIATE_TEST_SUITE_P(
    Edits, KilledEdits,
    testing::Values(KilledEdit{"deleteBySource", KilledEdits::kMirrored,
                               [](KilledEdits& db) {
                                 return db.Delete({102, 103}, true) == 2;
                               }},
                    KilledEdit{"removeBySource", KilledEdits::kMirrored,
                               [](KilledEdits& db) {
                                 return db.Remove({102, 103}, true) == 2;
                               }},
                    KilledEdit{"updateBySourceInPlace", KilledEdits::kMirrored,
                               [](KilledEdits& db) {
                                 return db.Did(db.UpdateBySource({102, 103}, kPaired, {{kPrice, "9"}}), 2);
                               }},
                    KilledEdit{"updateBySourceAsNewVersions", KilledEdits::kMirrored,
                               [](KilledEdits& db) {
                                 return db.Did(db.UpdateBySource({102, 103}, kPaired, {{kBody, "plum"}}), 2);
                               }},
                    KilledEdit{"insertWithSource", KilledEdits::kMirrored,
                               [](KilledEdits& db) {
                                 return db.Insert({{kCode, "c9"}, {kBody, "pear"}}, {.sourceID = 109}) == 5;
                               }},
                    KilledEdit{"modifyFollowedByTheMirror", KilledEdits::kMirrored,
                               [](KilledEdits& db) {
                                 return db.Did(db.Modify("<REC>ID=2\n<BODY>=plum\n<REC>ID=3\n<BODY>=pear\n"), 2);
                               }},
                    KilledEdit{"deleteLogged", KilledEdits::kLogged,
                               [](KilledEdits& db) {
                                 return db.Delete({2, 3}) == 2;
                               }},
                    KilledEdit{"removeLogged", KilledEdits::kLogged,
                               [](KilledEdits& db) {
                                 return db.Remove({2, 3}) == 2;
                               }},
                    KilledEdit{"modifySwappingCodes", KilledEdits::kLogged,
                               [](KilledEdits& db) {
                                 return db.Did(db.Modify("<REC>ID=2\n<CODE>=c3\n<PRICE>=9\n<REC>ID=3\n<CODE>=c2\n"), 2);
                               }},
                    KilledEdit{"modifyAsNewVersionsLogged", KilledEdits::kLogged,
                               [](KilledEdits& db) {
                                 return db.Did(db.Modify("<REC>ID=2\n<CODE>=c8\n<BODY>=plum\n<REC>ID=3\n<BODY>=pear\n"),
                                               2);
                               }},
                    KilledEdit{"recover", KilledEdits::kLogged,
                               [](KilledEdits&) { return ZKF_RecoverDBRecords(1, 0) == 2; },
                               [](KilledEdits& db) {
                                 return db.Delete({2, 3}) == 2;
                               }},
                    KilledEdit{"copyIntoALoggedDatabase", KilledEdits::kNoNotes,
                               [](KilledEdits& db) {
                                 ZKS_CopytoDBRec request = {.targetID = kTarget, .sourceID = 1, .indexesAll = 1};
                                 return db.Did(ZKF_CopytoDBRecords(&request, &db.report, 1, 0), 4);
                               },
                               [](KilledEdits& db) {
                                 db.DefineColumns(kTarget).dict.changeLog = 1;
                                 return db.Create(kTarget) != 0;
                               },
                               kTarget}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace qmv::test
