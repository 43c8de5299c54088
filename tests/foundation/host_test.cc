/*
 * Exercises the accessors through which the library asks its host program about formats, users,
 * databases, views, columns, values and dates. A host installs hooks; the accessors check the
 * arguments, call the hook, then adjust or reject its answer. Most tests run on a fixture with an
 * in-memory host and change its records, or swap in one lambda as a hook to watch the calls or to
 * misbehave. Such a lambda can capture nothing, so what it saw travels through variables at
 * namespace level, which the tests read and empty between steps. Hooks belong to the whole process
 * and outlast the call that installs them.
 */
#include "foundation/host.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/texts.h"
#include "foundation/errors.h"
#include "host/memory_host.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

// Gives 0 for a success instead of reading the last error, which may still hold the code of an
// earlier failure. The lookup is the argument, so it has run before the error is read.
int32_t ErrorOf(int result) { return result ? 0 : Z_GetLastError(); }

// Runs as the body of the death test and ends its process. The lookups in the table fail without a
// hook, while the calls after the table have a default answer.
void AskWithoutHooks() {
  ZKS_ColumnDict column = {};
  ZKS_FormatSuit suit;
  uint32_t megabytes;
  // The prompt names the hook and the call that installs it.
  const struct {
    std::function<int()> lookUp;
    int32_t code;
    // The column and view column lookups share code 18027, so the prompt alone tells which hook is
    // absent.
    const char* prompt;
  } lookups[] = {
      {[] { return ZKF_GetFormatDict(1, nullptr, nullptr, nullptr); }, 18022, "no format hook (ZKF_SetFormatDictHook)"},
      {[&] { return ZKF_GetFormatSuit(&suit); }, 18022, "no format hook (ZKF_SetFormatDictHook)"},
      {[] { return ZKF_GetGroupDict(1, nullptr, nullptr); }, 18023, "no group hook (ZKF_SetGroupDictHook)"},
      {[] { return ZKF_GetUserDict(0, "$USER", nullptr); }, 18024, "no user hook (ZKF_SetUserDictHook)"},
      {[] { return ZKF_GetDatabaseDict(1, nullptr, nullptr, nullptr); }, 18025,
       "no database hook (ZKF_SetDatabaseDictHook)"},
      {[] { return ZKF_GetViewDict(1, nullptr, nullptr, nullptr); }, 18026, "no view hook (ZKF_SetViewDictHook)"},
      {[&] { return ZKF_GetColumnDict(1, 1, nullptr, 0, &column, nullptr); }, 18027,
       "no column hook (ZKF_SetColumnDictHook)"},
      {[] { return ZKF_GetViewColumnDict(1, 1, nullptr, 0, nullptr, nullptr); }, 18027,
       "no view column hook (ZKF_SetViewColumnDictHook)"},
      {[&] { return ZKF_GetConfigMemsize(&megabytes); }, 18058, "no configuration hook (ZKF_SetConfigInfoHook)"},
  };
  for (const auto& [lookUp, code, prompt] : lookups) {
    EXPECT_EQ(ErrorOf(lookUp()), code) << prompt;
    EXPECT_EQ(LastErrorPrompt(), prompt);
  }

  // The text starts out non-null so that both outcomes show: the value check must leave the
  // pointer alone, and the attribute lookup must set it to null.
  char* text = column.typeName;
  // Both start at 1, so the check below proves that ZKF_CheckInterrupt writes zeros even when no
  // hook answers.
  int first = 1, second = 1;
  ZKS_Date date;
  EXPECT_TRUE(ZKF_CheckColumnValue(1, 1, &text, nullptr, nullptr) && text);
  EXPECT_TRUE(ZKF_GetColumnAttrib(1, 1, &text, nullptr) && !text);
  EXPECT_TRUE(ZKF_CheckAccessToken(1, 2, 3, 4, 5));
  EXPECT_EQ(ZKF_ResetColumnCache(nullptr, 1, 1, nullptr, 0), 0);
  EXPECT_FALSE(ZKF_CheckInterrupt(kInterruptFileWork, &first, &second) || first || second);
  EXPECT_TRUE(ZKF_ParseDate("2008", 0, kCharsetUTF8, 0, &date));
  // Failed expectations in the child do not reach the parent's result, so they are turned into the
  // exit code: 0 when all held, 1 otherwise.
  std::exit(testing::Test::HasFailure());
}

