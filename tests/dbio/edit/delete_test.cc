#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "edited_database.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

using Deleting = EditedDatabase;

TEST_F(Deleting, ASupersededVersionIsNotRecovered) {
  Populate(8, kLogged);
  ASSERT_EQ(Update({5}, {{kBody, "plum"}}), 1);
  EXPECT_EQ(Log(), "<UPDATE>\nCOLUMN:BODY\n5:9\n");
  EXPECT_EQ(Delete({5, 2}), 1);
  EXPECT_EQ(liveCount, 7);
  EXPECT_FALSE(IndexedRecords(1, kCode).contains("c2"));
  EXPECT_EQ(IndexedRecords(1, kPrice)["2"], IDs{2});

  EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), 1);
  EXPECT_EQ(FetchRecord(1, 2), Original(2));
  EXPECT_EQ(FetchRecord(1, 5), std::nullopt);
  EXPECT_EQ(IndexedRecords(1, kCode)["c2"], IDs{2});
  EXPECT_EQ(Log(), "<UPDATE>\nCOLUMN:BODY\n5:9\n<DELETE>\n2\n5\n");
}

// An optimisation of some indexes leaves the data files, deleted records among them, and drops those records' postings.
// A recovered record is listed once in every index again, whether its index dropped it or kept it.
TEST_F(Deleting, ARecoveredRecordIsFoundInIndexesThatDroppedIt) {
  Populate(4);
  ASSERT_EQ(Delete({2, 3}), 2);
  const uint32_t optimised[] = {kTag, 0, kPrice};
  const ZKS_OptimizeDB request = {.databaseID = 1, .rangeCount = 3, .columnRanges = optimised};
  ASSERT_TRUE(ZKF_OptimizeDB(&request)) << Z_GetLastError();
  ASSERT_EQ(IndexedRecords(1, kTag), (KeyRecords{{"even", {4}}, {"odd", {1}}}));

  EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), 2);
  EXPECT_EQ(IndexedRecords(1, kTag), (KeyRecords{{"even", {2, 4}}, {"odd", {1, 3}}}));
  EXPECT_EQ(IndexedRecords(1, kPrice), (KeyRecords{{"1", {1}}, {"2", {2}}, {"3", {3}}, {"4", {4}}}));
  EXPECT_EQ(IndexedRecords(1, kBody), (KeyRecords{{"apple", {1, 2, 3, 4}}}));
  EXPECT_EQ(IndexedRecords(1, kCode)["c3"], IDs{3});
}

// However the deleted records' postings stand, dropped by an optimisation, kept by a making anew of the index, taken
// out above a lowered mark, or left by a recovery before, a recovery and a bringing up of the indexes list each record
// once in every index, in lists short and long. So they do after a recovery killed at any write, the host's remedy
// (making the indexes again, as a kill among an index's key pages may leave it damaged) and a recovery run again.
TEST_F(Deleting, ARecoveryListsEachRecordOnceWhereverItsPostingsWereAndWhereverAKillCutIt) {
  const uint32_t tag = kTag, price[] = {kPrice, 0, kPrice};
  const std::pair<const char*, std::function<bool()>> setups[] = {
      {"optimised",
       [&] {
         const ZKS_OptimizeDB request = {.databaseID = 1, .rangeCount = 3, .columnRanges = price};
         return ZKF_OptimizeDB(&request) != 0;
       }},
      {"made anew",
       [&] {
         const ZKS_RemoveDBIndex emptying = {1, 1, 1, &tag};
         ZKS_CreateDBIndex filling = {.databaseID = 1};
         return ZKF_RemoveDBIndices(&emptying) && ZKF_CreateDBIndices(&filling);
       }},
      {"mark lowered",
       [&] {
         const ZKS_RemoveDBIndex cut = {1, 3, 1, &tag};
         return ZKF_RemoveDBIndices(&cut) != 0;
       }},
      {"recovered before", [&] { return ZKF_RecoverDBRecords(1, 0) > 0 && Delete({3}) == 1; }},
  };
  // Enough records that the lists of the tags and the body lie in blocks of the postings file.
  constexpr uint32_t kRecords = 300, kEveryDeleted = 7;
  const auto listings = [] {
    std::map<uint32_t, KeyRecords> lists;
    for (const uint32_t column : {kCode, kTag, kPrice, kBody}) lists[column] = IndexedRecords(1, column);
    return lists;
  };
  const auto recoverAndCatchUp = [] {
    ZKS_CreateDBIndex catchUp = {.databaseID = 1};
    return ZKF_RecoverDBRecords(1, 0) >= 0 && ZKF_CreateDBIndices(&catchUp);
  };
  Populate(kRecords);
  const auto whole = listings();
  IDs gone = {3};
  for (uint32_t id = 2; id <= kRecords; id += kEveryDeleted) gone.push_back(id);
  ASSERT_EQ(Delete(gone), std::ssize(gone));
  const std::string deleted = temporary.PathOf("deleted"), saved = temporary.PathOf("saved");
  std::filesystem::copy(dir.path(), deleted);
  for (const auto& [name, setup] : setups) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::copy(deleted, dir.path());
    ASSERT_TRUE(setup()) << Z_GetLastError();
    std::filesystem::remove_all(saved);
    std::filesystem::copy(dir.path(), saved);
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      std::filesystem::remove_all(dir.path());
      std::filesystem::copy(saved, dir.path());
      const bool killed = KilledAtWrite(nth, recoverAndCatchUp);
      if (killed) MakeIndexesAgain();
      ASSERT_TRUE(recoverAndCatchUp()) << Z_GetLastError();
      EXPECT_EQ(listings(), whole);
      if (!killed || testing::Test::HasFailure()) break;
    }
  }
}

