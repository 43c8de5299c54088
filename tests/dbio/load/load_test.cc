/*
 * Loads inputs of many kinds through the Engine fixture and compares what was stored, indexed,
 * listed and reported with what the input should give. `Model` makes records of every column type
 * together with the contents their indexes must have; `LoadTest` has a small database on which
 * single rules are tried. IDs are given in the order in which records are stored, and refused
 * records use none up, so many expectations follow from the number of records loaded before.
 * Callbacks that cannot carry state write to static vectors, which are cleared first.
 */
#include <zunkit/fault.h>

#include <random>

#include "fixtures/engine.h"
#include "fixtures/iso2709.h"
#include "fixtures/lexicons.h"
#include "kit/bytes.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

enum : uint32_t { kName = 1, kPrice, kDay, kTitle, kBody, kBlob };

// Records of every column type, and what their indexes must hold.
struct Model {
  std::vector<Fields> records;
  KeyRecords keys[kTitle];
  KeyPositions words[2];

  std::string AddRecord(std::mt19937& random, uint32_t charset) {
    // IDs count up from 1, so the records have to be loaded in the order they were made, into an
    // empty database.
    const auto id = static_cast<uint32_t>(records.size() + 1);
    const auto pick = [&](int count) { return std::to_string(1 + random() % count); };
    Fields& fields = records.emplace_back();
    fields[kName] = InCharset("名" + std::to_string(id), charset);
    if (id % 3) fields[kPrice] = pick(50) + ".25";
    if (id % 4) fields[kDay] = "2020.01.0" + pick(9);
    // Has to run while only the name, price and day are filled: `keys` ends before kTitle, and a
    // later column would index past it.
    for (const auto& [column, value] : fields) keys[column][value].push_back(id);
    for (const uint32_t column : {kTitle, kBody}) {
      for (uint16_t position = 0, count = 1 + random() % 20; position < count; ++position) {
        // Half of the words come from 10 common ones, the rest from 3000, so there are long and
        // short lists and words that occur twice in a record.
        const std::string word = "w" + pick(random() % 2 ? 10 : 3000);
        fields[column] += (position > 0 ? " " : "") + word;
        words[column - kTitle][word][id].push_back(position);
      }
    }
    if (id % 5 == 0) fields[kBlob] = "bits " + pick(9);
    std::string text = "<REC>\n";
    for (const auto& [column, value] : fields) text += "<c" + std::to_string(column) + ">=" + value + "\n";
    return text;
  }
};

void CreateAllTypes(Engine& engine, uint32_t charset) {
  host::Database& database = engine.Define(1, charset);
  database.AddColumn("c1", "CHAR", 20).indexAtLoad = 1;
  database.AddColumn("c2", "NUMBER", 102);
  database.AddColumn("c3", "DATE");
  database.AddColumn("c4", "PHRASE");
  database.AddColumn("c5", "DOCUMENT");
  database.AddColumn("c6", "BIT");
  ASSERT_TRUE(engine.Create(1, {{kBody, "POS"}}));
}

TEST(Load, StoresAndIndexesWhatAScanFinds) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    Engine engine;
    CreateAllTypes(engine, charset);
    std::mt19937 random(charset);
    Model model;
    for (const char* file : {"one", "two"}) {
      std::string text;
      for (int i = 0; i < 1000; ++i) text += model.AddRecord(random, charset);
      // The record is kept in the database's charset but written as UTF-8, the input charset given
      // below, so the load has to convert it back.
      engine.dir.Write(file, FromCharset(text, charset));
    }
    ASSERT_EQ(engine.Load("one\ntwo\n", "MAX_COMMIT_NUMBER = 300", {.inputCharset = kCharsetUTF8, .isList = 1}), 2000);
    EXPECT_EQ(engine.report.errorCode, 0u);
    for (uint32_t id = 1; id <= 2000; ++id) ASSERT_EQ(FetchRecord(1, id), model.records[id - 1]);
    for (const uint32_t column : {kName, kPrice, kDay})
      EXPECT_EQ(IndexedRecords(1, column), model.keys[column]) << column;
    for (const uint32_t column : {kTitle, kBody})
      EXPECT_EQ(IndexedPositions(1, column), model.words[column - kTitle]) << column;
    EXPECT_EQ(IndexMark(1, kBody), 2000u);
  }
}

