// From the values that a reader finds to those that a loader takes.

#include <zunkit/text.h>

#include "raw_test_support.h"

namespace qmv::test {
namespace {

using ColumnValues = RawTest;

// What becomes of a column that comes three times in one record depends on the column: CODE keeps
// the first value, TITLE the last, BODY the last two, IMAGE all three, and KEYS joins them into
// one. CHECK_TEXT_ITERATIVE overrides this for the text columns: TRUE refuses the repetition, and
// JOIN0 and JOIN2 join the values with no or two line breaks between them. A reference to a file
// cannot be joined, nor can values of different formats.
TEST_F(ColumnValues, RepeatedColumns) {
  const auto thrice = [](const std::string& tag) { return '<' + tag + ">=a\n<" + tag + ">=b\n<" + tag + ">=c\n"; };
  const std::string rule = "CHECK_TEXT_ITERATIVE = ";
  // Each case holds the control options, the input and the one record, or failure, that reading
  // must give.
  const std::array<std::string, 3> cases[] = {
      {"", thrice("CODE"), "CODE=a"},
      {"", thrice("KEYS"), "KEYS=a ;b ;c"},
      {"MULTI_VALUE_SEPARATER = //", thrice("KEYS"), "KEYS=a //b //c"},
      {"", thrice("IMAGE"), "IMAGE=a|IMAGE=b|IMAGE=c"},
      {"", thrice("TITLE"), "TITLE=c"},
      {"", thrice("BODY"), "BODY=b|BODY=c"},
      {rule + "TRUE", thrice("TITLE"), Failure(kErrRepeatedColumn)},
      {rule + "JOIN0", thrice("TITLE"), "TITLE=abc"},
      {rule + "join2", thrice("BODY"), "BODY=a\n\nb\n\nc"},
      {rule + "JOIN1", "<BODY>=@file\n<BODY>=b", Failure(kErrRepeatedColumn)},
      {rule + "JOIN1", "<BODY FMT=HTML>=a\n<BODY>=b", Failure(kErrMixedAttributes)},
      {"", "<CODE>= \n<TITLE>=\n a \n", "TITLE=\n a "},
      {"KEEP_TEXT_ACTUAL = NO", "<TITLE>=\n a \n\n<BODY FMT=text>=b", "TITLE= a|BODY=b"},
  };
  for (const auto& [options, data, record] : cases) EXPECT_EQ(ReadAll(Open(data, options)), Texts{record}) << data;
}

// The input is in Big5 throughout. Column names and plain values must come out in UTF-8, while a
// file reference and an HTML body keep their bytes, which is why those two are compared with
// `big5`.
TEST_F(ColumnValues, NamesAndValuesAreConvertedButReferencesAndHtmlAreNot) {
  database.AddColumn("标题", "PHRASE");
  database.AddColumn("題目", "PHRASE");
  const std::string big5 = InCharset("中", kCharsetBIG5);
  const std::string data =
      InCharset("<題目>=中\n<KEYS>=中\n<KEYS>=文\n<BODY>=中\n<BODY>=文\n<REC>\n<BODY>=@中\n<REC>\n<BODY FMT=HTML>=中",
                kCharsetBIG5);
  EXPECT_EQ(ReadAll(Open(data, "", kCharsetBIG5)),
            (Texts{"BODY=中|BODY=文|KEYS=中 ;文|題目=中", "BODY=@" + big5, "BODY[HTML]=" + big5}));
}

TEST_F(ColumnValues, AConvertedValueKeepsItsAttribute) {
  database.columns[kCode].dict.valueCheck = 1;
  // The letter has the same bytes in both character sets, so the foreign set serves just to send
  // the value through the conversion, where its attribute could get lost.
  const RawDescPtr raw = Open("<CODE>=a", "", kCharsetGB18030);
  ZKS_RawRecordData head;
  ZKS_RawColumnData* value = nullptr;
  ASSERT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head) && ZKF_GetRawColumnData(raw.get(), kCode, 0, 0, &value));
  EXPECT_EQ(RawValuePtr(value)->attribute, 1u);
}

TEST_F(ColumnValues, ValuesLeftBehindDoNotEnterTheNextRecord) {
  const RawDescPtr raw = Open("<BODY>=a\n<BODY>=b\n<KEYS>=k\n<REC>\n<CODE>=c");
  ZKS_RawRecordData head;
  ASSERT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head));
  // Columns are counted, not values: BODY with its two values and KEYS make 2. Taking BODY leaves
  // 1, and asking for the empty CODE and TITLE changes nothing. KEYS is left untaken on purpose,
  // and must not show up in the record after it.
  EXPECT_EQ(raw->filledCount, 2u);
  for (const uint32_t column : {kCode, kTitle, kBody}) (void)ZKF_GetRawColumnData(raw.get(), column, 0, 0, nullptr);
  EXPECT_EQ(raw->filledCount, 1u);
  EXPECT_EQ(ReadAll(raw), Texts{"CODE=c"});
}

