#include <thread>

#include "edited_database.h"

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