// Hooks cannot be removed, so this takes a new process.
TEST(HostDeathTest, EachMissingHookHasItsAnswer) {
  // In this style gtest starts the test program anew for the statement. A plain fork would inherit
  // the hooks that earlier tests have installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AskWithoutHooks(), testing::ExitedWithCode(0), "");
}

// Fixture with one database of two columns and one view of two columns. The host is declared
// before the references to its records, because members are initialised in order of declaration
// and both references come from calls on it.
struct Host : testing::Test {
  static constexpr uint32_t kBooks = 7, kPapers = 8, kLibrary = 3;

  Host() {
    books.AddColumn("TITLE", "phrase");
    books.AddColumn("PRICE", "NUMBER", 2);
    // The pair holds a base column for each database of the view, in the order papers, books. COST
    // has none in papers and column 2, PRICE, in books; ISSUED has column 1 in papers and none in
    // books.
    library.AddColumn("COST", "NUMBER", {0, 2}).viewValue = 5;
    library.AddColumn("ISSUED", "DATE", {1, 0});
  }

  host::MemoryHost host;
  host::Database& books = host.AddDatabase(kBooks, "books");
  // Papers belongs to the view but is not added to the host, so a lookup that leads there fails
  // with kErrNoSuchDatabase.
  host::View& library = host.AddView(kLibrary, "LIBRARY", {kPapers, kBooks});
  ZKS_ColumnDict column = {};
};

TEST_F(Host, AWildcardInANameNeverReachesTheHook) {
  // An accessor that takes two texts has a row for each, with the other text empty, so that a
  // check of the first cannot hide a missing check of the second.
  const std::function<int(const char*)> lookups[] = {
      [](const char* name) { return ZKF_GetFormatDict(host::kText, name, nullptr, nullptr); },
      [](const char* name) { return ZKF_GetFormatDict(host::kText, "", name, nullptr); },
      [](const char* name) { return ZKF_GetGroupDict(1, name, nullptr); },
      [](const char* name) { return ZKF_GetUserDict(1, name, nullptr); },
      [](const char* name) { return ZKF_GetDatabaseDict(kBooks, name, nullptr, nullptr); },
      [](const char* name) { return ZKF_GetDatabaseDict(kBooks, "", name, nullptr); },
      [](const char* name) { return ZKF_GetViewDict(kLibrary, name, nullptr, nullptr); },
      [](const char* name) { return ZKF_GetViewDict(kLibrary, "", name, nullptr); },
      [](const char* name) { return ZKF_GetColumnDict(kBooks, 1, name, 0, nullptr, nullptr); },
      [](const char* name) { return ZKF_GetColumnFormat(kBooks, 1, name, nullptr, nullptr); },
      [](const char* name) { return ZKF_GetViewColumnDict(kLibrary, 1, name, 0, nullptr, nullptr); },
  };
  // The group must exist, because every lookup is first made with an empty name and has to succeed
  // by its identifier.
  host.groups[1] = "staff";
  for (const auto& lookUp : lookups) {
    // The identifier alone finds the record, which shows that the failures below are due to the
    // name.
    EXPECT_TRUE(lookUp(""));
    for (const char* name : {"*", "a?b"}) {
      EXPECT_EQ(ErrorOf(lookUp(name)), kErrWildcardInName);
      EXPECT_EQ(LastErrorPrompt(), name);
    }
  }
}