// A unique name, a price and a body.
struct LoadTest : ::testing::Test, Engine {
  LoadTest() {
    database.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("price", "NUMBER", 9);
    database.AddColumn("body", "DOCUMENT");
    EXPECT_TRUE(Create());
  }

  static std::string Records(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i)
      text += "<REC>ID=" + std::to_string(i) + "\n<name>=n" + std::to_string(i) + "\n<body>=text\n";
    return text;
  }

  // A record of one column, `name` unless told, which holds `value`; and the zero byte that parts it from the next.
  static std::string TransRecord(const std::string& value, std::string_view column = "name") {
    constexpr std::string_view kHeader("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0", 18);  // no password
    const std::string texts = std::string(column) + '\0';
    // Both sizes include a closing zero: the column "name" gives 5, the value "0.2" gives 4. They
    // take 2 and 4 bytes, low byte first.
    ByteVector lengths;
    AppendLE<uint16_t>(lengths, texts.size());
    AppendLE<uint32_t>(lengths, value.size() + 1);
    return std::string(kHeader).append("\1").append(AsText(lengths)).append(texts).append(value).append(1, '\0') + '\0';
  }

  // Loads `records` under `control`. The second alone is refused: its error line gives its own place and size, `code`
  // and `prompt`. The first is stored as `firstID`, the last holds what it should.
  void ExpectTheSecondRefusedAlone(std::string_view control, const std::vector<std::string>& records, uint32_t firstID,
                                   std::string_view code, const std::string& prompt) {
    std::string input;
    for (const std::string& record : records) input += record;
    EXPECT_EQ(Load(input, control, {.listsLoadedIDs = 1}), 3) << prompt;
    EXPECT_EQ(report.failedCount, 1u);
    // A refused record is listed as 0 and uses up no ID, so the third record gets the number after
    // the first's.
    EXPECT_THAT(LoadedIDs(), ElementsAre(firstID, 0, firstID + 1, firstID + 2));
    char line[128];
    // The refused record's address is the size of the one before it. The prompt follows 43
    // characters of padded columns, which leaves it room for 83 in this buffer.
    std::snprintf(line, sizeof line, "%-13s%-15zu%-15zu%s\n", std::string(code).c_str(), records[0].size(),
                  records[1].size(), prompt.c_str());
    EXPECT_EQ(ReadFile(report.errorFile),
              "ErrorNumber  RecordAddress  RecordSize     ErrorPrompt\n" + std::string(line));
    const std::optional<Fields> last = FetchRecord(1, firstID + 2);
    EXPECT_TRUE(last && records[3].find(last->at(kName)) != std::string::npos);
  }

  host::Database& database = Define();
};

TEST_F(LoadTest, TakesEveryInputKind) {
  // Each input gives one record with "found" in the body, and the names differ because they are
  // unique. In the ISO2709 record, 24 bytes of leader, 12 of directory and a terminator make the
  // base address 37; 6 bytes of field and the last terminator make the length 44.
  const std::pair<const char*, std::string> kInputs[] = {
      {"STANDARD", "<name>=k1\n<body>=found\n"},
      {"IDENTISTD", "<1>=k2\n<3>=found\n"},
      {"SIMPLESTD", "<1>=k3\n<3>=found\n"},
      {"SEQUENCE", "k4\n\nfound\n"},
      {"FULLTEXT", "found\n"},
      {"XML", "<ZUN><REC><name>k6</name><body>found</body></REC></ZUN>\n"},
      {"ISO2709",
       "00044nam  2200037   4500003000600000\x1E"
       "found\x1E\x1D"},
      {"TRANSPORT", std::string(16, '\0') + std::string("\1\0\1\5\0\6\0\0\0body\0found\0", 20)},
  };
  for (const auto& [kind, input] : kInputs) EXPECT_EQ(Load(input, "", {.formatName = kind}), 1) << kind;
  EXPECT_THAT(IndexedRecords(1, 3), ElementsAre(Pair("found", ElementsAre(1, 2, 3, 4, 5, 6, 7, 8))));
}

