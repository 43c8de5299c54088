#include <zunkit/clock.h>

#include "edited_database.h"

namespace qmv::test {
namespace {

using Inserting = EditedDatabase;
using Updating = EditedDatabase;
using Modifying = EditedDatabase;
using Sources = std::map<uint32_t, uint32_t>;

constexpr uint32_t kAllOnes = UINT32_MAX;

Fields With(Fields fields, uint32_t column, std::string value) {
  fields[column] = std::move(value);
  return fields;
}

TEST_F(Inserting, SeveralValuesAreJoinedAndThePasswordIsTrimmed) {
  Populate(1, kLogged);
  EXPECT_EQ(Insert({{kTag, "a"}, {kCode, "x"}, {kTag, ""}, {kTag, "b|c"}, {kCode, "y"}},
                   {.securityCode = 3, .password = " pw ", .separator = "|", .sourceID = 7}),
            2);
  EXPECT_EQ(FetchRecord(1, 2), (Fields{{kCode, "x |y"}, {kTag, "a;b;c"}}));
  EXPECT_EQ(AccessOf(2), (Access{3, 0, "pw"}));
  EXPECT_EQ(Log(), "<INSERT>\n2\n");
  EXPECT_EQ(PathEndingIn(".MIR"), "");
}

TEST_F(Inserting, ASourceIsTakenOnce) {
  Populate(1);
  EXPECT_EQ(Insert({{kTag, "a"}}, {.sourceID = 7}), 2);
  EXPECT_EQ(Insert({{kTag, "b"}}, {.sourceID = 7}), 0);
  EXPECT_EQ(Mirror(), (Sources{{7, 2}}));
}

TEST_F(Inserting, WhatCannotBeStoredLeavesNoTrace) {
  Populate(1, kLogged);
  const std::tuple<Values, ZKS_InsertDBRec, int32_t> cases[] = {
      {{}, {}, 0},
      {{{kTag, ""}}, {}, 0},
      {{{kBody, "a"}, {kBody, "b"}}, {}, kErrRepeatedColumn},
      {{{77, "a"}}, {}, kErrNoSuchColumn},
      {{{kPrice, "much"}}, {}, kErrBadNumber},
      {{{kTag, "a"}}, {.documentDirectory = "/no/such/folder"}, kErrNoSuchDirectory},
      {{{kTag, "a"}}, {.moreInput = [](uint64_t, ZKS_LoadDBRec*) { return -1; }}, kErrInputEnded},
  };
  for (const auto& [values, request, error] : cases) {
    EXPECT_EQ(Insert(values, request), error ? -1 : 0) << error;
    EXPECT_TRUE(!error || Z_GetLastError() == error) << error;
  }
  EXPECT_EQ(HighestID(), 1);
  EXPECT_EQ(Log(), "");
}

TEST_F(Updating, InPlaceKeepsIdentifiersAndRefusesDeletedRecords) {
  Populate(3, kLogged);
  ASSERT_EQ(Delete({2}), 1);
  IDs newIDs(2);
  ZKS_UpdateDBRec request = {.separator = ";", .newIDCapacity = 2, .newIDs = newIDs.data()};
  EXPECT_EQ(Update({3, 2, 1, 9}, {{kPrice, "12"}, {kTag, ""}}, request), 2);
  EXPECT_EQ(RejectionCodes(), std::vector<int>{kErrNoSuchRecord});
  EXPECT_EQ(newIDs, (IDs{1, kAllOnes}));
  EXPECT_EQ(LoadedIDs(), (IDs{1, kAllOnes, 3}));
  EXPECT_EQ(Log(), "<DELETE>\n2\n<UPDATE>\nCOLUMN:PRICE=12\nCOLUMN:TAG=\nSEPARATOR:;\n1:1\n3:3\n");
  EXPECT_EQ(FetchRecord(1, 3), (Fields{{kCode, "c3"}, {kPrice, "12"}, {kBody, "apple"}}));
  EXPECT_EQ(IndexedRecords(1, kPrice), (KeyRecords{{"12", {1, 3}}, {"2", {2}}}));
}

// The sort of the set leaves out what lies above the highest, in either way of updating, as a deletion does: such an
// identifier neither fails nor counts, whether it is named alone or ends a run.
TEST_F(Updating, IdentifiersAboveTheHighestAreLeftOutOfTheSet) {
  const struct {
    IDs ids;
    Values values;
    int32_t updated;
    IDs listed;
  } cases[] = {
      {{9}, {{kPrice, "12"}}, 0, {0}},
      {{9, 4, 2}, {{kPrice, "12"}}, 1, {2, 0}},
      {{9, 4, 2}, {{kBody, "plum"}}, 1, {4, 0}},
      {{2, 0, UINT32_MAX}, {{kPrice, "12"}}, 2, {2, 3, 0}},
  };
  for (const auto& [ids, values, updated, listed] : cases) {
    SCOPED_TRACE(testing::Message() << ids.front() << ", " << ids.size() << " words, column " << values.front().first);
    Populate(3, kLogged);
    IDs newIDs(listed.size());
    ZKS_UpdateDBRec request = kKeepAccess;
    request.newIDCapacity = newIDs.size();
    request.newIDs = newIDs.data();
    EXPECT_EQ(Update(ids, values, request), updated);
    EXPECT_EQ(report.failedCount, 0U);
    EXPECT_EQ(report.errorCode, 0U);
    EXPECT_TRUE(RejectionCodes().empty());
    EXPECT_EQ(newIDs, listed);
    EXPECT_EQ(HighestID(), values.front().first == kBody ? 4U : 3U);
  }
}

TEST_F(Updating, AttributesChangeOnlyWhereGiven) {
  Populate(2, kLogged, ", SC=4, PWD=old");
  EXPECT_EQ(Update({1}, {}), 0);
  EXPECT_EQ(Update({1}, {}, {.securityCode = 9, .groupID = 5, .keepsSecurityCode = 1, .keepsPassword = 1}), 1);
  EXPECT_EQ(AccessOf(1), (Access{4, 5, "old"}));
  EXPECT_EQ(FetchRecord(1, 1), Original(1));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Update({1, 2}, {{kBody, "plum"}}, {.securityCode = kAllOnes, .groupID = kAllOnes, .password = "new"}), 2);
  EXPECT_EQ(AccessOf(3), (Access{4, 5, "new"}));
  EXPECT_EQ(AccessOf(4), (Access{4, 0, "new"}));
}

TEST_F(Updating, BadValuesFailTheCallAndChangeNothing) {
  Populate(3);
  host.databases[1].columns[kDay].dict.valueHook = 1;
  const std::tuple<IDs, Values, int32_t> cases[] = {
      {{1, 2}, {{kCode, "new"}}, kErrDuplicateKey},
      {{1}, {{kCode, "C3"}}, kErrDuplicateKey},
      {{1}, {{kDay, ""}}, kErrNoBuiltValue},
      {{1}, {{kTag, "a"}, {kPrice, "much"}}, kErrBadNumber},
  };
  for (const auto& [ids, values, error] : cases) {
    EXPECT_EQ(Update(ids, values), -1);
    EXPECT_EQ(report.errorCode, error);
  }
  EXPECT_EQ(Update({1}, {{kCode, "c1"}}), 1);
  EXPECT_EQ(FetchRecord(1, 1), Original(1));
  EXPECT_EQ(IndexedRecords(1, kCode), (KeyRecords{{"c1", {1}}, {"c2", {2}}, {"c3", {3}}}));
}

TEST_F(Updating, TheMirrorMapFollows) {
  Populate(4, kMirrored);
  ASSERT_EQ(Update({1, 3}, {{kBody, "plum"}}), 2);
  EXPECT_EQ(Mirror(), (Sources{{101, 5}, {102, 2}, {103, 6}, {104, 4}}));

  // Renaming sources reads no record, so one deleted here without its source is renamed as well.
  ASSERT_EQ(Delete({4}), 1);
  IDs paired = {104, kAllOnes, 200};
  ZKS_UpdateDBRec request = kKeepAccess;
  request.pairedCount = paired.size();
  request.pairedIDs = paired.data();
  EXPECT_EQ(Update({102, 103, 104}, {}, request), 3);
  EXPECT_EQ(Mirror(), (Sources{{101, 5}, {104, 2}, {200, 4}}));
  EXPECT_EQ(FetchRecord(1, 6), std::nullopt);
  EXPECT_FALSE(IndexedRecords(1, kCode).contains("c3"));
}

// A versioned update through the mirror stores one record anew and deletes another that its source has deleted.
// Whichever write or sync fails, unless it is one of the map itself, each source whose record went is forgotten, so
// that a later copy of it is not taken for one still stored, and none whose record stays. While the record index
// reads back, the map names only records that read as live; when every read fails from the failed write on, the
// commit cannot tell what it deleted, and the source of a record that went stays.
TEST_F(Updating, AFailedVersionedCommitLeavesTheMirrorAsTheRecordsRead) {
  for (const bool readsFail : {false, true}) {
    SCOPED_TRACE(readsFail ? "reads fail" : "reads back");
    bool hasFailedAfterDeleting = false;
    for (int nth = 1, struck = 1; struck; ++nth) {
      Populate(4, kMirrored);
      IDs paired = {101, kAllOnes};
      ZKS_UpdateDBRec request = kKeepAccess;
      request.pairedCount = paired.size();
      request.pairedIDs = paired.data();
      Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
      if (readsFail) Z_ArmFaultAfter(kFaultRead, 1, kFaultFromThenOn);
      (void)Update({101, 102}, {{kBody, "plum"}}, request);
      struck = Z_DisarmFault();
      SCOPED_TRACE(nth);
      if (std::string_view(report.errorPrompt).ends_with(".MIR")) continue;
      const Sources mirror = Mirror();
      const bool isLive = FetchRecord(1, 2).has_value();
      ASSERT_TRUE(mirror.contains(102) || !isLive);
      if (!readsFail) {
        for (const auto& [source, local] : mirror) ASSERT_TRUE(FetchRecord(1, local)) << source << " to " << local;
      }
      hasFailedAfterDeleting |= report.errorCode != 0 && !isLive && mirror.contains(102) == readsFail;
    }
    EXPECT_TRUE(hasFailedAfterDeleting);
  }
}

TEST_F(Updating, OnlyALongUpdateTellsAllPhases) {
  static std::string phases;
  Populate(33);
  ZKS_UpdateDBRec request = {.progress = [](int32_t subject, int64_t value) {
    if (subject == kProgressLabel) phases += reinterpret_cast<const char*>(value);
  }};
  phases.clear();
  ASSERT_EQ(Update({1, 0, 32}, {{kTag, "a"}}, request), 32);
  ASSERT_EQ(Update({1, 0, 33}, {{kTag, "b"}}, request), 33);
  EXPECT_EQ(phases, "2123");
}

TEST_F(Updating, MoreRecordsThanABatchHoldsAreDeleted) {
  Populate(10'050);
  host.databases[1].columns[kBody].dict.noIndex = 1;
  EXPECT_EQ(Update({2, 0, 10'050}, {{kCode, ""}, {kTag, ""}, {kPrice, ""}, {kBody, ""}}), 10'049);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 1);
  EXPECT_EQ(IndexedRecords(1, kCode), (KeyRecords{{"c1", {1}}}));
}

TEST_F(Updating, AnInterruptionAtAnyMomentLeavesRecordsAndKeysInStep) {
  for (int nth = 1, polls = 1; polls >= nth - 1; ++nth) {
    Populate(3, kLogged);
    polls = 0;
    host.interrupt = [&](int) { return ++polls >= nth; };
    const int32_t count = Update({1, 2}, {{kPrice, "7"}});
    host.interrupt = nullptr;
    SCOPED_TRACE(nth);
    ASSERT_EQ(count, polls < nth ? 2 : -1);
    ASSERT_EQ(FetchRecord(1, 1), count > 0 ? With(Original(1), kPrice, "7") : Original(1));
    ASSERT_EQ(IndexedRecords(1, kPrice),
              (count > 0 ? KeyRecords{{"7", {1, 2}}, {"3", {3}}} : KeyRecords{{"1", {1}}, {"2", {2}}, {"3", {3}}}));
    ASSERT_EQ(Log().empty(), count < 0);
  }
}

TEST_F(Updating, AFailedWriteLeavesOneVersionLiveOrRecoverable) {
  int indexFailures = 0;
  for (int nth = 1, struck = 1; struck; ++nth) {
    Populate(2, kLogged);
    Z_ArmFault(kFaultWrite, nth, kFaultOnce);
    const int32_t count = Update({2}, {{kBody, "plum"}});
    struck = Z_DisarmFault();
    SCOPED_TRACE(nth);
    ASSERT_TRUE(count == 1 || Log().empty());
    if (HighestID() == 2) {
      ASSERT_EQ(Delete({2}), 1);
      ASSERT_EQ(ZKF_RecoverDBRecords(1, 0), 1) << "a link to a version that was never stored";
    } else if (IndexMark(1, kBody) == 2 && IndexMark(1, kCode) == 3) {
      ++indexFailures;  // The new version is live all the same, and counts.
      ASSERT_EQ(report.loadedCount, 1);
      ASSERT_EQ(report.failedCount, 0);
      ASSERT_EQ(FetchRecord(1, 2), std::nullopt);
    }
  }
  EXPECT_GT(indexFailures, 0);
}

// The keys of an index that the failed write struck may be missing, but none is wrong.
void ExpectKeysWithin(const KeyRecords& indexed, const KeyRecords& read) {
  for (const auto& [key, ids] : indexed) EXPECT_EQ(ids, read.contains(key) ? read.at(key) : IDs{}) << key;
}

using Records = std::map<uint32_t, std::optional<Fields>>;

// The old and new identifiers of each record that the change log tells was updated, in its order.
std::vector<std::pair<uint32_t, uint32_t>> LoggedUpdates(const std::string& log) {
  std::vector<std::pair<uint32_t, uint32_t>> updates;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    uint32_t oldID = 0, newID = 0;
    if (std::sscanf(line.c_str(), "%u:%u", &oldID, &newID) == 2) updates.emplace_back(oldID, newID);
  }
  return updates;
}

// The records that the change log tells were rewritten where they were.
IDs LoggedInPlace(const std::string& log) {
  IDs ids;
  for (const auto& [oldID, newID] : LoggedUpdates(log)) {
    if (oldID == newID) ids.push_back(oldID);
  }
  return ids;
}

// The report and the host's list count as updated exactly the records that read so, by the identifiers they now
// have; a call that fails before any record is done lists none.
void ExpectCountedAsRead(const ZKS_MaintDBReport& report, int32_t count, size_t asked, const IDs& newIDs,
                         const IDs& readIDs) {
  IDs listedIDs;
  std::ranges::copy_if(newIDs, std::back_inserter(listedIDs), [](uint32_t id) { return id != 0 && id != kAllOnes; });
  ASSERT_EQ(std::max(count, 0), readIDs.size());
  ASSERT_EQ(report.loadedCount, readIDs.size());
  ASSERT_EQ(report.loadedCount + report.failedCount, count < 0 ? 0 : asked);
  ASSERT_EQ(listedIDs, readIDs);
}

// Unless the change log is what the fault struck.
bool LogFailed(const ZKS_MaintDBReport& report) { return std::string_view(report.errorPrompt).ends_with(".LOG"); }

Records FetchRecords(const IDs& ids) {
  Records records;
  for (const uint32_t id : ids) records[id] = FetchRecord(1, id);
  return records;
}

// Whichever write or sync fails, each record reads as old or as new, and the report, the host's list and the change log
// count as updated exactly those that read as new: among them a grown record that moved, and records whose new
// documents lie in a side file or in files of their own.
TEST_F(Updating, AFailedWriteInPlaceIsReportedAsTheRecordsRead) {
  constexpr uint32_t kPicture = 6;
  const std::string oldText = "@" + dir.Write("old text", "told of old") + "^CLASS",
                    newText = "@" + dir.Write("new text", "told of new") + "^CLASS",
                    ownText = "@" + dir.PathOf("new text") + "^ALONE",
                    oldBits = "@" + dir.Write("old bits", "\1\2\3") + "^CLASS",
                    newBits = "@" + dir.Write("new bits", "\4\5\6") + "^CLASS";
  // The documents are not indexed, so that they change in place too.
  const auto withSideValues = [&] {
    host.databases.erase(1);
    DefineColumns().AddColumn("PICTURE", "BIT");
    host.databases[1].columns[kBody].dict.noIndex = 1;
    ASSERT_TRUE(Create());
    for (const uint32_t id : {1, 2, 3}) {
      ASSERT_EQ(
          Insert(
              {{kCode, "c" + std::to_string(id)}, {kPrice, std::to_string(id)}, {kBody, oldText}, {kPicture, oldBits}}),
          id);
    }
    host.databases[1].dict.changeLog = 1;
  };
  const auto original = [&] { Populate(3, kLogged); };
  const std::tuple<std::function<void()>, IDs, Values> cases[] = {
      {original, {2}, {{kCode, "new"}, {kPrice, "7"}}}, {original, {1, 2, 3}, {{kTag, "x"}, {kPrice, "7"}}},
      {withSideValues, {1, 3}, {{kBody, newText}}},     {withSideValues, {1, 3}, {{kPicture, newBits}}},
      {withSideValues, {1, 3}, {{kBody, ownText}}},
  };
  for (const auto& [prepare, ids, values] : cases) {
    prepare();
    const Records before = FetchRecords({1, 2, 3});
    ASSERT_EQ(Update(ids, values), ids.size());
    const Records after = FetchRecords({1, 2, 3});
    for (int nth = 1, struck = 1; struck; ++nth) {
      prepare();
      IDs newIDs(ids.size());
      ZKS_UpdateDBRec request = kKeepAccess;
      request.newIDCapacity = newIDs.size();
      request.newIDs = newIDs.data();
      Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
      const int32_t count = Update(ids, values, request);
      struck = Z_DisarmFault();
      SCOPED_TRACE(testing::Message() << values.front().first << " of " << ids.size() << " records, fault " << nth);

      IDs updatedIDs;
      KeyRecords codes, prices;
      for (const auto& [id, fields] : FetchRecords({1, 2, 3})) {
        const bool isUpdated = fields == after.at(id) && fields != before.at(id);
        ASSERT_TRUE(isUpdated || fields == before.at(id)) << id;
        if (isUpdated) updatedIDs.push_back(id);
        codes[fields->at(kCode)].push_back(id);
        prices[fields->at(kPrice)].push_back(id);
      }
      ExpectCountedAsRead(report, count, ids.size(), newIDs, updatedIDs);
      ASSERT_TRUE(LogFailed(report) || LoggedInPlace(Log()) == updatedIDs);
      if (report.errorCode == 0) {
        ASSERT_EQ(IndexedRecords(1, kCode), codes);
        ASSERT_EQ(IndexedRecords(1, kPrice), prices);
      } else {
        ExpectKeysWithin(IndexedRecords(1, kCode), codes);
        ExpectKeysWithin(IndexedRecords(1, kPrice), prices);
      }
    }
  }
}

// The records that the change log tells were stored anew, by their old identifiers.
std::map<uint32_t, uint32_t> LoggedAsNew(const std::string& log) {
  std::map<uint32_t, uint32_t> pairs;
  for (const auto& [oldID, newID] : LoggedUpdates(log)) {
    if (oldID != newID) pairs[oldID] = newID;
  }
  return pairs;
}

// Whichever write or sync of a versioned update fails, the report, the host's list and the change log count as updated
// exactly the records whose new versions read as live; once the database is next opened for writing, each record has
// one live version, old or new.
TEST_F(Updating, AFailedVersionedCommitIsReportedAsTheNewVersionsRead) {
  const IDs ids = {1, 3};
  const std::pair<const char*, std::function<int32_t(IDs&)>> edits[] = {
      {"update",
       [&](IDs& newIDs) {
         ZKS_UpdateDBRec request = kKeepAccess;
         request.newIDCapacity = newIDs.size();
         request.newIDs = newIDs.data();
         return Update(ids, {{kBody, "plum"}}, request);
       }},
      {"modify",
       [&](IDs& newIDs) {
         ZKS_ModifyDBRec request = kModifyKeepingAccess;
         request.newIDCapacity = newIDs.size();
         request.newIDs = newIDs.data();
         return Modify(RawRecord(1, {{kBody, "plum"}}) + RawRecord(3, {{kBody, "plum"}}), request);
       }},
  };
  // The records whose new versions read as live, and no others, count, are listed and are logged.
  const auto expectVersionsAsRead = [&](const IDs& newIDs, int32_t count) {
    std::map<uint32_t, uint32_t> readAsNew;  // Old identifier to new.
    for (uint32_t newID = 4; newID <= HighestID(); ++newID) {
      const std::optional<Fields> fields = FetchRecord(1, newID);
      if (!fields) continue;
      const uint32_t oldID = fields->at(kCode) == "c1" ? 1 : 3;
      ASSERT_EQ(fields, With(Original(oldID), kBody, "plum")) << newID;
      readAsNew[oldID] = newID;
    }
    IDs newVersions;
    for (const auto& [oldID, newID] : readAsNew) newVersions.push_back(newID);
    ExpectCountedAsRead(report, count, ids.size(), newIDs, newVersions);
    ASSERT_TRUE(LogFailed(report) || LoggedAsNew(Log()) == readAsNew);

    ASSERT_EQ(Delete({99}), 0);  // Opens the database for writing.
    for (const uint32_t oldID : ids) {
      const bool isNew = readAsNew.contains(oldID);
      EXPECT_EQ(FetchRecord(1, oldID), isNew ? std::nullopt : std::optional(Original(oldID))) << oldID;
      EXPECT_TRUE(!isNew || FetchRecord(1, readAsNew.at(oldID))) << oldID;
    }
  };
  for (const auto& [name, edit] : edits) {
    bool hasFailedAfterTheCommit = false;
    for (int nth = 1, struck = 1; struck; ++nth) {
      Populate(3, kLogged);
      IDs newIDs(ids.size());
      Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
      const int32_t count = edit(newIDs);
      struck = Z_DisarmFault();
      SCOPED_TRACE(testing::Message() << name << ", fault " << nth);
      expectVersionsAsRead(newIDs, count);
      hasFailedAfterTheCommit |= report.errorCode != 0 && report.loadedCount != 0;
    }
    EXPECT_TRUE(hasFailedAfterTheCommit) << name;
  }
}

// Whichever write or sync of a versioned update fails, a unique key stays only with a record that reads as live: an old
// version that the failed commit deleted, or whose delete a failed flush wrote all the same, takes its key along, lest
// two such keys of one value refuse that value to every later record. Only a fault of the unique index itself may
// leave keys for the host to make again.
TEST_F(Updating, AFailedVersionedCommitLeavesNoUniqueKeyOfADeletedVersion) {
  const std::string uniqueIndex = "ZUN_1_" + std::to_string(kCode) + ".IDX";
  bool hasDeletedOldVersion = false;
  for (int nth = 1, struck = 1; struck; ++nth) {
    Populate(3);
    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    (void)Update({1}, {{kCode, "z"}, {kBody, "plum"}});
    struck = Z_DisarmFault();
    SCOPED_TRACE(nth);
    if (std::string_view(report.errorPrompt).ends_with(uniqueIndex)) continue;
    for (const auto& [key, ids] : IndexedRecords(1, kCode)) {
      for (const uint32_t id : ids) ASSERT_TRUE(FetchRecord(1, id)) << key << " of " << id;
    }
    hasDeletedOldVersion |= report.errorCode != 0 && !FetchRecord(1, 1);
  }
  EXPECT_TRUE(hasDeletedOldVersion);
}

// A commit may fail once its records are written, and the check of what it wrote may then fail in its turn: the records
// that the check cannot tell of count as failed, but the keys of the changed columns return all the same.
TEST_F(Updating, AFailedCheckOfAFailedCommitCountsItsRecordsFailedAndTheKeysReturn) {
  const IDs ids = {1, 2};
  const Values values = {{kTag, "x"}, {kPrice, "7"}};
  const KeyRecords tags = {{"odd", {3}}, {"x", {1, 2}}}, prices = {{"3", {3}}, {"7", {1, 2}}};
  const auto readsNew = [&] {
    return FetchRecord(1, 1) == With(With(Original(1), kTag, "x"), kPrice, "7") &&
           FetchRecord(1, 2) == With(With(Original(2), kTag, "x"), kPrice, "7");
  };
  uint64_t lateWrite = 0;
  for (uint64_t nth = 1; lateWrite == 0; ++nth) {
    Populate(3);
    Z_ArmFault(kFaultWrite, nth, kFaultOnce);
    (void)Update(ids, values);
    ASSERT_TRUE(Z_DisarmFault()) << "no write fails the commit after the records";
    if (report.errorCode != 0 && readsNew()) lateWrite = nth;
  }

  bool hasFailedCheck = false;
  for (int nth = 1, struck = 1; struck; ++nth) {
    Populate(3);
    Z_ArmFault(kFaultWrite, lateWrite, kFaultOnce);
    Z_ArmFaultAfter(kFaultRead, nth, kFaultOnce);
    const int32_t count = Update(ids, values);
    struck = Z_DisarmFault();
    SCOPED_TRACE(nth);
    ASSERT_TRUE(readsNew());
    ASSERT_EQ(std::max(count, 0), report.loadedCount);
    ASSERT_EQ(report.loadedCount + report.failedCount, ids.size());
    ExpectKeysWithin(IndexedRecords(1, kTag), tags);
    ExpectKeysWithin(IndexedRecords(1, kPrice), prices);
    hasFailedCheck |=
        report.loadedCount < ids.size() && IndexedRecords(1, kTag) == tags && IndexedRecords(1, kPrice) == prices;
  }
  EXPECT_TRUE(hasFailedCheck);
}

// Once the record index is written whole the batch is done: a write that fails while the space that the batch gave up
// is chained fails neither an update nor a modification, which count and log every record.
TEST_F(Updating, AFailureToChainTheSpaceOfACommittedBatchFailsNothing) {
  const S_LocalTime now{2024, 5, 6, 7, 8, 9};
  Z_SetClock(z_mktime(&now));  // So that each run writes the same stamps.
  const ScopeExit runClock([] { Z_SetClock(0); });
  const std::string grown(40, 'g');  // The images move, and give up their old extents.
  const std::pair<const char*, std::function<int32_t()>> edits[] = {
      {"update",
       [&] {
         return Update({1, 3}, {{kTag, grown}});
       }},
      {"modify",
       [&] {
         return Modify(RawRecord(1, {{kTag, grown}}) + RawRecord(3, {{kTag, grown}}));
       }},
  };
  const auto recordFile = [&](const char* name) { return ReadFile(PathEndingIn(name)); };
  for (const auto& [name, edit] : edits) {
    Populate(3, kLogged);
    ASSERT_EQ(edit(), 2);
    const std::string committedIndex = recordFile("ZUN_1.IDX"), chainedData = recordFile("ZUN_1.data"), log = Log();
    bool hasFailedToChain = false;
    for (int nth = 1, struck = 1; struck; ++nth) {
      Populate(3, kLogged);
      Z_ArmFault(kFaultWrite, nth, kFaultOnce);
      const int32_t count = edit();
      struck = Z_DisarmFault();
      SCOPED_TRACE(testing::Message() << name << ", fault " << nth);
      const std::string_view failedFile = report.errorPrompt;
      const bool isCommitted = recordFile("ZUN_1.IDX") == committedIndex;
      for (const char* kind : {".data", ".text", ".bit", ".CEN"})
        ASSERT_FALSE(isCommitted && failedFile.ends_with(kind));
      if (!isCommitted || report.errorCode != 0) continue;
      ASSERT_EQ(count, 2);
      ASSERT_EQ(Log(), log);
      hasFailedToChain |= recordFile("ZUN_1.data") != chainedData;
    }
    EXPECT_TRUE(hasFailedToChain) << name;
  }
}

// A rejection that cannot be told ends the update before a record after it changes.
TEST_F(Updating, ARejectionThatCannotBeToldEndsTheRun) {
  bool isUntold = false;
  for (int nth = 1, struck = 1; struck; ++nth) {
    Populate(3);
    ASSERT_EQ(Delete({2}), 1);
    Z_ArmFault(kFaultFlush, nth, kFaultOnce);
    const int32_t count = Update({1, 2, 3}, {{kTag, "x"}});
    struck = Z_DisarmFault();
    SCOPED_TRACE(nth);
    if (report.failedCount == 0 || !RejectionCodes().empty()) continue;
    isUntold = true;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(report.errorCode, kErrFileCall);
    EXPECT_EQ(FetchRecord(1, 3), Original(3));
  }
  EXPECT_TRUE(isUntold);
}

TEST_F(Updating, ALogThatCannotBeWrittenIsReported) {
  Populate(2, kLogged);
  ASSERT_EQ(Insert({{kCode, "c3"}}), 3);
  const std::string path = PathEndingIn(".LOG");
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/full", path);
  EXPECT_EQ(Update({1}, {{kTag, "a"}}), 1);
  EXPECT_NE(report.errorCode, 0);

  ValueChain values({{kTag, "b"}});
  uint32_t id = 2;
  ZKS_UpdateDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id, .columns = values.first()};
  EXPECT_EQ(ZKF_UpdateDBRecords(&request, nullptr, 1, 0), -1);
  EXPECT_EQ(IndexedRecords(1, kTag), (KeyRecords{{"a", {1}}, {"b", {2}}}));
}

TEST_F(Updating, ANewVersionTakesOverTheOtherDocuments) {
  constexpr uint32_t kTitle = 6, kPicture = 7;
  host::Database& database = DefineColumns();
  database.AddColumn("TITLE", "PHRASE");
  database.AddColumn("PICTURE", "BIT");
  ASSERT_TRUE(Create());
  dir.Write("body.txt", "melon");
  dir.Write("picture", "pixels\r\n");
  ASSERT_EQ(Insert({{kTitle, "old"}, {kBody, "@body.txt^ALONE"}, {kPicture, "@picture"}},
                   {.documentDirectory = dir.path().c_str()}),
            1)
      << LastErrorPrompt();
  ASSERT_EQ(Update({1}, {{kTitle, "new"}}), 1);
  ASSERT_EQ(Remove({1}), 0);
  EXPECT_EQ(FetchRecord(1, 2), (Fields{{kBody, "melon"}, {kTitle, "new"}, {kPicture, "pixels\r\n"}}));
  EXPECT_EQ(IndexedRecords(1, kBody), (KeyRecords{{"melon", {2}}}));
  EXPECT_EQ(IndexedRecords(1, kTitle), (KeyRecords{{"new", {2}}}));
}

TEST_F(Modifying, TheFirstRecordFixesTheColumnsAndTheLastOfANumberCounts) {
  Populate(3, kLogged);
  EXPECT_EQ(Modify(RawRecord(3, {{kTag, "x"}, {kPrice, "8"}}) + RawRecord(1, {{kTag, ""}, {kBody, "plum"}}) +
                   RawRecord(3, {{kTag, "y"}})),
            2);
  EXPECT_EQ(FetchRecord(1, 3), With(Original(3), kTag, "y"));
  EXPECT_EQ(FetchRecord(1, 1), (Fields{{kCode, "c1"}, {kPrice, "1"}, {kBody, "apple"}}));
  EXPECT_EQ(Log(), "<UPDATE>\nCOLUMN:TAG\nCOLUMN:PRICE\n1:1\n3:3\n");
  EXPECT_EQ(Modify(""), 0);
  EXPECT_EQ(Modify(RawRecord(1, {{kTag, "z"}}) + "<REC>ID=?\n<TAG>=z\n"), -1);
}

TEST_F(Modifying, AFailedWriteIsReportedAsTheRecordsRead) {
  for (int nth = 1, struck = 1; struck; ++nth) {
    Populate(3);
    Z_ArmFault(kFaultWrite, nth, kFaultOnce);
    const int32_t count = Modify(RawRecord(1, {{kTag, "x"}}) + RawRecord(3, {{kTag, "y"}}));
    struck = Z_DisarmFault();
    SCOPED_TRACE(nth);
    const std::optional<Fields> first = FetchRecord(1, 1), last = FetchRecord(1, 3);
    ASSERT_TRUE(first == Original(1) || first == With(Original(1), kTag, "x"));
    ASSERT_TRUE(last == Original(3) || last == With(Original(3), kTag, "y"));
    ASSERT_EQ(report.loadedCount, (first != Original(1)) + (last != Original(3)));
    ASSERT_EQ(std::max(count, 0), report.loadedCount);
  }
}

TEST_F(Modifying, NumbersThatNameNoLiveRecordFailAlone) {
  for (const uint32_t column : {kTag, kBody}) {
    Populate(3);
    ASSERT_EQ(Delete({2}), 1);
    std::string input;
    for (const uint32_t number : {1, 2, 4, 99}) input += RawRecord(number, {{column, "x"}});
    EXPECT_EQ(Modify(input), 1);
    EXPECT_EQ(RejectionCodes(), std::vector<int>(3, kErrNoSuchRecord));
    EXPECT_EQ(FetchRecord(1, column == kTag ? 1 : 4), With(Original(1), column, "x"));
  }
}

TEST_F(Modifying, KeepFlagsAndDefaultsHoldInBothWays) {
  for (const uint32_t column : {kTag, kBody}) {
    Populate(2, kNoNotes, ", SC=4, PWD=old");
    const uint32_t first = column == kTag ? 1 : 3;
    ASSERT_EQ(Modify(RawRecord("ID=1, SC=6, PWD=own", Values{{column, "x"}})), 1);
    EXPECT_EQ(AccessOf(first), (Access{4, 0, "old"}));
    ASSERT_EQ(Modify(RawRecord("ID=2, PWD=own", Values{{column, "x"}}),
                     {.securityCode = 7, .groupID = 2, .password = "default"}),
              1);
    EXPECT_EQ(AccessOf(first + 1), (Access{7, 2, "own"}));
  }
}

TEST_F(Modifying, UniqueValuesMayBeSwappedButNotShared) {
  Populate(4);
  EXPECT_EQ(Modify(RawRecord(1, {{kCode, "c2"}}) + RawRecord(2, {{kCode, "c1"}}) + RawRecord(3, {{kCode, "new"}}) +
                   RawRecord(4, {{kCode, "NEW"}})),
            3);
  EXPECT_EQ(RejectionCodes(), std::vector<int>{kErrDuplicateKey});
  EXPECT_EQ(FetchRecord(1, 4), Original(4));
  EXPECT_EQ(IndexedRecords(1, kCode), (KeyRecords{{"c1", {2}}, {"c2", {1}}, {"c4", {4}}, {"new", {3}}}));
}

// A record of the batch that keeps its value, because it does not carry the column or is rejected, keeps it alone.
TEST_F(Modifying, AValueThatStaysWithItsRecordCannotBeTaken) {
  for (const uint32_t column : {kTag, kBody}) {
    Populate(3);
    EXPECT_EQ(Modify(RawRecord(1, {{kCode, "c2"}, {column, "x"}}) + RawRecord(2, {{column, "y"}})), 1);
    EXPECT_EQ(RejectionCodes(), std::vector<int>{kErrDuplicateKey});
    const uint32_t second = column == kTag ? 2 : 4;
    EXPECT_EQ(FetchRecord(1, second), With(Original(2), column, "y"));
    EXPECT_EQ(Modify(RawRecord(1, {{kCode, "c9"}, {kDay, "no date"}}) + RawRecord(3, {{kCode, "c1"}})), 0);
    EXPECT_EQ(RejectionCodes(), (std::vector<int>{kErrBadDate, kErrDuplicateKey}));
    EXPECT_EQ(IndexedRecords(1, kCode), (KeyRecords{{"c1", {1}}, {"c2", {second}}, {"c3", {3}}})) << column;
  }
}

TEST_F(Modifying, AValueStaysTakenAcrossCommits) {
  Populate(12);
  host.databases[1].dict.invertMode = 0;
  host.databases[1].columns[kBody].dict.noIndex = 1;
  host.config.memorySize = 64;  // A batch is full at 8 MB.
  static bool hasCommittedEarly;
  const auto noteCommit = [](int32_t subject, int64_t value) { hasCommittedEarly |= subject == 8 && value == 0; };
  hasCommittedEarly = false;
  std::string input;
  for (uint32_t id = 1; id <= 12; ++id)
    input += RawRecord(id, {{kCode, "n" + std::to_string(id % 11)}, {kBody, std::string(1 << 20, 'x')}});
  EXPECT_EQ(Modify(input, {.progress = noteCommit}), 11);
  EXPECT_TRUE(hasCommittedEarly);
  EXPECT_EQ(RejectionCodes(), std::vector<int>{kErrDuplicateKey});
  EXPECT_EQ(IndexedRecords(1, kCode)["n1"], IDs{1});
  EXPECT_EQ(IndexedRecords(1, kCode)["c12"], IDs{12});
}

TEST_F(Modifying, LongInputTakesSeveralPasses) {
  constexpr uint32_t kCount = 10'002;
  for (const uint32_t column : {kTag, kBody}) {
    Populate(kCount, kMirrored);
    std::string input;
    for (uint32_t id = 1; id <= kCount; ++id)
      input += RawRecord(id, {{kCode, "n" + std::to_string(id % (kCount - 1))}, {column, "plum"}});
    EXPECT_EQ(Modify(input), kCount - 1);
    EXPECT_EQ(RejectionCodes(), std::vector<int>{kErrDuplicateKey});
    EXPECT_EQ(IndexedRecords(1, column)["plum"].size(), kCount - 1);
    EXPECT_EQ(IndexedRecords(1, kCode)["n0"], IDs{Mirror()[100 + kCount - 1]});
  }
}

// The stored records have no DAY, and only the first record of the second batch brings one.
TEST_F(Modifying, ANewVersionTakesNoValueFromTheNextBatch) {
  constexpr uint32_t kCount = 10'001;
  Populate(kCount);
  std::string input = RawRecord(1, {{kDay, "2020.01.02"}, {kBody, "plum"}});
  for (uint32_t id = 2; id < kCount; ++id) input += RawRecord(id, {{kBody, "plum"}});
  ASSERT_EQ(Modify(input + RawRecord(kCount, {{kDay, "2021.03.04"}, {kBody, "plum"}})), kCount);
  EXPECT_EQ(FetchRecord(1, kCount + 2), With(Original(2), kBody, "plum"));
  EXPECT_TRUE(FetchRecord(1, 2 * kCount).value().contains(kDay));
}

// The batch under way is lost, but those before it stay changed, and the count says so; the report tells why the run
// ended.
TEST_F(Modifying, AnUnreadableRecordEndsTheRunAfterTheBatchesBeforeIt) {
  constexpr uint32_t kCount = 10'001;  // The first batch holds 10,000.
  Populate(kCount);
  std::string input;
  for (uint32_t id = 1; id <= kCount; ++id) input += RawRecord(id, {{kTag, "new"}});
  EXPECT_EQ(Modify(input + "<REC>ID=?\n<TAG>=z\n"), kCount - 1);
  EXPECT_EQ(report.loadedCount, kCount - 1);
  EXPECT_EQ(report.errorCode, kErrBadRecordHeader);
  EXPECT_EQ(FetchRecord(1, kCount - 1), With(Original(kCount - 1), kTag, "new"));
  EXPECT_EQ(FetchRecord(1, kCount), Original(kCount));
}

TEST_F(Modifying, AnInterruptionCommitsWhatWaits) {
  Populate(3);
  int polls = 0;
  host.interrupt = [&](int) { return ++polls == 3; };  // At the start of the batch, then for each record.
  EXPECT_EQ(Modify(RawRecord(1, {{kBody, "plum"}}) + RawRecord(2, {{kBody, "plum"}})), 1);
  EXPECT_EQ(report.errorCode, host::kErrInterrupted);
  EXPECT_EQ(FetchRecord(1, 4), With(Original(1), kBody, "plum"));
  EXPECT_EQ(FetchRecord(1, 2), Original(2));
}

}  // namespace
}  // namespace qmv::test