TEST_F(Host, NeitherNullNorTheAccessorItselfReplacesAHook) {
  EXPECT_TRUE(ZKF_SetDatabaseDictHook(nullptr));
  // Installed as its own hook, the accessor would call itself without end. Both setters report
  // success although they change nothing, and the lookup after them still gets the host's answer.
  EXPECT_TRUE(ZKF_SetDatabaseDictHook(ZKF_GetDatabaseDict));
  EXPECT_TRUE(ZKF_GetDatabaseDict(0, "DB7", nullptr, nullptr));
}

TEST_F(Host, OnlyTheDatabaseLookupDerivesSignAndCharset) {
  books.dict.dbType = kDBTypeStop;
  // The sign and charset of the word parser differ from what the configuration lookup gives, so
  // the two sources can be told apart.
  books.dict.wordParse = {.sign = 5, .tunedSign = 5, .charset = kCharsetBIG5};
  host.systemLexicons = {kBooks};
  ZKS_DatabaseDict database;
  // Reads the database by reference, so it shows whatever the latest lookup has stored.
  const auto derived = [&] {
    return std::array<int, 3>{database.lexicalSign, static_cast<int>(database.charset), database.wordParse.tunedSign};
  };
  ASSERT_TRUE(ZKF_GetDatabaseDict(kBooks, nullptr, nullptr, &database));
  // The database lookup copies sign 5 and BIG5 from the word parse settings into the record's own
  // fields, and resets the tuned sign from 5 to -1.
  EXPECT_EQ(derived(), (std::array<int, 3>{5, kCharsetBIG5, -1}));
  ASSERT_TRUE(ZKF_GetConfigInfo(kDBTypeStop, UINT32_MAX, &database, nullptr));
  // The configuration lookup does not take them from the word parse settings: the sign is the
  // host's kLexicalSign and the charset UTF-8.
  EXPECT_EQ(derived(), (std::array<int, 3>{host::kLexicalSign, kCharsetUTF8, -1}));
}

TEST_F(Host, OnlyKeyColumnsAreIndexedAtLoadAndThenAlwaysIndexed) {
  // The mixed case of "Bit", "date" and "NUMBER" shows that type names are compared without regard
  // to case.
  for (const auto& [type, isKey] : {std::pair("phrase", false),
                                    {"DOCUMENT", false},
                                    {"Bit", false},
                                    {"date", true},
                                    {"NUMBER", true},
                                    {"CHAR", true}}) {
    ZKS_ColumnDict& defined = books.AddColumn(type, type);
    // Both flags are set, though they contradict each other, so each type must clear one: a key
    // column keeps indexAtLoad and loses noIndex, another column loses indexAtLoad and keeps
    // noIndex.
    defined.indexAtLoad = defined.noIndex = 1;
    ASSERT_TRUE(ZKF_GetColumnDict(kBooks, 0, type, 0, &column, nullptr));
    EXPECT_EQ(column.indexAtLoad != 0, isKey) << type;
    EXPECT_EQ(column.noIndex == 0, isKey) << type;
  }
}