// A TRANS value is bytes, NULs and all, and is stored so. Its text is indexed on both sides of a NUL, which parts words
// as a blank does, at the offsets the bytes give.
TEST_F(LoadTest, ATransValueIsIndexedOnBothSidesOfItsNuls) {
  const std::string value("before\0after words\0\0tail", 24);
  ASSERT_EQ(Load(TransRecord(value, "body"), "", {.formatName = "TRANSPORT"}), 1);
  const std::optional<Fields> stored = FetchRecord(1, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(3), value);
  // The last number counts words and goes on across NULs, so "tail" is 3 although two NULs stand
  // before it.
  EXPECT_EQ(IndexedPositions(1, 3), (KeyPositions{{"after", {{1, {0, 0, 1}}}},
                                                  {"before", {{1, {0, 0, 0}}}},
                                                  {"tail", {{1, {0, 0, 3}}}},
                                                  {"words", {{1, {0, 0, 2}}}}}));
}

TEST(Load, AnIndexWithoutADirectoryOfItsOwnIsTheOneInTheDataDirectory) {
  Engine engine;
  engine.Define().AddColumn("body", "PHRASE").indexPath[0] = '\0';
  ASSERT_TRUE(engine.Create());
  ASSERT_TRUE(std::filesystem::exists(engine.dir.path() + "/ZUN_1_1.IDX"));
  EXPECT_EQ(engine.Load("<REC>\n<body>=river\n<REC>\n<body>=lake\n"), 2);
  EXPECT_EQ(IndexedRecords(1, 1), (KeyRecords{{"lake", {2}}, {"river", {1}}}));
  EXPECT_EQ(IndexMark(1, 1), 2u);
}

TEST_F(LoadTest, ARejectedRecordCostsOnlyItself) {
  // The refused price begins at 16, the size of the first record, and its record is 18 bytes long.
  // The empty record is listed as 0 too but is not counted as a failure. The tab in the value
  // becomes a blank in the error file.
  EXPECT_EQ(Load("<REC>\n<price>=1\n<REC>\n<price>=x\ty\n<REC>\n<REC>\n<price>=2\n", "", {.listsLoadedIDs = 1}), 2);
  EXPECT_EQ(report.failedCount, 1u);
  EXPECT_THAT(LoadedIDs(), ElementsAre(1, 0, 0, 2));
  EXPECT_EQ(ReadFile(report.errorFile),
            "ErrorNumber  RecordAddress  RecordSize     ErrorPrompt\n"
            "18041        16             18             x y\n");

  // No value survives conversion here; the record before must not be listed again.
  EXPECT_EQ(Load("<REC>\n<price>=3\n<REC>\n<body>=@\n<REC>\n<price>=?\n<REC>\n<price>=4\n", "MAX_ERROR_NUMBER = 1",
                 {.listsLoadedIDs = 1}),
            1);
  EXPECT_THAT(LoadedIDs(), ElementsAre(3, 0));
}