TEST_F(Deleting, RecoveryDoesNotCheckUniqueness) {
  Populate(2);
  ASSERT_EQ(Delete({1}), 1);
  ASSERT_EQ(Insert({{kCode, "c1"}}), 3);
  EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), 1);
  EXPECT_EQ(IndexedRecords(1, kCode)["c1"], (IDs{1, 3}));
}

TEST_F(Deleting, LosingTheLastRecordResetsTheDatabase) {
  const std::function<int32_t()> ways[] = {
      [&] {
        return Delete({1, 2});
      },
      [&] {
        return Remove({1, 2});
      },
      [&] { return Delete({}); },
      [&] { return Remove({}); },
      [&] {
        return Update({1, 2}, {{kCode, ""}, {kTag, ""}, {kPrice, ""}, {kBody, ""}});
      },
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(&way - ways);
    Populate(2, kLogged);
    EXPECT_EQ(way(), 2);
    EXPECT_EQ(Log(), "<EMPTY>\n");
    EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), 0);
    EXPECT_EQ(Insert({{kCode, "c2"}}), 1);
  }
}

TEST_F(Deleting, RecordsWithoutIndexedValuesAreRemovedToo) {
  Populate(3, kLogged);
  host.databases[1].columns[kDay].dict.noIndex = 1;
  ASSERT_EQ(Insert({{kDay, "2020.01.01"}}), 4);
  EXPECT_EQ(Remove({3, 4, 77}), 2);
  EXPECT_EQ(Log(), "<INSERT>\n4\n<REMOVE>\n3\n4\n");
  EXPECT_EQ(IndexMark(1, kTag), 2);
  EXPECT_EQ(Insert({{kTag, "new"}}), 3);
  EXPECT_EQ(IndexedRecords(1, kTag), (KeyRecords{{"even", {2}}, {"new", {3}}, {"odd", {1}}}));
}

TEST_F(Deleting, AnIdentifierThatIsHandedOutAgainHasNoLinks) {
  Populate(2);
  ASSERT_EQ(Update({2}, {{kBody, "plum"}}), 1);
  ASSERT_EQ(Update({3}, {{kBody, "fig"}}), 1);
  ASSERT_EQ(Remove({3, 4}), 1);
  ASSERT_EQ(Insert({{kCode, "new"}}), 3);
  const DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
  const ZKS_DATACtrl following = {.skipAccessCheck = 1, .followUpdates = 1};
  ASSERT_TRUE(ZKF_SetDBDataParams(data.get(), &following, nullptr, 0, 0));
  EXPECT_EQ(ZKF_GetDBDataRecord(data.get(), 2), nullptr);

  ASSERT_EQ(Delete({3}), 1);
  EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), 1);
  EXPECT_EQ(FetchRecord(1, 2), std::nullopt);
}