TEST_F(Host, AnIndexWithoutADirectoryOfItsOwnLiesInTheDataDirectory) {
  host::SetText(books.dict.dataPath, "/data/books/");
  books.columns[1].dict.indexPath[0] = '\0';
  host::SetText(books.columns[2].dict.indexPath, "/indexes/");
  // Fetches the same column in one of two ways: directly by its identifier, or as the successor of
  // id - 1. Both must fill in the path.
  const auto indexPathOf = [&](uint32_t id, bool iterate = false) {
    EXPECT_TRUE(iterate ? ZKF_GetColumnDict(kBooks, id - 1, nullptr, 1, &column, nullptr)
                        : ZKF_GetColumnFormat(kBooks, id, nullptr, &column, nullptr));
    return std::string(column.indexPath);
  };
  EXPECT_EQ(indexPathOf(1), "/data/books/");
  EXPECT_EQ(indexPathOf(1, true), "/data/books/");
  EXPECT_EQ(indexPathOf(2), "/indexes/");
  // Even a column that is not indexed gets the data directory as its index path.
  books.columns[1].dict.noIndex = 1;
  EXPECT_EQ(indexPathOf(1), "/data/books/");

  books.columns[1].dict.noIndex = 0;
  // An empty index path is filled from the database record, so a failing database hook must make
  // the column lookup fail with the hook's own error.
  ZKF_SetDatabaseDictHook([](uint32_t, const char*, const char*, ZKS_DatabaseDict*) {
    Z_SetLastError(kErrNoSuchDatabase, "books");
    return 0;
  });
  EXPECT_EQ(ErrorOf(ZKF_GetColumnDict(kBooks, 0, nullptr, 1, &column, nullptr)), kErrNoSuchDatabase);
  // In an iteration, identifier 0 marks the end; UINT32_MAX marks a failure, so a caller can tell
  // the two apart.
  EXPECT_EQ(column.columnId, UINT32_MAX);
}

// The index paths that the database hook below saw, column by column.
std::string pathsSeenByTheHook;

// A host may count a database's columns by asking for them from its database hook. Such a lookup leaves an empty index
// path empty, for filling it would ask the hook again without end; the lookups made once the hook has answered fill
// the path in.
TEST_F(Host, ADatabaseHookMayAskForTheDatabasesColumns) {
  books.columns[1].dict.indexPath[0] = books.columns[2].dict.indexPath[0] = '\0';
  ZKF_SetDatabaseDictHook([](uint32_t id, const char*, const char*, ZKS_DatabaseDict* database) {
    *database = {.dbId = id};
    host::SetText(database->dataPath, "/data/books/");
    // The walk starts behind column 0 and passes the identifier just found to get the next one. No
    // counter is given, since loading it would call this hook again.
    for (ZKS_ColumnDict found = {};
         ZKF_GetColumnNext(id, found.columnId, nullptr, nullptr, &found, nullptr) && found.columnId != 0;) {
      ++database->columnCount;
      // The semicolon is added even for an empty path, so two columns without one show as ";;".
      pathsSeenByTheHook += std::string(found.indexPath) + ';';
    }
    return 1;
  });
  ZKS_DatabaseDict database = {};
  ASSERT_TRUE(ZKF_GetDatabaseDict(kBooks, nullptr, nullptr, &database));
  EXPECT_EQ(database.columnCount, 2);
  // Emptied here, so that the next check sees just the paths of the walk that follows.
  EXPECT_EQ(std::exchange(pathsSeenByTheHook, ""), ";;");
  // A negative counter asks the walk to load the number of columns first.
  int32_t counter = -1;
  ASSERT_TRUE(ZKF_GetColumnNext(kBooks, 0, nullptr, &counter, &column, nullptr));
  EXPECT_STREQ(column.indexPath, "/data/books/");
  // Two columns were counted and one has been delivered, which leaves 1.
  EXPECT_EQ(counter, 1);
  // The hook ran twice, for the count and for the data directory, and each run walked over two
  // columns with empty paths.
  EXPECT_EQ(pathsSeenByTheHook, ";;;;");
}

// What a counted walk over the columns, asked for inside the hook that gives their count, answered: its error, its mark
// and its counter.
std::tuple<int32_t, std::string, int32_t> countedInTheHook;

// Shared by the database and the view hook; the record and column types follow from the arguments.
// It returns 1 although the inner walk fails, so that the outer lookup goes on and the failure
// shows only in countedInTheHook.
template <typename Record, typename Column>
int WalkCounted(uint32_t id, Record* record,
                int (*next)(uint32_t, uint32_t, const char*, int32_t*, Column*, ZKS_ColumnCache*)) {
  *record = {};
  Column column = {};
  int32_t counter = -1;
  const int32_t error = ErrorOf(next(id, 0, nullptr, &counter, &column, nullptr));
  // The error was taken before this line, and the prompt belongs to the same failure, as no other
  // call comes between.
  countedInTheHook = {error, LastErrorPrompt(), counter};
  return 1;
}