// The error line gives the damaged record's own place and size, and says what was wrong with it.
TEST_F(LoadTest, ADamagedISO2709RecordCostsOnlyItself) {
  uint32_t loads = 0;  // Each load has names of its own, which are unique.
  const auto record = [&](int number) {
    // The record has 56 bytes: 24 of leader, 2 * 12 + 1 of directory, 4 + 2 of fields and a
    // terminator. The prompts below depend on this, so `loads` must stay a single digit; an
    // eleventh case would lengthen the names.
    return ISO2709Record({{"001", std::to_string(loads) + '.' + std::to_string(number)}, {"002", "1"}});
  };
  const auto damaged = [&](size_t offset, std::string_view bytes) {
    return record(2).replace(offset, bytes.size(), bytes);
  };
  const auto lostTerminator = [&] { return record(2).substr(0, record(2).size() - 1); };
  // Offset 0 is the record length, 12 the base address and 39 the size in the second directory
  // entry, which begins at 36. The length 112 is that of two records, so it ends at a real
  // terminator and has to be refused for another reason.
  const std::pair<std::function<std::string()>, std::string> cases[] = {
      {[&] { return damaged(0, "0x"); }, "the leader is not digits: 0x056nam  2200049   4500"},
      {[&] { return damaged(0, "00080"); }, "the record length 80 does not end at a record terminator"},
      {[&] { return damaged(0, "00040"); }, "the record length 40 does not end at a record terminator"},
      {[&] { return damaged(0, "00112"); }, "the record length 112 runs past the next record"},
      {lostTerminator, "the record length 56 does not end at a record terminator"},
      {[&] { return damaged(12, "00099"); }, "the directory runs past the record length"},
      {[&] { return damaged(39, "0099"); }, "field 002 runs past the record length"},
  };
  for (const auto& [bad, prompt] : cases) {
    ExpectTheSecondRefusedAlone("RECORD_FILE_FORMAT = ISO2709", {record(1), bad(), record(3), record(4)}, 3 * loads + 1,
                                "18038", prompt);
    ++loads;
  }
}

// A damaged frame leaves no length to trust: the record reaches to the next one that holds up.
TEST_F(LoadTest, ADamagedTransRecordCostsOnlyItself) {
  uint32_t loads = 0;
  const auto record = [&](int number) { return TransRecord(std::to_string(loads) + '.' + std::to_string(number)); };
  enum : size_t { kTag = 18, kTextsSize = 19, kDataSize = 21, kPasswordSize = 16 };
  // FF FF FF 7F is 2,147,483,647 and FF 7F is 32,767, low byte first; both reach far past the end
  // of the file.
  const std::tuple<size_t, std::string, std::string> cases[] = {
      {kTag, "\2", "the byte 2 stands where a column should begin"},
      {kTextsSize, std::string(2, '\0'), "a column's header is empty"},
      {kDataSize, "\xFF\xFF\xFF\x7F", "the file ends inside the data of column name"},
      {kPasswordSize, "\xFF\x7F", "the file ends inside a password"},
  };
  for (const auto& [offset, bytes, prompt] : cases) {
    ExpectTheSecondRefusedAlone("RECORD_FILE_FORMAT = TRANSPORT",
                                {record(1), record(2).replace(offset, bytes.size(), bytes), record(3), record(4)},
                                3 * loads + 1, "18118", prompt);
    ++loads;
  }
}

TEST_F(LoadTest, ListsEveryIdentifierOfALongLoad) {
  // Three more than a block, so the rest after the last full block is covered too.
  constexpr uint32_t kCount = 10'003;  // The list is written in blocks of 10,000.
  std::string input;
  for (uint32_t i = 0; i < kCount; ++i) input += "<REC>\n<price>=" + std::to_string(i) + "\n";
  EXPECT_EQ(Load(input, "", {.listsLoadedIDs = 1}), static_cast<int32_t>(kCount));
  std::vector<uint32_t> expected(kCount);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(LoadedIDs(), expected);
}

TEST_F(LoadTest, RefusesAUniqueKeyWithinABatchAndAcrossBatches) {
  // "A" equals "a" here. It is refused within the first batch, the later "a" against a name
  // already committed, and the stored records still number 1, 2, 3.
  EXPECT_EQ(
      Load("<name>=a\n<REC>\n<name>=A\n<REC>\n<name>=b\n<REC>\n<name>=a\n<REC>\n<name>=c\n", "MAX_COMMIT_NUMBER = 2"),
      3);
  EXPECT_THAT(RejectionCodes(), ElementsAre(18075, 18075));
  EXPECT_THAT(ReadFile(report.errorFile), ::testing::HasSubstr("name:a"));
  EXPECT_EQ(IndexedRecords(1, 1), (KeyRecords{{"a", {1}}, {"b", {2}}, {"c", {3}}}));
}