TEST_F(Deleting, WithAFormatStringRemovingOnlyDeletes) {
  DefineColumns();
  ASSERT_TRUE(Create());
  const ZKS_AlterDB alter = {.databaseID = 1, .formatString = "format", .formatChanges = 1};
  ASSERT_TRUE(ZKF_AlterDB(&alter));
  ASSERT_EQ(Load(RawRecord("", Original(1)) + RawRecord("", Original(2))), 2);
  EXPECT_EQ(Remove({2}), 1);
  EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), 1);
}

TEST_F(Deleting, ARecordWhoseDocumentIsLostIsOnlyDeleted) {
  Populate(2, kLogged);
  const std::string path = dir.Write("body.txt", "melon");
  ASSERT_EQ(Insert({{kCode, "c3"}, {kBody, "@" + path + "^LINK"}}), 3) << LastErrorPrompt();
  std::filesystem::remove(path);
  EXPECT_EQ(Remove({2, 3}), 2);
  EXPECT_EQ(Log(), "<INSERT>\n3\n<REMOVE>\n2\n3\n");
  EXPECT_EQ(HighestID(), 3);
  EXPECT_EQ(IndexMark(1, kCode), 3);
}

// The reset after a last record must not wipe the record that another thread has inserted meanwhile.
using DeletingOnThreads = EditedDatabase;
TEST_F(DeletingOnThreads, NoInsertedRecordIsLostToAReset) {
  Populate(0, kLogged);
  const auto insertAndDelete = [&](std::string code) {
    for (int round = 0; round < 60; ++round) {
      uint32_t id = Insert({{kCode, code}});
      ZKS_DeleteDBRec request = {1, 1, &id};
      ASSERT_EQ(ZKF_DeleteDBRecords(&request, 0, 0, nullptr), 1);
    }
  };
  std::jthread first(insertAndDelete, "a"), second(insertAndDelete, "b");
}

TEST_F(Deleting, SourcesAreMappedAndForgotten) {
  Populate(4, kMirrored);
  EXPECT_EQ(Delete({103, 999}, true), 1);
  EXPECT_EQ(Remove({101}, true), 1);
  EXPECT_EQ(Delete({2}, true), 0);
  EXPECT_EQ(Mirror(), (std::map<uint32_t, uint32_t>{{102, 2}, {104, 4}}));
  EXPECT_EQ(liveCount, 0);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 2);
}

// Whichever write fails, the call either says so or has done all of its work.
TEST_F(Deleting, NoFailedWriteEndsAsSuccess) {
  const std::pair<std::function<bool()>, const char*> edits[] = {
      {[&] {
         return Insert({{kCode, "new"}}) == 4;
       },
       "<INSERT>\n4\n"},
      {[&] {
         return Update({2}, {{kBody, "plum"}}) == 1 && report.errorCode == 0;
       },
       "<UPDATE>\nCOLUMN:BODY\n2:4\n"},
      {[&] { return Delete({2}) == 1; }, "<DELETE>\n2\n"},
      {[&] { return Remove({2}) == 1; }, "<REMOVE>\n2\n"},
      {[&] {
         return Delete({1, 2, 3}) == 3;
       },
       "<EMPTY>\n"},
  };
  for (const auto& [edit, log] : edits) {
    for (int nth = 1, struck = 1; struck; ++nth) {
      Populate(3, kLogged);
      Z_ArmFault(kFaultWrite, nth, kFaultOnce);
      const bool succeeded = edit();
      struck = Z_DisarmFault();
      ASSERT_TRUE(succeeded || struck) << log;
      ASSERT_TRUE(!succeeded || Log() == log) << log << nth;
    }
  }
}