// Its counter would be loaded by asking that hook again, and so on without end: the walk fails instead, and a hook
// walks without a counter.
TEST_F(Host, ACountedWalkInsideTheHookThatCountsItFails) {
  ZKF_SetDatabaseDictHook([](uint32_t id, const char*, const char*, ZKS_DatabaseDict* database) {
    return WalkCounted(id, database, ZKF_GetColumnNext);
  });
  ZKF_SetViewDictHook([](uint32_t id, const char*, const char*, ZKS_ViewDict* view) {
    return WalkCounted(id, view, ZKF_GetViewColumnNext);
  });
  ZKS_DatabaseDict database;
  ASSERT_TRUE(ZKF_GetDatabaseDict(kBooks, nullptr, nullptr, &database));
  // The counter is still -1: the walk was refused before anything was loaded. The prompt differs
  // between the database, 2080, and the view, 2081.
  EXPECT_EQ(countedInTheHook, std::tuple(kErrAccessCheck, "2080", -1));
  ZKS_ViewDict view;
  ASSERT_TRUE(ZKF_GetViewDict(kLibrary, nullptr, nullptr, &view));
  EXPECT_EQ(countedInTheHook, std::tuple(kErrAccessCheck, "2081", -1));
  // Outside the hook the walk counts through it, while the walk inside it fails again.
  int32_t counter = -1;
  // Cleared so that the expectation below cannot be met by what an earlier walk left behind.
  countedInTheHook = {};
  EXPECT_TRUE(ZKF_GetColumnNext(kBooks, 0, nullptr, &counter, &column, nullptr));
  EXPECT_EQ(countedInTheHook, std::tuple(kErrAccessCheck, "2080", -1));
}

TEST_F(Host, TheHookSeesWhetherThePrintFormatIsWanted) {
  // This hook claims success but writes nothing, so the record shows what the accessor put there
  // before the call: format code 0xFFFF when the print format is wanted, 0 when it is not.
  ZKF_SetColumnDictHook([](uint32_t, uint32_t, const char*, int, ZKS_ColumnDict*, ZKS_ColumnCache*) { return 1; });
  EXPECT_TRUE(ZKF_GetColumnFormat(kBooks, 1, nullptr, &column, nullptr) && column.formatCode == 0xFFFF);
  EXPECT_TRUE(ZKF_GetColumnDict(kBooks, 1, nullptr, 0, &column, nullptr) && column.formatCode == 0);
}

TEST_F(Host, ColumnIdentifiersEndAt1023) {
  // 1024 is the first identifier out of range. The limit is applied to the identifier in the
  // host's answer, not to the one asked for.
  books.columns[1].dict.columnId = library.columns[1].viewColumnId = 1024;
  EXPECT_EQ(ErrorOf(ZKF_GetColumnDict(kBooks, 0, nullptr, 1, &column, nullptr)), kErrColumnIDTooHigh);
  EXPECT_EQ(LastErrorPrompt(), "TITLE");
  EXPECT_TRUE(column.columnId == UINT32_MAX);
  // A failed lookup of a single column leaves identifier 0, unlike the failed iteration above,
  // which leaves UINT32_MAX.
  EXPECT_FALSE(ZKF_GetColumnFormat(kBooks, 1, nullptr, &column, nullptr) || column.columnId);
  uint32_t id = 0;
  // The identifier is passed by address and serves both ways: it names the view column to start
  // from and receives the result, here the failure mark.
  EXPECT_EQ(ErrorOf(ZKF_GetOnticColumnDict(kLibrary, &id, nullptr, 1, kBooks, &column, nullptr)),
            kErrViewColumnIDTooHigh);
  EXPECT_EQ(LastErrorPrompt(), "COST");
  EXPECT_EQ(id, UINT32_MAX);
  books.columns[1].dict.columnId = 1023;
  // Asked for column 1, the host answers with identifier 1023, which is the highest accepted.
  EXPECT_TRUE(ZKF_GetColumnDict(kBooks, 1, nullptr, 0, &column, nullptr));
}