TEST_F(LoadTest, LeavesALaggingIndexAloneAndRefusesAMismatchedColumn) {
  // The name is indexed at load in any case, so its mark reaches 3. The body's index misses
  // records 1 and 2, and the next load must not add record 3 over that gap.
  EXPECT_EQ(Load(Records(1, 2), "SYNC_CREATE_INDEX = FALSE"), 2);
  EXPECT_EQ(Load(Records(3, 3)), 1);
  EXPECT_THAT(IndexedRecords(1, 3), IsEmpty());
  EXPECT_EQ(IndexMark(1, 1), 3u);
  // Column 2 now has to be indexed at load, but its index lags, so the load is refused as a whole.
  // The width mismatch set below is reported ahead of that lag.
  database.columns[2].dict.indexAtLoad = 1;
  EXPECT_EQ(Load(Records(4, 4)), -1);
  EXPECT_EQ(Z_GetLastError(), 18076);
  database.columns[2].dict.widthCode = 18;
  EXPECT_EQ(Load(Records(4, 4)), -1);
  EXPECT_EQ(Z_GetLastError(), 18040);
  EXPECT_EQ(LastErrorPrompt(), "ID=2");
}

TEST_F(LoadTest, MirrorsEachDocumentNumberOnceAndLogsWhatIsCommitted) {
  // The second 7 is passed over without a rejection; only the record without a number gets a code.
  EXPECT_EQ(Load(Records(7, 8) + Records(7, 7) + "<REC>\n<name>=none\n", "", {.isMirror = 1}), 2);
  EXPECT_THAT(RejectionCodes(), ElementsAre(18078));
  EXPECT_EQ(Load(Records(8, 9), "", {.isMirror = 1}), 1);
  database.dict.changeLog = 1;
  EXPECT_EQ(Load(Records(1, 2)), 2);
  // The log holds the record IDs given here, 4 and 5 after three earlier records, not the document
  // numbers of the input.
  EXPECT_EQ(dir.Read("ZUN_1.LOG"), "<INSERT>\n4\n5\n");
}

TEST_F(LoadTest, ReadsWhatTheHostAllotsWithTheDatabaseUnlocked) {
  static std::vector<int32_t> counts;
  counts.clear();
  // Answers 0, then 2 twice, then -1. The 0 makes the load ask again and the -1 ends it with an
  // error. Each call counts the records, which shows that earlier ones are committed and the
  // database is not locked.
  const auto moreInput = [](uint64_t, ZKS_LoadDBRec*) {
    counts.push_back(ZKF_CountDBRecords(1, nullptr));
    return counts.size() == 1 ? 0 : counts.size() < 4 ? 2 : -1;
  };
  EXPECT_EQ(Load(Records(1, 9), "START_RECORD_FROM = 3", {.moreInput = moreInput}), 4);
  EXPECT_THAT(counts, ElementsAre(0, 0, 2, 4));
  EXPECT_EQ(report.errorCode, 18108u);
  EXPECT_EQ(FetchRecord(1, 1)->at(1), "n3");
}

TEST_F(LoadTest, PassesOverAMissingFileButEndsOnABadList) {
  dir.Write("good", Records(1, 1) + "<REC>\n<price>=x\n");
  EXPECT_EQ(Load("good\nmissing\n" + std::string(300, 'x') + "\n", "THROUGHT_ACCESS = SHARE", {.isList = 1}), 1);
  EXPECT_EQ(report.failedCount, 2u);
  EXPECT_EQ(report.errorCode, 18032u);
  EXPECT_THAT(ReadFile(report.errorFile), ::testing::HasSubstr("File: " + dir.PathOf("good") + "\n18041"));
}