// Runs `edit` in a child killed at its first write, then at its second, and so on, each time from the database as it
// stands now, and checks what is left after the host's remedy for a kill; last after an edit that ran through. The
// database is left as it stood.
void CheckAfterEachKill(EditedDatabase& test, const std::function<bool()>& edit, const std::function<void()>& check) {
  const std::string saved = test.temporary.PathOf("saved");
  const auto restore = [&] {
    std::filesystem::remove_all(test.dir.path());
    std::filesystem::copy(saved, test.dir.path());
  };
  std::filesystem::copy(test.dir.path(), saved);
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    restore();
    const bool killed = KilledAtWrite(nth, edit);
    if (killed) test.MakeIndexesAgain();
    check();
    if (!killed || testing::Test::HasFailure()) break;
  }
  restore();
  std::filesystem::remove_all(saved);
}

// A deletion or a recovery killed after its entry and before the header leaves the stored live count one off, until a
// rebuilt filter counts the records again, as removing the last record makes it do. Whatever the kill left, the
// removal counts only the record that it took out, and hands out the live count as the records stand.
TEST_F(Deleting, ARemovalAfterAnEditKilledAtAnyWriteCountsOnlyWhatItTookOut) {
  constexpr uint32_t kRecords = 6;
  const std::pair<const char*, std::function<bool()>> edits[] = {
      {"deletion", [&] { return Delete({3}) == 1; }},
      {"recovery", [] { return ZKF_RecoverDBRecords(1, 0) == 1; }},
  };
  Populate(kRecords);
  ASSERT_EQ(Delete({2}), 1);
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    CheckAfterEachKill(*this, edit, [&] {
      EXPECT_EQ(Remove({kRecords}), 1);
      uint32_t live = 0;
      for (uint32_t id = 1; id < kRecords; ++id) live += FetchRecord(1, id).has_value();
      EXPECT_EQ(liveCount, live);
    });
  }
}

// A deletion killed at any write may leave the stored live count above the records' own. A recovery, which counts the
// records again as it writes, tells the records that it brought back: all that read as gone after the kill.
TEST_F(Deleting, ARecoveryAfterADeletionKilledAtAnyWriteCountsWhatCameBack) {
  constexpr uint32_t kRecords = 6;
  Populate(kRecords);
  ASSERT_EQ(Delete({2}), 1);
  CheckAfterEachKill(
      *this, [&] { return Delete({3}) == 1; },
      [&] {
        int32_t gone = 0;
        for (uint32_t id = 1; id <= kRecords; ++id) gone += !FetchRecord(1, id).has_value();
        EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), gone);
        for (uint32_t id = 1; id <= kRecords; ++id) EXPECT_EQ(FetchRecord(1, id), Original(id)) << id;
      });
}

// A recovery killed at any write may leave the stored live count below the records' own. Deleting all the records but
// one then leaves that one: the database is reset only when no record is live.
TEST_F(Deleting, ADeletionAfterARecoveryKilledAtAnyWriteResetsNoLiveRecord) {
  Populate(6);
  ASSERT_EQ(Delete({2}), 1);
  CheckAfterEachKill(
      *this, [] { return ZKF_RecoverDBRecords(1, 0) == 1; },
      [&] {
        const std::optional<Fields> kept = FetchRecord(1, 2);
        EXPECT_EQ(Delete({1, 3, 4, 5, 6}), 5);
        EXPECT_EQ(FetchRecord(1, 2), kept);
        EXPECT_EQ(liveCount, kept.has_value() ? 1U : 0U);
      });
}

// What a fault leaves of deleting or removing records 2 and 3: the records that read as gone, and the log.
struct TakenOut {
  IDs goneIDs;
  std::string log;
};