// A host that copies the example names the column that it lacks, by name or else by identifier.
TEST_F(Host, AMissingColumnIsNamedInThePrompt) {
  ZKS_ViewColumnDict viewColumn;
  const std::pair<std::function<int()>, const char*> lookups[] = {
      {[&] { return ZKF_GetColumnDict(kBooks, 77, nullptr, 0, &column, nullptr); }, "column 77"},
      {[&] { return ZKF_GetColumnDict(kBooks, 0, "AUTHOR", 0, &column, nullptr); }, "AUTHOR"},
      {[&] { return ZKF_GetViewColumnDict(kLibrary, 9, nullptr, 0, &viewColumn, nullptr); }, "column 9"},
  };
  for (const auto& [lookUp, prompt] : lookups) {
    // All three failures share one code, so what is missing can be learnt from the prompt alone.
    EXPECT_EQ(ErrorOf(lookUp()), kErrNoSuchColumn) << prompt;
    EXPECT_EQ(LastErrorPrompt(), prompt);
  }
}

TEST_F(Host, IterationEndsEvenWhenTheHostsAnswersDoNot) {
  std::string visited;
  // Notes the first letter of each column, T for TITLE and P for PRICE. The limit of ten letters
  // makes an endless walk fail the test instead of hanging it.
  const auto visit = [&](const ZKS_ColumnDict& next) { return (visited += next.columnName[0]).size() < 10; };
  EXPECT_TRUE(ForEachColumn(kBooks, visit));
  EXPECT_EQ(std::exchange(visited, ""), "TP");
  books.columns[2].dict.columnId = 1;  // The column after 1 is now 1 again.
  EXPECT_TRUE(ForEachColumn(kBooks, visit));
  // The second column now calls itself 1, so asking for its successor finds it again. The walk
  // ends by count, one step beyond the two columns.
  EXPECT_EQ(visited, "TPP");

  library.columns[2].viewColumnId = 1;
  ZKS_ViewColumnDict next = {};
  // The counter bounds this walk: the identifier by itself would never become 0 here.
  int32_t counter = -1, steps = 0;
  while (ZKF_GetViewColumnNext(kLibrary, next.viewColumnId, nullptr, &counter, &next, nullptr) && next.viewColumnId) {
    ASSERT_LT(++steps, 10);
  }
  EXPECT_EQ(steps, 3);
}

TEST_F(Host, AViewColumnLeadsToItsBaseColumnOrToItsTypeAlone) {
  uint32_t id = 0;
  int32_t counter = -1;
  // Steps to the next view column, with identifier and counter carried over from call to call, and
  // puts the outcome into one line: identifier, type, name and view value.
  const auto next = [&] {
    EXPECT_TRUE(ZKF_GetOnticColumnNext(kLibrary, &id, nullptr, &counter, kBooks, &column, nullptr));
    return (testing::Message() << id << ' ' << column.typeName << ' ' << column.columnName << ' '
                               << uint32_t{column.viewValue})
        .GetString();
  };
  EXPECT_EQ(next(), "1 NUMBER PRICE 5");
  // ISSUED has no base column in books, so only its type is known; the empty name leaves two
  // blanks in a row.
  EXPECT_EQ(next(), "2 DATE  1");
  // At the end the identifier is 0 and type and name are empty, while the view value is 1.
  EXPECT_EQ(next(), "0   1");
  id = 2;
  EXPECT_EQ(ErrorOf(ZKF_GetOnticColumnDict(kLibrary, &id, nullptr, 0, kPapers, &column, nullptr)), kErrNoSuchDatabase);
  // The failure leaves the caller's identifier as it was and clears the view value.
  EXPECT_TRUE(id == 2 && column.viewValue == 0);
}

