// The loader on a thread flow against the loader of one thread.

#include <zunkit/fault.h>

#include <thread>

#include "fixtures/iso2709.h"
#include "foundation/errors.h"
#include "twin_databases.h"

namespace qmv::test {
namespace {

using testing::ElementsAre;

struct ThreadLoadTest : testing::Test, TwinDatabases {};

std::vector<std::pair<int32_t, int64_t>> progressCalls;
std::vector<std::string> announcedFiles;

void NoteProgress(int32_t count, int64_t value) {
  if (count == kProgressLabel)
    return void(announcedFiles.emplace_back(Z_GetFileNamePathLength(reinterpret_cast<const char*>(value)) +
                                            reinterpret_cast<const char*>(value)));
  progressCalls.emplace_back(count, value);
}

// The loaded totals at which batches were committed.
std::vector<int32_t> TakeCommits() {
  std::vector<int32_t> totals;
  for (const auto& [count, percent] : std::exchange(progressCalls, {})) {
    EXPECT_LE(percent, 95);
    if (percent == 0) totals.push_back(count);
  }
  return totals;
}

TEST_F(ThreadLoadTest, GivesWhatOneThreadGives) {
  std::string first = maker.Records(1, 90);
  first += maker.Record(91, "late", "<DAY>=no date\n");
  first += maker.Record(92, "late", "<DAY>=2020.02.29\n");  // The key of a rejected record is free,
  first += maker.Record(93, "LATE");                        // that of a stored one is not,
  first += maker.Record(94, "c3");                          // nor that of an earlier batch.
  first += maker.Record(92, "again");                       // Its number is still under way.
  first += "<REC>ID=92\n<BODY>=@missing.txt\n<REC>ID=95\n<REC>ID=96\n<UNKNOWN>=1\n<REC>\n<CODE>=unnumbered\n";
  // Of two bad columns the later one is told, whichever stage converts it.
  first += "<REC>ID=97\n<BODY>=@missing.txt\n<DAY>=no date\n<REC>ID=98\n<DAY>=no date\n<ASIDE>=@missing.txt\n";
  dir.Write("first", first + maker.Records(100, 130));
  dir.Write("aside.txt", "words from a file");
  const std::string second = "<REC>ID=99\n<BODY>=@" + dir.PathOf("aside.txt") + "\n" + maker.Record(131, "c5");
  dir.Write("second", second + maker.Records(120, 200));

  const Contents contents = ExpectAlike([&](uint32_t twin) {
    return LoadInto(twin, "first\nsecond\n", "MAX_COMMIT_NUMBER = 40\n",
                    {.isList = 1, .isMirror = 1, .listsLoadedIDs = 1});
  });
  EXPECT_EQ(report.loadedCount, 193u);
  EXPECT_EQ(report.failedCount, 8u);
  EXPECT_THAT(contents.keys.at(kCode).at("late"), ElementsAre(91));
  EXPECT_EQ(contents.marks.at(kBody), 193u);
  EXPECT_THAT(contents.weights.front(), ElementsAre(testing::Gt(0), testing::Gt(0)));
  EXPECT_FALSE(contents.postingWeights.at("w0").empty());
  EXPECT_GT(contents.features.size(), 50u);
}

TEST_F(ThreadLoadTest, JoinsTheListsOfAnOldIndexInAscendingOrder) {
  const std::string input = maker.Records(1, 40);
  const Contents contents = ExpectAlike([&](uint32_t twin) {
    const auto versionWithRows = std::bit_cast<std::array<char, sizeof(float)>>(5.0f);
    for (const char* suffix : {".IDX", ".INV"}) {
      const std::string name = "ZUN_" + std::to_string(twin) + "_" + std::to_string(kAside) + suffix;
      dir.Write(name, dir.Read(name).replace(0, sizeof(float), versionWithRows.data(), sizeof(float)));
    }
    return LoadInto(twin, input);
  });
  ASSERT_EQ(report.loadedCount, 40u) << report.errorCode;
  EXPECT_EQ(contents.keys.at(kAside).at("aside").size(), 40u);
}

// Storing is the slowest stage here, so most values are compressed ahead of it.
TEST_F(ThreadLoadTest, StoresTheSameWhicheverStageCompresses) {
  const std::string file = dir.Write("words.txt", maker.Words(400) + maker.Words(400));
  std::string input;
  for (int i = 0; i < 300; ++i) {
    input += "<REC>\n<TITLE>=" + maker.Words(200) + "\n<BODY>=";
    input += (i % 10 ? maker.Words(400) : '@' + file) + '\n';
  }
  ExpectAlike(
      [&](uint32_t twin) { return LoadInto(twin, input, "SYNC_CREATE_INDEX = 0\nCLASS_DOCUMENT_STORE = 0\n"); });
  EXPECT_EQ(report.loadedCount, 300u);
  EXPECT_EQ(dir.Read("ZUN_1.data").size(), dir.Read("ZUN_2.data").size());
  EXPECT_THAT(dir.Read("ZUN_2.data").size(), testing::AllOf(testing::Gt(0), testing::Lt(input.size() * 3 / 4)));
}

// The body's terms are added to its index while the next batch streams in; a batch counts as loaded only then.
TEST(UnweightedThreadLoadTest, GivesWhatOneThreadGivesAndCountsEachBatchOnce) {
  TwinDatabases twins(false);
  const std::string input = twins.maker.Records(1, 40) + "<REC>ID=41\n<DAY>=no date\n" + twins.maker.Records(42, 75);
  std::vector<std::vector<int32_t>> commits;
  const Contents contents = twins.ExpectAlike([&](uint32_t twin) {
    progressCalls = {};
    const int32_t loaded = twins.LoadInto(twin, input, "MAX_COMMIT_NUMBER = 9\n", {.progress = NoteProgress});
    commits.push_back(TakeCommits());
    return loaded;
  });
  EXPECT_EQ(twins.report.loadedCount, 74u);
  EXPECT_EQ(contents.marks.at(kBody), 74u);
  EXPECT_EQ(commits.front(), commits.back());
  EXPECT_THAT(commits.back(), testing::Contains(72));
}

// A damaged record among good ones, and the error that refuses it (0 when it is stored as well as it can be).
struct Damage {
  std::string tagLines;
  int error;
};

// The record files, and whether they open with the header whose stamps tell when they were created and last changed.
constexpr std::pair<const char*, bool> kRecordFiles[] = {
    {".data", true}, {".text", true}, {".bit", true}, {".IDX", true}, {".CEN", true}, {".IDX.MIR", false},
};
constexpr size_t kStampsOffset = 4, kStampsSize = 14;

std::string FileOf(uint32_t twin, const char* suffix) { return "ZUN_" + std::to_string(twin) + suffix; }

// A record file but for its stamps: the twins are made a moment apart, and each stamp follows on from the one before.
std::string WhatWasWritten(std::string bytes, bool headed) {
  if (headed && bytes.size() >= kStampsOffset + kStampsSize) bytes.replace(kStampsOffset, kStampsSize, kStampsSize, 0);
  return bytes;
}

// With the clock stopped, the two loads also write the same record files, byte for byte but for their stamps. The
// second batch holds a record that the conversion refuses and, after it, one that the reader refuses: their lines keep
// the input's order.
TEST_F(ThreadLoadTest, DamagedRecordsCostOnlyThemselves) {
  using namespace std::string_literals;
  constexpr int64_t kStoppedClock = 1'000'000;
  Z_SetClock(kStoppedClock);
  const ScopeExit restartClock([] { Z_SetClock(0); });
  const std::vector<Damage> damages = {
      {"<TITLE>=before\0after\n"s, kErrNulInText},
      {"<CODE>=k\0ey\n"s, kErrNulInText},
      {"<CODE>=\xe4\xb8\n", 0},          // A character cut short,
      {"<BODY>=\xff\xfe w1 \xc3\n", 0},  // and bytes of none.
      {"<DAY>=2020.\xe4\n", kErrBadDate},
      {"<CODE>=" + std::string(100000, 'k') + "\n", 0},
      {"<SERIAL>=" + std::string(400, '9') + "\n", kErrBadNumber},
      {"<BODY\n<NOTE>=w1\n", kErrTextBeforeTag},
      {"<BODY>=" + maker.Words(100000) + "\n", 0},
      {"<TAGS>=" + std::string(20000, ';') + "t1\n", 0},
  };
  std::string input;
  std::vector<int> refusals;
  uint32_t number = 1;
  for (const Damage& damage : damages) {
    input += maker.Records(number, number + 2) + "<REC>ID=" + std::to_string(number + 3) + "\n" + damage.tagLines;
    if (damage.error != 0) refusals.push_back(damage.error);
    number += 4;
  }
  // The input ends inside a value.
  input += maker.Records(number, number + 1) + "<REC>ID=" + std::to_string(number + 2) + "\n<TITLE>=cut sh";
  const Contents contents = ExpectAlike([&](uint32_t twin) {
    return LoadInto(twin, input, "MAX_COMMIT_NUMBER = 20\n", {.isMirror = 1, .listsLoadedIDs = 1});
  });
  EXPECT_EQ(report.loadedCount, number + 2 - refusals.size());
  EXPECT_EQ(report.failedCount, refusals.size());
  EXPECT_EQ(RejectionCodes(), refusals);
  for (uint32_t good = 1; good < number + 2; ++good) {
    if (good % 4 == 0) continue;
    EXPECT_THAT(contents.keys.at(kCode), testing::Contains(testing::Key("c" + std::to_string(good))));
  }
  EXPECT_EQ(contents.records.back()->at(kTitle), "cut sh");
  for (const auto& [suffix, headed] : kRecordFiles) {
    const auto written = [&](uint32_t twin) { return WhatWasWritten(dir.Read(FileOf(twin, suffix)), headed); };
    EXPECT_TRUE(written(kSerial) == written(kParallel)) << suffix;
  }
}

// Damaged records of the other input kinds among good ones. XML is read leniently: what is not markup is text. A NUL,
// which would cut a value, is refused in both.
TEST_F(ThreadLoadTest, DamagedRecordsOfOtherKindsCostOnlyThemselves) {
  using namespace std::string_literals;
  constexpr int kRecordsOfAKind = 12;
  std::string xml = "<ZUN>", iso2709;
  std::vector<std::string> good;
  std::vector<int> xmlRefusals, iso2709Refusals;
  for (int n = 1; n <= kRecordsOfAKind; ++n) {
    const std::string code = std::to_string(n);
    xml += "<REC><CODE>x" + code + "</CODE><TITLE>" + maker.Words(5) + "</TITLE></REC>";
    if (n % 4 == 0) xml += "<REC><CODE>bad" + code + "</CO><TITLE>&#xD800; \xff</TITLE></REC>";
    std::string record = ISO2709Record({{"001", "i" + code}, {"002", maker.Words(5)}});
    if (n % 4 == 1) record.replace(0, 5, "99999");  // Longer than the input.
    if (n % 4 == 3) record.replace(27, 1, "x");     // A field length that is no number.
    if (n % 4 != 0 && n % 4 != 2) iso2709Refusals.push_back(kErrBadISO2709);
    iso2709 += record;
    if (n % 4 == 2) {
      xml += "<REC><CODE>nul" + code + "</CODE><TITLE>a\0b</TITLE></REC>"s;
      iso2709 += ISO2709Record({{"001", "nul" + code}, {"002", "a\0b"s}});
      xmlRefusals.push_back(kErrNulInText);
      iso2709Refusals.push_back(kErrNulInText);
    }
    good.push_back("x" + code);
    if (n % 2 == 0) good.push_back("i" + code);
  }
  xml += "<REC><CODE>cut";
  iso2709 += ISO2709Record({{"001", "cut"}}).substr(0, 30);
  iso2709Refusals.push_back(kErrBadISO2709);  // An XML record may end early: what it holds is read.
  const std::tuple<std::string, std::string, std::vector<int>> inputs[] = {
      {"RECORD_FILE_FORMAT = XML\n", xml, xmlRefusals},
      {"RECORD_FILE_FORMAT = ISO2709\nCOLUMN_NAME_SEQUENCE = CODE, TITLE\n", iso2709, iso2709Refusals}};
  for (const auto& [control, input, refusals] : inputs) {
    ExpectAlike([&](uint32_t twin) {
      return LoadInto(twin, input, control + "MAX_COMMIT_NUMBER = 5\n", {.listsLoadedIDs = 1});
    });
    EXPECT_EQ(RejectionCodes(), refusals) << control;
  }
  const KeyRecords codes = IndexedRecords(kParallel, kCode);
  for (const std::string& code : good) EXPECT_THAT(codes, testing::Contains(testing::Key(code)));
  EXPECT_THAT(codes, testing::Contains(testing::Key("cut")));
  for (const char* code : {"nul2", "nul6", "nul10"}) EXPECT_FALSE(codes.contains(code)) << code;
}

TEST_F(ThreadLoadTest, ErrorLimitDropsTheRecordsUnderWay) {
  const std::string bad = "<REC>\n<DAY>=no date\n", head = maker.Records(1, 5) + bad + bad;
  const std::string input = head + maker.Records(6, 200) + bad;
  ExpectAlike([&](uint32_t twin) { return LoadInto(twin, input, "MAX_ERROR_NUMBER = 2\n"); });
  EXPECT_EQ(report.loadedCount, 5u);
  EXPECT_EQ(report.failedCount, 2u);
}

TEST_F(ThreadLoadTest, FollowsAllotmentsAndLogsTheRecords) {
  const std::string input = maker.Records(1, 30);
  const auto allotSeven = [](uint64_t left, ZKS_LoadDBRec*) { return (*reinterpret_cast<int*>(left))-- > 0 ? 7 : -1; };
  std::vector<std::string> logs;
  ExpectAlike([&](uint32_t twin) {
    host.databases[twin].dict.changeLog = 1;
    int allotments = 3;
    return LoadInto(
        twin, input, "START_RECORD_FROM = 3\n",
        {.listsLoadedIDs = 1, .moreInput = allotSeven, .moreInputContext = reinterpret_cast<uint64_t>(&allotments)});
  });
  EXPECT_EQ(report.loadedCount, 21u);
  EXPECT_EQ(report.errorCode, uint32_t{kErrInputEnded});
  for (const std::string& name : dir.List()) {
    if (dir.Read(name).starts_with("<INSERT>")) logs.push_back(dir.Read(name));
  }
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(ThreadLoadTest, ListsAZeroOnlyForARecordThatTheStoreRefuses) {
  host.config.memorySize = 1;  // The lowest limit on a record's size.
  host.databases[kParallel].dict.invertMode = 0;
  const std::string large = dir.Write("large.txt", std::string(2 << 20, 'x'));
  const std::string input =
      "<REC>\n<CODE>=a\n<REC>\n<DAY>=no date\n<REC>\n<REC>\n<BODY>=@" + large + "\n<REC>\n<CODE>=b\n";
  EXPECT_EQ(LoadInto(kParallel, input, "CLASS_DOCUMENT_STORE = 0\n", {.listsLoadedIDs = 1}), 2);
  EXPECT_THAT(LoadedIDs(), ElementsAre(1, 0, 2));
}

TEST_F(ThreadLoadTest, CommitsAtTheEndOfEachFileUnlessTheyAreShared) {
  for (uint32_t file = 0; file < 4; ++file)
    dir.Write("f" + std::to_string(file), maker.Records(3 * file + 1, 3 * file + 3));
  progressCalls = {};
  announcedFiles = {};
  EXPECT_EQ(LoadInto(kParallel, "f0\nf1\n", "MAX_COMMIT_NUMBER = 2\n", {.isList = 1, .progress = NoteProgress}), 6);
  EXPECT_THAT(TakeCommits(), ElementsAre(2, 3, 5, 6));
  EXPECT_EQ(
      LoadInto(kParallel, "f2\nf3\nabsent\nf0\n", "THROUGHT_ACCESS = SHARE\n", {.isList = 1, .progress = NoteProgress}),
      6);
  EXPECT_THAT(TakeCommits(), ElementsAre(6));
  EXPECT_THAT(report.errorPrompt, testing::HasSubstr("absent"));
  EXPECT_THAT(announcedFiles, ElementsAre("f0", "f1", "f2", "f3"));
}

TEST_F(ThreadLoadTest, MemoryBudgetEndsABatch) {
  host.config.memorySize = 64;  // A budget of 8 MB at most.
  Define(3).AddColumn("BODY", "DOCUMENT");
  host.databases[3].dict.invertMode = 0;
  ASSERT_TRUE(Create(3));
  std::string input;
  for (int i = 0; i < 120; ++i) input += "<REC>\n<BODY>=" + std::string(128 << 10, 'x') + "\n";
  progressCalls = {};
  EXPECT_EQ(LoadInto(3, input, "SYNC_CREATE_INDEX = 0\n", {.progress = NoteProgress}), 120);
  EXPECT_GE(TakeCommits().size(), 2u);
}

// A document that cannot be filtered costs only its terms when errors are masked, and else the batch that holds it.
TEST_F(ThreadLoadTest, MasksAFilterErrorOrFailsItsBatch) {
  dir.Write("bad.xml", "no markup");
  const std::string input =
      maker.Records(1, 20) + "<REC>\n<CODE>=bad\n<BODY>=@" + dir.PathOf("bad.xml") + "\n" + maker.Records(22, 30);
  ExpectAlike(
      [&](uint32_t twin) { return LoadInto(twin, input, "MAX_COMMIT_NUMBER = 10\nMASK_OEMFILTER_ERROR = TRUE\n"); });
  EXPECT_EQ(report.loadedCount, 30u);
  EXPECT_EQ(report.failedCount, 0u);

  // The failed batch is stored, but its texts are not in the index.
  Add(3);
  EXPECT_EQ(LoadInto(3, input, "MAX_COMMIT_NUMBER = 10\n"), 20);
  EXPECT_EQ(report.errorCode, uint32_t{kErrBadXML});
  EXPECT_EQ(report.failedCount, 10u);
  EXPECT_EQ(IndexMark(3, kBody), 20u);
  EXPECT_TRUE(FetchRecord(3, 25));

  // Loads fail while the unique column's index lags as well. Made again, the body's index meets the same document, and
  // reaches the last record only with filter errors masked.
  EXPECT_EQ(LoadInto(3, maker.Records(31, 32)), -1);
  EXPECT_EQ(report.errorCode, uint32_t{kErrIndexLags});
  const ZKS_CreateDBIndexColumn body = {kBody};
  ZKS_CreateDBIndex rebuild = {.databaseID = 3, .columnCount = 1, .columns = &body};
  EXPECT_FALSE(ZKF_CreateDBIndices(&rebuild));
  EXPECT_EQ(Z_GetLastError(), kErrBadXML);
  ZKS_MaintDBOption options = Engine::DefaultOptions();
  options.postingWeights = options.postingCatalogBytes = options.maskFilterErrors = 1;
  ASSERT_TRUE(ZKF_SetDBMaintOption(&options));
  EXPECT_TRUE(ZKF_CreateDBIndices(&rebuild));
  options.maskFilterErrors = 0;
  ASSERT_TRUE(ZKF_SetDBMaintOption(&options));
  EXPECT_EQ(IndexMark(3, kBody), 30u);
}

// A NUL before a separator costs the record that it starts, with a line of its own; the records around it are whole.
TEST_F(ThreadLoadTest, ADamagedSeparatorCostsOnlyTheRecordItStarts) {
  const std::string head = maker.Records(1, 5), damaged = '\0' + maker.Record(6, "c6");
  const std::string input = head + damaged + maker.Records(7, 10);
  const Contents contents =
      ExpectAlike([&](uint32_t twin) { return LoadInto(twin, input, "MAX_COMMIT_NUMBER = 3\n"); });
  EXPECT_EQ(report.loadedCount, 9u);
  EXPECT_EQ(report.failedCount, 1u);
  char line[64];
  std::snprintf(line, sizeof line, "18034        %-15zu%-15zu<REC>ID=6\n", head.size(), damaged.size());
  EXPECT_EQ(ReadFile(report.errorFile), "ErrorNumber  RecordAddress  RecordSize     ErrorPrompt\n" + std::string(line));
  EXPECT_THAT(contents.keys.at(kCode).at("c5"), ElementsAre(5));
  EXPECT_THAT(contents.keys.at(kCode).at("c7"), ElementsAre(6));
  EXPECT_FALSE(contents.keys.at(kCode).contains("c6"));
}

TEST_F(ThreadLoadTest, NeedsFourWorkersAndPollsOnlyOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> checkedOnCaller = false;
  host.databases[kParallel].columns[kTags].dict.valueCheck = 1;
  host.acceptValue = [&](uint32_t, uint32_t, const char*) {
    checkedOnCaller = std::this_thread::get_id() == caller;
    return true;
  };
  host.interrupt = [&](int) { return std::this_thread::get_id() != caller; };
  for (const int32_t capacity : {3, 4}) {
    flow.reset(Z_CreateThreadFlow(capacity));
    EXPECT_EQ(LoadInto(kParallel, maker.Records(capacity * 10, capacity * 10 + 9)), 10);
    EXPECT_EQ(checkedOnCaller, capacity == 3);
  }
}

}  // namespace
}  // namespace qmv::test
