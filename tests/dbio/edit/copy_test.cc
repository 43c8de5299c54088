/*
 * Copies records from one small database to another and checks the count returned, the report, the
 * change log, the indexes and the stored records. The fixture builds a filled source and an empty
 * target, and its Copy helper fills in their numbers and the thread flow, so a test states just
 * what differs. Records come from the source's own files, by identifier or in full, or through a
 * callback that plays a view. The tests run once without a thread flow and once with one, and must
 * give the same results both ways.
 */
#include "edited_database.h"

namespace qmv::test {
namespace {

// From database 1, which has four records, to database 2, whose columns come in another order. The parameter is the
// capacity of the thread flow.
struct CopyOnThreads : EditedDatabase, testing::WithParamInterface<int32_t> {
  // Column identifiers follow the order of the AddColumn calls in SetUp, counted from 1, so the
  // two must be changed together.
  enum Target : uint32_t { kTargetBody = 1, kTargetDay, kTargetPrice, kTargetTag, kTargetCode };

  void SetUp() override {
    Populate(4, kNoNotes, ", SC=4, PWD=old");
    host::Database& target = Define(2);
    target.AddColumn("BODY", "DOCUMENT").multiValue = 1;
    target.AddColumn("DAY", "DATE");
    target.AddColumn("PRICE", "CHAR", 20);
    target.AddColumn("TAG", "CHAR", 20).multiValue = 1;
    // CODE is the one column indexed by a copy that does not ask for indexesAll.
    target.AddColumn("CODE", "CHAR", 20).indexAtLoad = 1;
    target.dict.changeLog = 1;
    ASSERT_TRUE(Create(2));
  }

  // A zero source or target stands for databases 1 and 2, so a test cannot pass 0 through to the
  // library.
  int32_t Copy(ZKS_CopytoDBRec request = {}) {
    if (request.targetID == 0) request.targetID = 2;
    if (request.sourceID == 0) request.sourceID = 1;
    request.threadFlow = flow.get();
    return ZKF_CopytoDBRecords(&request, &report, 1, 0);
  }

  ZKS_ColumnDict& TargetColumn(uint32_t id) { return host.databases[2].columns[id].dict; }

  // Hands out the records of database 1 that `script` names (0 skips one), then answers `ending`.
  struct ViewSource {
    IDs script;
    int ending = 0;
    int32_t endingError = 0;  // Set with the ending.
    size_t calls = 0;
    DataDescPtr data{ZKF_OpenDBData(nullptr, 1)};

    static int Supply(uint64_t context, uint32_t, const uint32_t*, ZKS_DATARecord** record) {
      ViewSource& from = *reinterpret_cast<ViewSource*>(context);
      // The call that finds the script used up is counted too, so a script of four records that is
      // read to its end makes 5 calls.
      if (from.calls++ >= from.script.size()) {
        if (from.endingError) Z_SetLastError(from.endingError, "view");
        // A copy that keeps asking after the end gets a failure after ten calls instead of looping
        // forever.
        return from.calls > 10 ? -1 : from.ending;
      }
      const uint32_t id = from.script[from.calls - 1];
      *record = id ? const_cast<ZKS_DATARecord*>(ZKF_GetDBDataRecord(from.data.get(), id))
                   : reinterpret_cast<ZKS_DATARecord*>(kSkipSourceRecord);
      return 1;
    }
  };

  // From view 7, which shows the CODE column of database 1.
  int32_t CopyView(ViewSource& source) {
    host.AddView(7, "VIEW", {1}).AddColumn("CODE", "CHAR", {kCode});
    const ZKS_DATACtrl control = {.skipAccessCheck = 1};
    // The records carry an access level and a password from SetUp; without skipAccessCheck the
    // source would be subject to them.
    EXPECT_TRUE(ZKF_SetDBDataParams(source.data.get(), &control, nullptr, 0, 0));
    return Copy({.sourceID = 7,
                 .recordSource = ViewSource::Supply,
                 .recordSourceContext = reinterpret_cast<uintptr_t>(&source)});
  }