TEST_F(Host, TheValueHookSuppliesAValueButNeverReplacesOne) {
  books.columns[1].builtValue = "built";
  books.columns[1].filters = "a+";
  // A null value asks the hook to supply one; a value that is already there is only checked.
  char* value = nullptr;
  ASSERT_TRUE(ZKF_CheckColumnValue(kBooks, 1, &value, nullptr, nullptr));
  // Takes ownership of the supplied text. The plain pointer still refers to it and is passed in
  // again below, so the owner must live until the end of the test.
  const MemPtr<char> built(value);
  EXPECT_STREQ(value, "built");
  host.acceptValue = [](uint32_t, uint32_t, const char*) { return false; };
  EXPECT_EQ(ErrorOf(ZKF_CheckColumnValue(kBooks, 1, &value, nullptr, nullptr)), host::kErrValueRefused);
  ZKF_SetColumnValueHook([](uint32_t, uint32_t, char** text, ZKS_ValueCheckEnv*, ZKS_ColumnCache*) {
    // Tries to move the caller's pointer. The accessor must not let this through, as the caller
    // would then free an address that was never allocated.
    ++*text;
    return 1;
  });
  EXPECT_TRUE(ZKF_CheckColumnValue(kBooks, 1, &value, nullptr, nullptr));
  EXPECT_EQ(value, built.get());

  // A null target is accepted too, for a caller that wants no text back.
  EXPECT_TRUE(ZKF_GetColumnAttrib(kBooks, 1, nullptr, nullptr));
  ASSERT_TRUE(ZKF_GetColumnAttrib(kBooks, 1, &value, nullptr));
  // The caller owns this text as well; the temporary owner frees it once the comparison is done.
  EXPECT_STREQ(MemPtr<char>(value).get(), "a+");
}

TEST_F(Host, TheDateHookParsesRefusesOrDeclines) {
  // The product of result and year checks both at once. Answer 2 counts as success with the hook's
  // year, 1 * 1 = 1; -1 refuses, so the result 0 gives 0; 0 declines, and the library itself reads
  // the year, 1 * 2008.
  for (const auto& [answer, expected] : {std::pair(2, 1), {-1, 0}, {0, 2008}}) {
    host.parseDate = [result = answer](const char*, ZKS_Date* date) {
      date->year = 1;
      return result;
    };
    ZKS_Date date;
    EXPECT_EQ(ZKF_ParseDate("2008", 0, kCharsetUTF8, 0, &date) * date.year, expected);
  }
}

// What the last hook below was asked.
std::string asked;

// Each value is followed by a blank, also the last: {1, 1, 0} becomes "1 1 0 ". The 64-bit type
// holds negative numbers as well as UINT32_MAX.
std::string Words(std::initializer_list<int64_t> values) {
  std::string words;
  for (const int64_t value : values) words += std::to_string(value) + ' ';
  return words;
}

