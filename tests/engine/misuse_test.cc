// The mistakes of a host's first hour: calls without what they work on, and handles given back twice. Each is refused
// or passed over, and the engine serves the host as before.

#include <qmvkernel/raw_records.h>

#include <array>
#include <cstring>
#include <functional>
#include <thread>

#include "fixtures/engine.h"
#include "foundation/errors.h"

namespace qmv::test {
namespace {

// A lexicon beside the database of records.
constexpr uint32_t kStopWords = 2;

// Every test starts from the same small database: "river" stands in both records and "lake" only
// in the second. The record lists {1, 2} and the count of 2 expected further down follow from this
// load, so a change to its text changes them too.
struct Misuse : Engine, testing::Test {
  Misuse() {
    Define().AddColumn("body", "PHRASE");
    EXPECT_TRUE(Create());
    EXPECT_EQ(Load("<REC>\n<body>=river\n<REC>\n<body>=river lake\n"), 2);
    // A copy of the word parsing settings that database 1 was created with, so phrases parsed
    // directly in a test follow the same settings as the loaded column.
    settings = host.databases.at(1).dict.wordParse;
  }

  ZKS_WordParseEnv settings = {};
};

// Each row leaves out something that its call needs and compares three things: the returned value,
// the error code, which is the same for all rows, and the mark in the prompt. A mark belongs to
// the called function, not to the missing argument: both rows of ZKF_LexicalParseInit expect 3020.
TEST_F(Misuse, CallsWithoutWhatTheyWorkOnAreRefused) {
  ZKS_LEXENV env = {};
  ASSERT_TRUE(ZKF_LexicalParseInit(&env, &settings));
  // Takes the init that is refused for its missing settings, so that env stays as the good init
  // left it for the phrases parsed after the table.
  ZKS_LEXENV other = {};
  ZKS_LEXRESULT result = {};
  const std::string input = dir.Write("raw", "<REC>\n<body>=sea\n");
  ZKS_DatabaseDict database = {.dbId = 1};
  ZKS_RawRecordData record = {};
  ZKS_RawColumnData* value = nullptr;
  ZKS_DBColumn* columns = nullptr;
  uint32_t position = 0;
  std::string controlFile = input + ".control";
  // A working descriptor for the rows that lack something else, such as an output or a group name.
  // With a null one here, those rows could be refused for the wrong reason.
  ZKS_RAWDesc* const open = ZKF_OpenRawDesc(1, input.c_str(), nullptr, 0, kCharsetUTF8, 0, nullptr);
  ASSERT_NE(open, nullptr);
  // A block read without its file leaves nothing of the caller's last one in the record.
  ZKS_RawColumnData block = {.length = 4, .data = reinterpret_cast<char*>(&position)};
  // The calls return different types, so each row brings its outcome to one integer. A pointer is
  // first compared with nullptr: a refused reopen yields false, which matches a refusal of 0.
  const struct {
    const char* call;
    std::function<int64_t()> run;
    int64_t refusal;
    uint32_t mark;
  } refusals[] = {
      {"init without an environment", [&] { return ZKF_LexicalParseInit(nullptr, &settings); }, 0, 3020},
      {"init without settings", [&] { return ZKF_LexicalParseInit(&other, nullptr); }, 0, 3020},
      {"parse without an environment", [&] { return ZKF_LexicalParse(nullptr, &result, nullptr, nullptr); }, -1, 3021},
      {"phrase without an environment", [&] { return ZKF_LexicalPhrase(nullptr, "river", nullptr, &result); }, 0, 3022},
      {"phrase without a text", [&] { return ZKF_LexicalPhrase(&env, nullptr, nullptr, &result); }, 0, 3022},
      {"word break without an environment", [&] { return ZKF_LexicalWordBreak(nullptr, nullptr); }, 0, 3023},
      {"trace without its record", [&] { return ZKF_LexicalPointTrace(nullptr); }, 0, 3024},
      {"number without its place", [] { return ZKF_InputNumber("5", nullptr, 0, kNumberInt32, kCharsetUTF8); }, 0,
       2090},
      {"reopen without a descriptor", [&] { return ZKF_ReopenRawDesc(nullptr, nullptr, &database) != nullptr; }, 0,
       2100},
      // The descriptor goes, as after a reopen that fails.
      {"reopen without a database",
       [&] {
         // Opens a descriptor of its own because the call uses it up; passing the shared one would
         // take it from the later rows and from the close after the loop. A failed open yields 1
         // instead of 0, so the row fails rather than passing without having tried the reopen.
         ZKS_RAWDesc* const raw = ZKF_OpenRawDesc(1, input.c_str(), nullptr, 0, kCharsetUTF8, 0, nullptr);
         return raw == nullptr || ZKF_ReopenRawDesc(raw, nullptr, nullptr) != nullptr;
       },
       0, 2100},
      {"next data file without a descriptor", [] { return ZKF_GetRawNextDataFile(nullptr); }, -1, 2101},
      {"read without a descriptor", [&] { return ZKF_ReadRawRecordData(nullptr, &record); }, 0, 2102},
      {"skip without a descriptor", [] { return ZKF_SkipRawRecordData(nullptr, 1); }, 0, 2103},
      {"save without a descriptor", [] { return ZKF_SaveRawRecordData(nullptr, 0, 1, nullptr); }, 0, 2104},
      {"save without its output", [&] { return ZKF_SaveRawRecordData(open, 0, 1, nullptr); }, 0, 2104},
      {"group without a descriptor", [] { return ZKF_GetRawGroupCrypt(nullptr, "readers"); }, 0, 2105},
      {"group without its name", [&] { return ZKF_GetRawGroupCrypt(open, nullptr); }, 0, 2105},
      {"add control without a descriptor",
       [] {
         // The column is given, so the descriptor is the only thing the row lacks besides the null
         // third argument.
         const ZKS_ColumnDict column = {.columnId = 1};
         return ZKF_AddRawColumnCtrl(nullptr, &column, nullptr, 1);
       },
       0, 2106},
      {"find control without a descriptor", [&] { return ZKF_GetRawColumnCtrl(nullptr, 1, nullptr, &position); }, 0,
       2107},
      {"fix controls without a descriptor", [] { return ZKF_FixRawColumnCtrl(nullptr); }, 0, 2108},
      // The value is the call's from the start, so it is freed and its place emptied.
      {"add value without a descriptor",
       [&] {
         value = ZKF_AllocRawColumnData(4);
         return ZKF_AddRawColumnsData(nullptr, &value) + (value != nullptr);
       },
       0, 2109},
      {"take values without a descriptor",
       [&] { return ZKF_GetRawColumnData(nullptr, 1, 0, 0, &value) + (value != nullptr); }, 0, 2110},
      {"take all values without a descriptor",
       [&] { return ZKF_GetRawDBColumnData(nullptr, 0, &columns) + (columns != nullptr); }, 0, 2111},
      {"control file without a descriptor",
       [&] {
         // The size passed includes the terminating null: a path of 20 characters is given as 21.
         return ZKF_WriteRawControlFile(nullptr, controlFile.data(), static_cast<int>(controlFile.size() + 1), 0);
       },
       0, 2112},
      {"transport record without a record", [] { return ZKF_WriteTRANSRecord(nullptr, nullptr, 1); }, 0, 2113},
      {"transport column without a column", [] { return ZKF_WriteTRANSColumn(nullptr, nullptr, 0, 0, nullptr); }, 0,
       2114},
      {"transport header without a file",
       [] { return ZKF_ReadTRANSRecord(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, -1, 2115},
      {"transport block without a file",
       [&] { return ZKF_ReadTRANSColumn(nullptr, nullptr, &block, 0, nullptr) - (block.data != nullptr); }, -1, 2116},
      {"transport read without a descriptor", [] { return ZKF_ReadRecordTRANS(nullptr, 0); }, 0, 2117},
      {"transport source without a file", [] { return ZKF_GetSourceTRANS(nullptr, 0, nullptr, nullptr); }, 0, 2118},
  };
  // Rows run in table order and share the locals captured above, so a row that changes one of them
  // is seen by the rows after it.
  for (const auto& [call, run, refusal, mark] : refusals) {
    SCOPED_TRACE(call);
    // Without this, a call that failed to report anything could pass on the error left by the row
    // before.
    Z_ClearError();
    EXPECT_EQ(run(), refusal);
    EXPECT_EQ(Z_GetLastError(), kErrAccessCheck);
    // The prompt is compared as decimal text, so mark 2104 has to appear as exactly "2104".
    EXPECT_EQ(LastErrorPrompt(), std::to_string(mark));
  }
  // Closed only now because the rows for saving and for groups still pass it.
  ZKF_CloseRawDesc(open);

  // A phrase parsed without a result only says whether it can be parsed.
  EXPECT_EQ(ZKF_LexicalPhrase(&env, "river lake", nullptr, nullptr), 1);
  // The same environment has been through the refused calls, so this also shows that it still
  // parses. The two words of the phrase give the count of 2 checked next.
  ASSERT_EQ(ZKF_LexicalPhrase(&env, "river lake", nullptr, &result), 1);
  EXPECT_EQ(result.count, 2);
  ZKF_LexicalResultFree(&result, nullptr);
  ZKF_LexicalParseFree(&env);
}

// A date parsed without a place for it, a number checked without its text, and patterns that are not there, answer as
// far as they can.
TEST_F(Misuse, DatesAndPatternsWithoutTheirRecordsAnswerAsFarAsTheyCan) {
  // The field starts out pointing at the structure itself, merely to be non-null. Were it null
  // from the start, the row that looks for nothing compiled would pass even if the refused compile
  // never touched it.
  ZKS_Regex compiled = {.compiled = &compiled};
  // The order of rows matters: "which left nothing compiled" reads the field that the row before
  // it has just handed to ZKF_RegexCompile. Regex results are reduced to zero or non-zero, so the
  // table does not depend on a particular error code.
  const struct {
    const char* call;
    std::function<int()> run;
    int answer;
  } answers[] = {
      {"a date without its place", [] { return ZKF_ParseDate("2026-12-29", 0, kCharsetUTF8, 1, nullptr); }, 1},
      {"no date without its place", [] { return ZKF_ParseDate("2026-13-45", 0, kCharsetUTF8, 1, nullptr); }, 0},
      {"a number checked without its text", [] { return ZKF_ValidateNumber(nullptr, "1", "9", 9, kCharsetUTF8); }, -2},
      {"a compile without its record", [] { return ZKF_RegexCompile(nullptr, "a", 0) != 0; }, 1},
      {"a compile without a pattern", [&] { return ZKF_RegexCompile(&compiled, nullptr, 0) != 0; }, 1},
      {"which left nothing compiled", [&] { return compiled.compiled != nullptr; }, 0},
      {"a match without a pattern", [] { return ZKF_RegexExecute(nullptr, "a", 0, nullptr, 0) != 0; }, 1},
      {"no pattern needs UTF-8", [] { return ZKF_RegexExtended(nullptr, kCharsetUTF8); }, 0},
  };
  for (const auto& [call, run, answer] : answers) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run(), answer);
  }
  // There is no answer to compare here; the call only has to return.
  ZKF_RegexUTF8Rule(nullptr);
}

// Dates and numbers have no failure to report: packed, unpacked or printed without one of their places, they leave
// the other as it was.
TEST_F(Misuse, DatesAndNumbersWithoutAPlaceLeaveTheOtherAlone) {
  const ZKS_Date given = {2026, 12, 29, 10, 61, 0};
  // Distinct non-zero bytes, so that clearing the buffer or writing only part of it would show in
  // the comparison.
  const std::array<uint8_t, kPackedDateSize> sealed = {1, 2, 3, 4, 5, 6, 7};
  const ZKU_Number number = {.asInt32 = 7};
  ZKS_Date date = given;
  std::array<uint8_t, kPackedDateSize> packed = sealed;
  char text[kPrintedNumberSize] = "kept";
  // Each function is called twice, once without either place. The place that is given must come
  // through unchanged: here packed, in the next call date. All calls work on the same three
  // locals, which are compared once at the end.
  ZKF_ComposeDate(nullptr, packed.data());
  ZKF_ComposeDate(&date, nullptr);
  ZKF_DecomposeDate(nullptr, &date);
  ZKF_DecomposeDate(packed.data(), nullptr);
  ZKF_PrintDate(nullptr, &date, kCharsetUTF8, 8);
  ZKF_PrintDate(text, nullptr, kCharsetUTF8, 8);
  ZKF_PrintNumber(nullptr, &number, 0, kNumberInt32, kCharsetUTF8, 0);
  ZKF_PrintNumber(text, nullptr, 0, kNumberInt32, kCharsetUTF8, 0);
  // Compares the structure as a whole, so a change to any field is noticed.
  EXPECT_EQ(std::memcmp(&date, &given, sizeof date), 0);
  EXPECT_EQ(packed, sealed);
  EXPECT_STREQ(text, "kept");
}

// The records of "river", read through a fresh descriptor and object: what the engine gives after a misuse.
std::vector<uint32_t> RecordsOfRiver() {
  ZKS_INDEXDesc* const index = ZKF_OpenDBIndex(1, 1, nullptr, nullptr, 0);
  // An empty list cannot equal the expected {1, 2}, so a failed open shows up as a failed
  // comparison in the caller.
  if (!index) return {};
  // Room for four where two are expected, so a surplus record would appear in the list instead of
  // being cut off.
  std::vector<uint32_t> ids(4);
  // Stays at -1 when the word is not found. The resize below treats any negative count as 0 and
  // returns an empty list; a count of 2 trims the four places to the two ids.
  int32_t count = -1;
  if (ZKF_FindDBIndexFirst(index, "river", kFindExact, nullptr)) {
    IDXOBJECT* const object = ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr);
    count = ZKF_GetDBIndexRecords(object, ids.data(), static_cast<int32_t>(ids.size()));
    ZKF_FreeDBIndexObject(object);
  }
  ZKF_CloseDBIndex(index);
  ids.resize(std::max(count, 0));
  return ids;
}

// After each case the engine has to find and count the same records as before, through handles
// opened afresh. Checking inside the loop ties a failure to the handle named in the trace.
TEST_F(Misuse, HandlesGivenBackTwiceArePassedOverTheSecondTime) {
  const std::string input = dir.Write("raw", "<REC>\n<body>=sea\n");
  const struct {
    const char* handle;
    // Returns void because ASSERT_NE needs that. A failed assertion leaves only the lambda, and
    // the loop goes on to its checks.
    std::function<void()> giveBackTwice;
  } cases[] = {
      {"data descriptor",
       [] {
         ZKS_DATADesc* const data = ZKF_OpenDBData(nullptr, 1);
         ASSERT_NE(data, nullptr);
         ZKF_CloseDBData(data);
         ZKF_CloseDBData(data);
       }},
      {"search descriptor",
       [] {
         ZKS_INDEXDesc* const index = ZKF_OpenDBIndex(1, 1, nullptr, nullptr, 0);
         ASSERT_NE(index, nullptr);
         ZKF_CloseDBIndex(index);
         ZKF_CloseDBIndex(index);
       }},
      {"search descriptor of column 0",
       [] {
         // The result is not asserted: whatever the open returns for column 0, null included, is
         // closed twice.
         ZKS_INDEXDesc* const none = ZKF_OpenDBIndex(1, 0, nullptr, nullptr, 0);
         ZKF_CloseDBIndex(none);
         ZKF_CloseDBIndex(none);
       }},
      {"raw descriptor",
       [&] {
         ZKS_RAWDesc* const raw = ZKF_OpenRawDesc(1, input.c_str(), nullptr, 0, kCharsetUTF8, 0, nullptr);
         ASSERT_NE(raw, nullptr);
         ZKF_CloseRawDesc(raw);
         ZKF_CloseRawDesc(raw);
       }},
      // The first close frees the words added since the open; the second must not free them again.
      {"lexicon handle",
       [&] {
         // The lexicon has to be defined in the host before the open, which goes by the name taken
         // from that entry.
         Define(kStopWords).dict.dbType = kDBTypeStop;
         HZLEXIC const lexicon = ZKF_OpenLexicon(host.databases.at(kStopWords).dict.dbName, nullptr);
         ASSERT_NE(lexicon, nullptr);
         EXPECT_TRUE(ZKF_AddLexiconWord(lexicon, "lake"));
         ZKF_CloseLexicon(lexicon);
         ZKF_CloseLexicon(lexicon);
       }},
      // The thread keeps the first object that it frees; the second is put by, and freed once more.
      {"postings object",
       [] {
         ZKS_INDEXDesc* const index = ZKF_OpenDBIndex(1, 1, nullptr, nullptr, 0);
         ASSERT_NE(ZKF_FindDBIndexFirst(index, "river", kFindExact, nullptr), nullptr);
         IDXOBJECT* const kept = ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr);
         IDXOBJECT* const putBy = ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr);
         ZKF_FreeDBIndexObject(kept);
         ZKF_FreeDBIndexObject(putBy);
         ZKF_FreeDBIndexObject(putBy);
         // The first object is freed again only after the other has been freed twice, so a repeat
         // is tried both directly after the first free and with other frees in between.
         ZKF_FreeDBIndexObject(kept);
         ZKF_CloseDBIndex(index);
       }},
  };
  for (const auto& [handle, giveBackTwice] : cases) {
    SCOPED_TRACE(handle);
    giveBackTwice();
    EXPECT_EQ(RecordsOfRiver(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 2);
  }
}

// Descriptors opened and closed, and objects made and freed, by several threads at once: the objects that one thread
// frees serve the others.
TEST_F(Misuse, ThreadsOpeningAndClosingAtOnceFindTheirRecords) {
  constexpr int kThreads = 4, kRounds = 40;
  // A jthread joins when destroyed, so all threads have ended before the test body returns and the
  // fixture is taken down.
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([] {
      for (int round = 0; round < kRounds; ++round) {
        ZKS_INDEXDesc* const index = ZKF_OpenDBIndex(1, 1, nullptr, nullptr, 0);
        ASSERT_NE(ZKF_FindDBIndexFirst(index, "river", kFindExact, nullptr), nullptr);
        // Held while RecordsOfRiver opens a second descriptor and makes and frees an object of its
        // own. Each thread thus has two objects in use at once, up to eight across the four
        // threads, and a mix-up between them could show as a list other than {1, 2}.
        IDXOBJECT* const held = ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr);
        EXPECT_EQ(RecordsOfRiver(), (std::vector<uint32_t>{1, 2}));
        ZKF_FreeDBIndexObject(held);
        ZKF_CloseDBIndex(index);
      }
    });
  }
}

}  // namespace
}  // namespace qmv::test