  // Null for capacity 0, which makes the copy run without a thread flow.
  std::unique_ptr<std::remove_pointer_t<HZTFLOW>, Closer<Z_CloseThreadFlow>> flow{
      GetParam() ? Z_CreateThreadFlow(GetParam()) : nullptr};
};

TEST_P(CopyOnThreads, ColumnsAreMatchedByNameAndBadRecordsCostOnlyThemselves) {
  ASSERT_EQ(Delete({2}), 1);
  ASSERT_EQ(Insert({{kTargetCode, "c3"}}, {.databaseID = 2}), 1);
  TargetColumn(kTargetTag).columnFlag = 1;
  // Records 1, 3 and 4 are left in the source. Record 1 becomes 2, as the inserted c3 already
  // holds 1; record 3 is rejected for its code c3; record 4 becomes 3, so a rejected record uses
  // up no identifier.
  EXPECT_EQ(Copy({.columnNames = "*", .indexesAll = 1, .listsLoadedIDs = 1}), 2);
  EXPECT_EQ(RejectionCodes(), std::vector<int>{kErrDuplicateKey});
  EXPECT_EQ(LoadedIDs(), (IDs{2, 3}));
  EXPECT_EQ(Log(2), "<INSERT>\n1\n<INSERT>\n2\n3\n");
  EXPECT_EQ(FetchRecord(2, 3), (Fields{{kTargetBody, "apple"}, {kTargetPrice, "4"}, {kTargetCode, "c4"}}));
  // The access data set on the source record travels with it.
  EXPECT_EQ(AccessOf(3, 2), (Access{4, 0, "old"}));
  EXPECT_EQ(IndexedRecords(2, kTargetPrice), (KeyRecords{{"1", {2}}, {"4", {3}}}));
}

TEST_P(CopyOnThreads, NamedColumnsOfNamedRecords) {
  ASSERT_EQ(Insert({{kBody, "only this"}}), 5);
  // Record 9 does not exist and 5 has none of the named columns, so neither is copied nor counted.
  // The rest are taken in ascending order, not as listed: 1 becomes 1 and 3 becomes 2.
  IDs ids = {9, 5, 3, 1};
  EXPECT_EQ(Copy({.columnNames = "tag; code,day", .idCount = 4, .ids = ids.data(), .listsLoadedIDs = 1}), 2);
  EXPECT_EQ(LoadedIDs(), (IDs{1, 2}));
  EXPECT_EQ(Log(2), "<INSERT>\n1\n2\n");
  EXPECT_EQ(FetchRecord(2, 2), (Fields{{kTargetTag, "odd"}, {kTargetCode, "c3"}}));
  EXPECT_EQ(IndexMark(2, kTargetCode), 2);
  EXPECT_EQ(IndexMark(2, kTargetTag), 0);
}

// Database 3 has only two of the source's columns.
TEST_P(CopyOnThreads, AllColumnsAreThoseWithANamesakeButNamedOnesMustHaveOne) {
  host::Database& narrow = Define(3);
  narrow.AddColumn("TAG", "CHAR", 20).multiValue = 1;
  narrow.AddColumn("CODE", "CHAR", 20);
  ASSERT_TRUE(Create(3));
  for (const char* all : {"*", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(Copy({.targetID = 3, .columnNames = all}), 4) << TextOrEmpty(all);
    EXPECT_EQ(report.errorCode, 0);
  }
  EXPECT_EQ(FetchRecord(3, 4), (Fields{{1, "even"}, {2, "c4"}}));
  // The second pass adds records 5 to 8, so 7 is its third, a copy of source record 3.
  EXPECT_EQ(FetchRecord(3, 7), (Fields{{1, "odd"}, {2, "c3"}}));

  EXPECT_EQ(Copy({.targetID = 3, .columnNames = "code price"}), -1);
  char prompt[kMaxErrorPrompt];
  Z_GetLastErrorPrompt(prompt, sizeof prompt);
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchColumn);
  EXPECT_STREQ(prompt, "PRICE");
  // Still the 8 of the two passes: one unknown name stops the copy before a record is written,
  // though CODE has a match.
  EXPECT_EQ(ZKF_CountDBRecords(3, nullptr), 8);
}

TEST_P(CopyOnThreads, EachAllotmentIsCommittedBeforeTheNextIsAskedFor) {
  // Static because a lambda passed as a plain function pointer cannot capture; cleared because the
  // test runs once for each parameter.
  static IDs counts;
  counts.clear();
  const auto moreInput = [](uint64_t, ZKS_LoadDBRec*) {
    counts.push_back(ZKF_CountDBRecords(2, nullptr));
    return 3;
  };
  EXPECT_EQ(Copy({.indexesAll = 1, .moreInput = moreInput}), 4);
  // Each allotment is 3 records. The first request comes before any is stored, the second when 3
  // are; the fourth record ends the source, so there is no third request.
  EXPECT_EQ(counts, (IDs{0, 3}));
  EXPECT_EQ(report.errorCode, 0);
  EXPECT_EQ(IndexedRecords(2, kTargetTag), (KeyRecords{{"even", {2, 4}}, {"odd", {1, 3}}}));
}

TEST_P(CopyOnThreads, AViewEndsEvenAfterARejectedRecord) {
  // The 0 is skipped without counting as a failure. The second 1 is rejected, as its code c1 is
  // already in the target.
  ViewSource source = {.script = {1, 0, 2, 1}};
  EXPECT_EQ(CopyView(source), 2);
  EXPECT_EQ(report.failedCount, 1);
  EXPECT_EQ(source.calls, 5);
  EXPECT_EQ(FetchRecord(2, 2), (Fields{{kTargetCode, "c2"}}));
}

// A view whose source fails ends the copy with the source's error, or with one of its own when it gives none.
TEST_P(CopyOnThreads, AViewThatFailsIsReportedWithItsErrorOrElseAsEnded) {
  for (const int32_t error : std::initializer_list<int32_t>{0, kErrNoSuchRecord}) {
    SCOPED_TRACE(error);
    ViewSource source = {.script = {1}, .ending = -1, .endingError = error};
    EXPECT_EQ(CopyView(source), -1);
    EXPECT_EQ(report.errorCode, error ? error : kErrInputEnded);
    // Record 1 was handed over before the failure, yet it must not stay in the target.
    EXPECT_EQ(ZKF_CountDBRecords(2, nullptr), 0);
    EXPECT_EQ(source.calls, 2);
  }
}

TEST_P(CopyOnThreads, AFailedCommitIsReportedAndNotLogged) {
  Populate(1500);  // Enough for a log block to commit itself.
  Z_SetFreeSpace(0);
  const int32_t count = Copy({.indexesAll = 1});
  // Lifted before the checks, so that neither they nor later tests run with no free space.
  Z_SetFreeSpace(-1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(report.failedCount, 1500);
  EXPECT_NE(report.errorCode, 0);
  EXPECT_EQ(Log(2), "");
}

// The record index of a database that a crash cut short says it has more records than it holds.
TEST_P(CopyOnThreads, RecordsLostFromTheRecordIndexAreNotCopiedOrRejected) {
  // Where the file keeps its highest identifier, four bytes overwritten below with 1000 while just
  // 4 records exist.
  constexpr size_t kHighestOffset = 40;
  std::string index = dir.Read("ZUN_1.IDX");
  const uint32_t claimed = 1000;
  std::memcpy(index.data() + kHighestOffset, &claimed, sizeof claimed);
  dir.Write("ZUN_1.IDX", index);
  EXPECT_EQ(Copy(), 4);
  EXPECT_EQ(report.failedCount, 0);

  // Naming no identifiers deletes all records of the target. Otherwise the codes copied above
  // would make the next copy's records duplicates.
  ZKS_DeleteDBRec emptied = {.databaseID = 2};
  ASSERT_GE(ZKF_DeleteDBRecords(&emptied, 0, 0, nullptr), 0);
  uint32_t beyond[] = {3, 0, UINT32_MAX};  // Every identifier from 3 on, most of which no database can have.
  EXPECT_EQ(Copy({.idCount = std::size(beyond), .ids = beyond, .isSorted = 1}), 2);
  EXPECT_EQ(report.failedCount, 0);
}

// A set flagged sorted is taken as it stands: a run past the records does not hide an item behind it.
TEST_P(CopyOnThreads, ASetFlaggedSortedIsWalkedAsItStands) {
  // The 0 makes a range of its neighbours, 9 to the maximum, with record 2 behind it as a single
  // item.
  uint32_t unordered[] = {9, 0, UINT32_MAX, 2};
  EXPECT_EQ(Copy({.idCount = std::size(unordered), .ids = unordered, .isSorted = 1}), 1);
  EXPECT_EQ(report.failedCount, 0);
}

TEST_P(CopyOnThreads, SourcesThatDoNotFitAreRefused) {
  const auto source = [&](const char* name, const char* type, uint32_t charset = kCharsetUTF8) -> host::Database& {
    host.databases.erase(3);
    host::Database& database = Define(3, charset);
    database.AddColumn(name, type, 9);
    return database;
  };
  // Gives 0 when the copy is not refused, which matches none of the expected errors.
  const auto refusal = [&](const char* names = nullptr) {
    return Copy({.sourceID = 3, .columnNames = names}) == -1 ? Z_GetLastError() : 0;
  };
  // The names match columns of the target, so it is the type alone that is refused. Database 3 is
  // merely defined here; its files are not created until the end of the test.
  for (const auto& [name, type] : {std::pair{"TAG", "DOCUMENT"}, {"DAY", "NUMBER"}, {"DAY", "CHAR"}, {"BODY", "BIT"}}) {
    source(name, type);
    EXPECT_EQ(refusal(), kErrIncompatibleColumns) << type;
  }
  source("OTHER", "CHAR");
  EXPECT_EQ(refusal("OTHER"), kErrNoSuchColumn);
  source("TAG", "CHAR", kCharsetGB18030);
  EXPECT_EQ(refusal(), kErrCharsetMismatch);
  source("TAG", "CHAR").dict.dbType = kDBTypeStop;
  EXPECT_EQ(refusal(), kErrMaintCheck);

  source("TAG", "CHAR");
  ASSERT_TRUE(Create(3));
  // With a fitting column an empty source is no error: 0 records are copied. The same holds below,
  // where database 2 is both source and target and still empty after the refusals.
  EXPECT_EQ(Copy({.sourceID = 3}), 0);
  EXPECT_EQ(Copy({.sourceID = 2}), 0);
}

INSTANTIATE_TEST_SUITE_P(Capacities, CopyOnThreads, testing::Values(0, 4));

}  // namespace
}  // namespace qmv::test