TEST_F(Host, PassedOnCallsGiveTheHookTheirArgumentsAndTakeItsAnswer) {
  ZKF_SetInterruptHook([](int level, int* first, int* second) {
    asked = Words({level, first != nullptr, second != nullptr});
    return 7;
  });
  int first = 5;
  EXPECT_EQ(ZKF_CheckInterrupt(kInterruptRecordWork, &first, nullptr), 7);
  EXPECT_EQ(std::exchange(asked, ""), "1 1 0 ");
  {
    // While the shield lives, the hook is not called: the answer is 0, the caller's 5 is
    // overwritten with 0, and nothing is recorded. It ends with the block.
    const InterruptShield shield;
    EXPECT_EQ(ZKF_CheckInterrupt(kInterruptFileWork, &first, nullptr), 0);
    EXPECT_TRUE(asked.empty() && first == 0);
  }

  ZKF_SetColumnCacheHook([](ZKS_ColumnCache*, uint32_t dbId, uint32_t columnId, const char* name, int option) {
    asked = Words({dbId, columnId, name[0], option});
    return -3;
  });
  // The hook's answer comes back unchanged, even a negative one.
  EXPECT_EQ(ZKF_ResetColumnCache(nullptr, 7, 2, "X", 4), -3);
  EXPECT_EQ(asked, Words({7, 2, 'X', 4}));
  ZKF_SetAccessTokenHook([](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    asked = Words({a, b, c, d, e});
    return 0;
  });
  EXPECT_EQ(ZKF_CheckAccessToken(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(asked, "1 2 3 4 5 ");

  ZKF_SetConfigInfoHook([](int lexiconType, uint32_t charset, ZKS_DatabaseDict* lexicon, ZKS_ConfigInfo* config) {
    asked = Words({lexiconType, charset, lexicon != nullptr});
    config->memorySize = 321;
    return 1;
  });
  uint32_t megabytes = 0;
  EXPECT_TRUE(ZKF_GetConfigMemsize(&megabytes));
  EXPECT_EQ(megabytes, 321u);
  // The memory size is asked for with lexicon type 0, charset UINT32_MAX and no lexicon record.
  EXPECT_EQ(std::exchange(asked, ""), Words({0, UINT32_MAX, 0}));
  EXPECT_TRUE(ZKF_GetConfigMemsize(nullptr));
  // Without a target there is nothing to fill, so the call succeeds and the hook is not asked.
  EXPECT_TRUE(asked.empty());
}

TEST_F(Host, TheFormatSuitIsRememberedAndItsGapsAreAskedForAgain) {
  ZKS_FormatSuit suit;
  // The host no longer knows XML, yet the suit still has it: the answer comes from what was
  // remembered.
  host.formats.erase(host::kXml);
  EXPECT_TRUE(ZKF_GetFormatSuit(&suit) && suit.xml.formatId == host::kXml);
  // Null leaves the hook in place but drops the remembered suit, so the next call has to ask the
  // host again.
  ZKF_SetFormatDictHook(nullptr);
  EXPECT_FALSE(ZKF_GetFormatSuit(&suit));
  // Fetching stops at the first gap: HTML is there, XML is missing, and the bit format behind it
  // was not asked for, although the host has it.
  EXPECT_TRUE(suit.html.formatId == host::kHtml && suit.xml.formatId == 0 && suit.bit.formatId == 0);
  host.AddFormat(9, "XML", "xml");
  // The next call completes the suit without another reset, as a gap is never taken for a final
  // answer.
  EXPECT_TRUE(ZKF_GetFormatSuit(&suit) && suit.xml.formatId == 9 && suit.bit.formatId == host::kBit);
}

TEST(HostThreads, NoneSeesAFormatHalfFetched) {
  ZKF_SetFormatDictHook([](uint16_t, const char* name, const char*, ZKS_FormatDict* format) {
    format->formatId = 1;
    // Yields between writing the identifier and the name, so a thread that reads a record too
    // early has a good chance of finding the name missing.
    std::this_thread::yield();
    host::SetText(format->formatName, name);
    return 1;
  });
  for (int round = 0; round < 50; ++round) {
    // Drops the remembered suit, so that the four threads of each round race to fetch it anew.
    ZKF_SetFormatDictHook(nullptr);
    // The threads join when the array is destroyed at the end of the round, hence before the next
    // reset.
    std::array<std::jthread, 4> threads;
    for (std::jthread& thread : threads) {
      thread = std::jthread([] {
        ZKS_FormatSuit suit;
        ASSERT_TRUE(ZKF_GetFormatSuit(&suit));
        EXPECT_EQ(std::string(suit.text.formatName) + suit.html.formatName + suit.xml.formatName + suit.bit.formatName,
                  "TEXTHTMLXMLBIT");
      });
    }
  }
}

}  // namespace
}  // namespace qmv::test
