// Copying records, and indexing stored ones, on a thread flow.

#include <qmvkernel/editing.h>
#include <zunkit/fault.h>

#include "foundation/errors.h"
#include "twin_databases.h"

namespace qmv::test {
namespace {

using testing::ElementsAre;

constexpr uint32_t kSource = 3, kView = 9;

// Each test does the same work to both twins through these helpers. FlowOf picks the thread flow
// for a twin, so one helper body serves both.
struct ThreadModesTest : testing::Test, TwinDatabases {
  void Delete(uint32_t dbId, std::vector<uint32_t> ids) {
    ZKS_DeleteDBRec request = {dbId, static_cast<uint32_t>(ids.size()), ids.data()};
    ASSERT_EQ(ZKF_DeleteDBRecords(&request, 1, 0, nullptr), static_cast<int32_t>(ids.size()));
  }

  // An endID of 0 sets no bound: a call with 50 leaves the marks at 50, and a later call without
  // it goes on to the last record.
  int CreateIndexes(uint32_t twin, uint32_t endID = 0) {
    ZKS_CreateDBIndex request = {.databaseID = twin, .endID = endID, .threadFlow = FlowOf(twin)};
    return ZKF_CreateDBIndices(&request);
  }

  // The target, flow and listing flags given by the caller are overwritten. The outcome lands in
  // the shared report, so after both twins have run it tells of the later copy.
  int32_t Copy(uint32_t twin, ZKS_CopytoDBRec request) {
    request.targetID = twin;
    request.indexesAll = request.listsLoadedIDs = 1;
    request.threadFlow = FlowOf(twin);
    return ZKF_CopytoDBRecords(&request, &report, 1, 0);
  }
};

TEST_F(ThreadModesTest, IndexesStoredRecordsButNoDeletedOneUnderAUniqueKey) {
  const std::string input = maker.Records(1, 80), reuse = maker.Record(81, "c7");
  const Contents contents = ExpectAlike([&](uint32_t twin) {
    EXPECT_EQ(LoadInto(twin, input, "SYNC_CREATE_INDEX = 0\n"), 80);
    Delete(twin, {7});
    EXPECT_EQ(LoadInto(twin, reuse, "SYNC_CREATE_INDEX = 0\n"), 1);
    // Any index is dropped first, so that what follows comes from stored records alone, in two
    // steps: up to 50, then the rest.
    ZKS_RemoveDBIndex removal = {twin};
    EXPECT_TRUE(ZKF_RemoveDBIndices(&removal));
    EXPECT_TRUE(CreateIndexes(twin, 50));
    EXPECT_EQ(IndexMark(twin, kBody), 50u);
    return CreateIndexes(twin);
  });
  // Record 7 is deleted and 81 reuses its key, so the unique index names 81 alone. The other index
  // still counts the deleted record: 80 + 1 = 81.
  EXPECT_THAT(contents.keys.at(kCode).at("c7"), ElementsAre(81));
  EXPECT_EQ(contents.keys.at(kTags).at("all").size(), 81u);
}

TEST_F(ThreadModesTest, AFailedCommitFailsTheIndexing) {
  ASSERT_EQ(LoadInto(kParallel, maker.Records(1, 5), "SYNC_CREATE_INDEX = 0\n"), 5);
  Z_SetFreeSpace(0);
  // EXPECT rather than ASSERT, so that a failure here still reaches the call that lifts the space
  // limit for later tests.
  EXPECT_FALSE(CreateIndexes(kParallel));
  Z_SetFreeSpace(-1);
  EXPECT_EQ(Z_GetLastError(), kErrNoFreeSpace);
  EXPECT_EQ(IndexMark(kParallel, kBody), 0u);
}

TEST_F(ThreadModesTest, CopiesADatabaseAndNamesTheRecordThatFailed) {
  Add(kSource);
  ASSERT_EQ(LoadInto(kSource, maker.Records(1, 120)), 120);
  Delete(kSource, {5});
  const std::string taken = maker.Records(40, 40);
  ExpectAlike([&](uint32_t twin) {
    EXPECT_EQ(LoadInto(twin, taken), 1);
    return Copy(twin, {.sourceID = kSource, .moreInput = [](uint64_t, ZKS_LoadDBRec*) { return 50; }});
  });
  // Of 120 records one is deleted and one meets the key already in the target: 120 - 1 - 1 = 118.
  // The rejection gives the source's number, 40, though the record is only the 39th left there.
  EXPECT_EQ(report.loadedCount, 118u);
  EXPECT_THAT(ReadFile(report.errorFile), testing::ContainsRegex("\n" + std::to_string(kErrDuplicateKey) + " +40 "));
}

// It has one set, which each call overwrites. Its documents are temporary files.
struct HostSource {
  static int Supply(uint64_t context, uint32_t, const uint32_t*, ZKS_DATARecord** record) {
    auto& source = *reinterpret_cast<HostSource*>(context);
    // The previous document is removed only now, one call late, so it can be read in between. If
    // keepFile has been set by then, the file is left to its new owner.
    if (source.column.isFile && !source.column.keepFile) std::filesystem::remove(source.path);
    source.column = {};
    // The set's recordID doubles as the call counter, starting from 0.
    const uint32_t number = ++source.set.recordID;
    if (number == 3) *record = reinterpret_cast<ZKS_DATARecord*>(kSkipSourceRecord);
    if (number == 3) return 1;
    // Returning 0 with an error set refuses this one record and the copy goes on; 0 without one,
    // after call 70, ends the input.
    if (number == 4) Z_SetLastError(host::kErrValueRefused, "");
    if (number == 4 || number > 70) return number == 4 ? 0 : source.lastResult;
    source.path = source.folder.Write("page" + std::to_string(number), "text n" + std::to_string(number));
    source.column = {.columnID = 1,
                     .typeName = "DOCUMENT",
                     .formatID = host::kText,
                     .isFile = 1,
                     .length = static_cast<uint32_t>(source.path.size() + 1),
                     .value = source.path.data()};
    *record = &source.set;
    return 1;
  }

  int lastResult = 0;
  TempDir folder = {};
  std::string path = {};
  ZKS_DATAColumn column = {};
  // The set points at its own object's column, so a HostSource must not be copied or moved.
  ZKS_DATARecord set = {.columnCount = 1, .columns = &column};
};

TEST_F(ThreadModesTest, TakesOverWhatTheHostSupplies) {
  Add(kSource);
  host.AddView(kView, "VIEW", {kSource}).AddColumn("BODY", "DOCUMENT", {kBody});
  const auto copyUntil = [&](uint32_t twin, int lastResult) {
    HostSource source = {lastResult};
    const int32_t copied = Copy(twin, {.sourceID = kView,
                                       .recordSource = HostSource::Supply,
                                       .recordSourceContext = reinterpret_cast<uint64_t>(&source)});
    EXPECT_THAT(source.folder.List(), testing::IsEmpty());
    return copied;
  };
  const Contents contents = ExpectAlike([&](uint32_t twin) { return copyUntil(twin, 0); });
  EXPECT_THAT(RejectionCodes(), ElementsAre(host::kErrValueRefused));
  // Calls 3 and 4 store nothing, so the document of call 70 becomes record 70 - 2 = 68.
  EXPECT_THAT(contents.keys.at(kBody).at("n70"), ElementsAre(68));
  // A source that ends with -1 fails the copy, and none of the 68 records supplied before it is
  // kept: 69 would have been the first.
  EXPECT_EQ(copyUntil(kParallel, -1), 0);
  EXPECT_FALSE(FetchRecord(kParallel, 69));
}

}  // namespace
}  // namespace qmv::test