// The records that a failed write leaves gone are taken out for good, and the log tells of them, unless the fault
// struck the log itself. A note never tells of a record that is still there.
TEST_F(Deleting, WhatAFailedWriteLeavesGoneIsLogged) {
  const std::pair<std::function<int32_t()>, const char*> edits[] = {
      {[&] {
         return Delete({2, 3});
       },
       "<DELETE>\n"},
      {[&] {
         return Remove({2, 3});
       },
       "<REMOVE>\n"},
  };
  const auto takenOut = [&](const char* head) {
    TakenOut left = {{}, head};
    for (const uint32_t id : {2, 3}) {
      if (FetchRecord(1, id)) continue;
      left.goneIDs.push_back(id);
      left.log += std::to_string(id) + "\n";
    }
    if (left.goneIDs.empty()) left.log.clear();
    return left;
  };
  for (const auto& [edit, head] : edits) {
    uint64_t committedByFailedSync = 0;
    for (int nth = 1, struck = 1; struck; ++nth) {
      Populate(4, kLogged);
      Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
      const int32_t count = edit();
      struck = Z_DisarmFault();
      const bool logFailed = LastErrorPrompt().ends_with(".LOG");
      SCOPED_TRACE(testing::Message() << head << "fault " << nth);
      const TakenOut left = takenOut(head);
      ASSERT_TRUE(count == 2 || (count == -1 && struck));
      ASSERT_TRUE(count != 2 || left.goneIDs == (IDs{2, 3}));
      ASSERT_TRUE(logFailed || Log() == left.log) << Log();
      if (count == -1 && !left.goneIDs.empty() && committedByFailedSync == 0) committedByFailedSync = nth;
    }
    // A second fault while the committed change is told may keep a record from the log, whose entry could not be read
    // back, but leaves no note torn, none twice and none of a record that stayed.
    ASSERT_NE(committedByFailedSync, 0);
    for (int nth = 1, struck = 1; struck; ++nth) {
      Populate(4, kLogged);
      Z_ArmFault(kFaultWrite | kFaultFlush, committedByFailedSync, kFaultOnce);
      Z_ArmFaultAfter(kFaultWrite | kFaultFlush | kFaultRead, nth, kFaultOnce);
      ASSERT_EQ(edit(), -1);
      struck = Z_DisarmFault();
      SCOPED_TRACE(testing::Message() << head << "second fault " << nth);
      const std::string log = Log();
      const IDs goneIDs = takenOut(head).goneIDs;
      if (log.empty()) continue;
      ASSERT_TRUE(log.starts_with(head) && log.ends_with("\n")) << log;
      std::istringstream lines(log.substr(std::strlen(head)));
      uint32_t lastID = 0;
      for (uint32_t id; lines >> id; lastID = id) {
        ASSERT_GT(id, lastID) << log;
        ASSERT_TRUE(std::ranges::binary_search(goneIDs, id)) << log;
      }
    }
  }
}

TEST_F(Deleting, AFailedRebuildFailsTheRecovery) {
  for (int nth = 1, struck = 1; struck; ++nth) {
    Populate(2);
    ASSERT_EQ(Delete({2}), 1);
    Z_ArmFault(kFaultWrite, nth, kFaultOnce);
    const int32_t result = ZKF_RecoverDBRecords(1, 0);
    struck = Z_DisarmFault();
    ASSERT_TRUE(result == -1 ? struck : IndexedRecords(1, kCode).contains("c2")) << nth;
  }
}

TEST_F(Deleting, BadArgumentsGiveTheirMarks) {
  const std::pair<std::function<int32_t()>, const char*> calls[] = {
      {[] { return ZKF_InsertDBRecord(nullptr, 0, 0); }, "3103"},
      {[] { return ZKF_UpdateDBRecords(nullptr, nullptr, 0, 0); }, "3104"},
      {[] { return ZKF_ModifyDBRecords(nullptr, nullptr, 0, 0); }, "3105"},
      {[] { return ZKF_CopytoDBRecords(nullptr, nullptr, 0, 0); }, "3107"},
      {[] { return ZKF_DeleteDBRecords(nullptr, 0, 0, nullptr); }, "3108"},
      {[] { return ZKF_RemoveDBRecords(nullptr, nullptr); }, "3109"},
      {[] { return ZKF_RecoverDBRecords(0, 0); }, "3015"},
  };
  for (const auto& [call, mark] : calls) {
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(Z_GetLastError(), kErrMaintCheck);
    EXPECT_THAT(LastErrorPrompt(), testing::HasSubstr(mark));
  }
}

TEST_F(Deleting, ALexiconHasNoRecordsToEdit) {
  Define().dict.dbType = kDBTypeStop;
  EXPECT_EQ(Insert({{kCode, "A"}}), 0);
  EXPECT_EQ(Update({1}, {{kCode, "A"}}), 0);
  EXPECT_EQ(Modify(RawRecord(1, {{kCode, "A"}})), 0);
  EXPECT_EQ(Remove({1}), 0);
}

}  // namespace
}  // namespace qmv::test