TEST_F(ColumnValues, TheHostFillsEmptyColumnsThatAskForIt) {
  database.columns[kCode].dict.valueHook = 1;
  database.columns[kCode].builtValue = "none";
  database.columns[kKeys].dict.columnFlag = 1;
  const RawDescPtr raw = Open("<TITLE>=t\n<KEYS>=takes no input");
  ZKS_RawRecordData head;
  ZKS_DBColumn* columns = nullptr;
  ASSERT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head) && ZKF_GetRawDBColumnData(raw.get(), 1, &columns));
  // The owner holds the head of the list, so the loop below may move `columns` along without
  // losing what has to be freed.
  const DBColumnPtr owner(columns);
  std::vector<std::tuple<uint32_t, bool, uint32_t, std::string>> taken;
  for (; columns; columns = columns->next)
    taken.emplace_back(columns->columnId, columns->built, columns->length, columns->data);
  // The lengths count the closing NUL: 4 + 1 for "none" and 1 + 1 for "t". KEYS is absent although
  // the input has a value for it.
  EXPECT_EQ(taken, (decltype(taken){{kCode, true, 5, "none"}, {kTitle, false, 2, "t"}}));
}

// The first record must have been read before the call, as its columns become the sequence. From
// then on other tags are passed over: CODE gives no value, and NONE, otherwise an unknown tag,
// gives no error.
TEST_F(ColumnValues, FixingTakesTheFirstRecordAsTheSequence) {
  const RawDescPtr raw = Open("<TITLE>=a\n<REC>\n<CODE>=b\n<NONE>=c\n<TITLE>=d");
  ZKS_RawRecordData head;
  ASSERT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head));
  EXPECT_EQ(ZKF_FixRawColumnCtrl(raw.get()), 1u);
  EXPECT_EQ(ReadAll(raw), Texts{"TITLE=d"});
}

// A host that iterates the columns, knows TITLE also as 标题 or HEADLINE, and notes each name that it is asked for.
struct AliasingHost {
  static int OnColumn(uint32_t, uint32_t columnId, const char* name, int iterate, ZKS_ColumnDict* out,
                      ZKS_ColumnCache*) {
    // An iterating call gets the column after `columnId`, and an empty dictionary marks the end.
    // These calls return before the name is noted, so `asked` holds only the questions about a
    // name.
    if (iterate) {
      const auto next = database->columns.upper_bound(columnId);
      *out = next == database->columns.end() ? ZKS_ColumnDict{} : next->second.dict;
      return 1;
    }
    asked.emplace_back(name);
    for (const auto& [id, column] : database->columns) {
      // True just for the TITLE column when it is asked for under one of its other names. Asked
      // for as TITLE, it is found by the comparison below and keeps its own name.
      const bool isTitle = std::string_view(column.dict.columnName) == "TITLE" &&
                           (asked.back() == "标题" || ZSTRCMPI(name, "HEADLINE") == 0);
      if (!isTitle && ZSTRCMPI(name, column.dict.columnName) != 0) continue;
      *out = column.dict;
      // The answer may carry a name other than TITLE, which is how a test plays a host that has
      // renamed the column.
      if (isTitle) host::SetText(out->columnName, titleName);
      return 1;
    }
    Z_SetLastError(kErrNoSuchColumn, name);
    return 0;
  }

  // The hook is a plain function without a context argument, so its state is static and has to be
  // set anew for each case.
  static inline host::Database* database;
  static inline std::string titleName;
  static inline Texts asked;
};

TEST_F(ColumnValues, AutomaticMatchingAsksTheHostOnceForEachOtherName) {
  const std::string data = "<HEADLINE>=a\n<REC>\n<headline>=b\n<REC>\n<NONE>=c\n<REC>\n<CODE>=d";
  const struct {
    std::string options, data, titleName;
    uint32_t inputCharset;
    Texts records, asked;
  } cases[] = {
      {"", data, "TITLE", 0, {Failure(kErrUnknownTag), Failure(kErrUnknownTag), Failure(kErrUnknownTag), "CODE=d"}, {}},
      {"COLUMN_AUTO_MATCH = TRUE",
       data,
       "TITLE",
       0,
       {"TITLE=a", "TITLE=b", Failure(kErrUnknownTag), "CODE=d"},
       {"HEADLINE", "NONE"}},
      // A host that has renamed the column meanwhile: its name wins.
      {"COLUMN_AUTO_MATCH = TRUE",
       "<HEADLINE>=a\n<REC>\n<Heading>=b",
       "HEADING",
       0,
       {"HEADING=a", "HEADING=b"},
       {"HEADLINE"}},
      // The host is asked in its own character set, and its answer is taken back into the input's.
      {"COLUMN_AUTO_MATCH = TRUE",
       InCharset("<标题>=a\n<REC>\n<标题>=b", kCharsetGB18030),
       "TITLE",
       kCharsetGB18030,
       {"TITLE=a", "TITLE=b"},
       {"标题"}},
  };
  for (const auto& [options, input, titleName, inputCharset, records, asked] : cases) {
    AliasingHost::database = &database;
    AliasingHost::titleName = titleName;
    ZKF_SetColumnDictHook(AliasingHost::OnColumn);
    const RawDescPtr raw = Open(input, options, inputCharset);
    // Cleared after the opening, so that only questions asked while reading count. "headline" in
    // the second record finds the answer given for "HEADLINE", hence one question for both.
    AliasingHost::asked.clear();
    EXPECT_EQ(ReadAll(raw), records) << input;
    EXPECT_EQ(AliasingHost::asked, asked) << input;
  }
}

}  // namespace
}  // namespace qmv::test