TEST_F(LoadTest, StoresNothingOfABatchWithoutSpace) {
  Z_SetFreeSpace(0);
  // Lack of space costs the whole batch but is no failed call: the result is 0, not -1, and both
  // records count as failed.
  EXPECT_EQ(Load(Records(1, 2)), 0);
  Z_SetFreeSpace(-1);
  EXPECT_EQ(report.errorCode, uint32_t{kErrNoFreeSpace});
  EXPECT_EQ(report.failedCount, 2u);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 0);
}

TEST_F(LoadTest, ReportsProgressUpToEachCommit) {
  static std::vector<std::pair<int32_t, int64_t>> calls;
  calls.clear();
  EXPECT_EQ(Load(Records(1, 40), "MAX_COMMIT_NUMBER = 20",
                 {.progress = [](int32_t count, int64_t value) { calls.emplace_back(count, value); }}),
            40);
  // The value is back at 0 once a batch is committed and the count raised: (20, 0) after the first
  // batch and (40, 0) at the end.
  EXPECT_THAT(calls.front(), Pair(0, 5));
  EXPECT_THAT(calls, ::testing::Contains(Pair(20, 0)));
  EXPECT_THAT(calls, ::testing::Each(Pair(::testing::_, ::testing::Le(100))));
  EXPECT_THAT(calls.back(), Pair(40, 0));
}

TEST(Load, AddsALexiconsWordsButNotFromAList) {
  Engine engine;
  Lexicons lexicons(engine.host);
  const uint32_t id = lexicons.Add(kDBTypeSegment, {"中国"});
  // Without an entry hint in the definition, the count is the lexicon's.
  EXPECT_EQ(engine.Load("北京\n上海\n", "", {.databaseID = id}), 3);
  // Two words were added to the one already there, so 3 is the total and not the number loaded.
  EXPECT_EQ(engine.report.loadedCount, 3u);
  EXPECT_EQ(ZKF_CountDBRecords(id, nullptr), 3);
  EXPECT_EQ(engine.Load("北京\n", "", {.databaseID = id, .isList = 1}), -1);
  EXPECT_EQ(Z_GetLastError(), kErrMaintCheck);
  EXPECT_EQ(LastErrorPrompt(), "3102");
}

TEST(Load, AnInterruptionKeepsEarlierBatchesAndLeavesNoTemporaryFile) {
  for (int stopAt = 1;; ++stopAt) {
    Engine engine;
    engine.Define().AddColumn("body", "DOCUMENT");
    ASSERT_TRUE(engine.Create());
    std::string input;
    for (int i = 0; i < 5; ++i) input += "<REC>\n<body>=@file://" + engine.dir.Write("d.txt", "word") + "\n";
    int polls = 0;
    engine.host.interrupt = [&](int) { return ++polls == stopAt; };
    const int32_t loaded = std::max(engine.Load(input, "MAX_COMMIT_NUMBER = 2"), 0);
    engine.host.interrupt = nullptr;

    EXPECT_THAT(engine.temporary.List(), IsEmpty());
    EXPECT_EQ(IndexMark(1, 1), static_cast<uint32_t>(loaded));
    // Records of the interrupted batch may be stored already. They are counted as failed, so that
    // stored equals loaded plus failed.
    EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), loaded + static_cast<int32_t>(engine.report.failedCount));
    for (int32_t id = 1; id <= loaded; ++id) EXPECT_EQ(FetchRecord(1, id), (Fields{{1, "word"}}));
    // Placed after the checks, so the round that no poll interrupts passes through them as well.
    if (polls < stopAt) {
      EXPECT_EQ(loaded, 5);
      break;
    }
    EXPECT_EQ(engine.report.errorCode, uint32_t{host::kErrInterrupted});
  }
}

}  // namespace
}  // namespace qmv::test
