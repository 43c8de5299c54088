/*
 * Loads short texts, chiefly into a database of one column, and checks what becomes of the value:
 * its stored form, the keys it leaves in the index, or the code that refuses it. A test first
 * describes the column and then calls Loaded, which creates the database on first use and counts
 * the stored records. TermsOfLastRecord relies on that count to find the newest record. Tests that
 * call Load directly create the database themselves and must move `stored` on if they use it.
 */
#include <qmvkernel/editing.h>
#include <zunkit/fault.h>
#include <zunkit/provider.h>

#include "fixtures/engine.h"

namespace qmv::test {
namespace {

// A database of the one column "c".
struct ValuesTest : ::testing::Test, Engine {
  // The name has to be "c", the tag that Loaded writes. As the first column it has ID 1, under
  // which the helpers read it back.
  ZKS_ColumnDict& Column(const char* type, uint8_t width = 0) { return database.AddColumn("c", type, width); }

  // The value that the column has after loading `text`; "-" for none, or the code that refused it.
  std::string Loaded(const std::string& text, std::string_view control = "") {
    // Creation waits for the first load, so that a test can still set up the column; later calls
    // find the data file and keep the records.
    EXPECT_TRUE(dir.Has("ZUN_1.data") || Create());
    // Only a stored record moves `stored` on, since a refused one takes no ID. The new record is
    // therefore looked for at the next number.
    if (Load("<c>=" + text + "\n", control) == 1) return FetchRecord(1, ++stored).value_or(Fields{})[1];
    // "-" means that nothing was stored and nothing rejected, as with a reference to an empty
    // file.
    return report.failedCount ? std::to_string(RejectionCodes().at(0)) : "-";
  }

  std::string TermsOfLastRecord() const {
    std::string terms;
    // A term belongs to the newest record if its list ends in that ID: with `stored` 2, a: 1 2
    // counts and b: 1 does not.
    for (const auto& [term, records] : IndexedRecords(1, 1)) terms += records.back() == stored ? term + " " : "";
    return terms;
  }

  host::Database& database = Define();
  uint32_t stored = 0;
};

TEST_F(ValuesTest, CharItemsAreTrimmedCutExpandedAndKeptOnce) {
  Column("CHAR", 5).multiValue = 1;
  host.currentUser = "a long name";
  // The empty item and the second b go; B stays, as items of this column are compared with their
  // case.
  EXPECT_EQ(Loaded("b; a ;;b;B"), "b;a;B");
  // In UTF-8 these characters take three bytes, so a width of 5 holds one of them: two would need
  // 6. The text put in for $user is not cut.
  EXPECT_EQ(Loaded("中文字;$user"), "中;a long name");
  EXPECT_EQ(Loaded("a;b", "MULTI_VALUE_SEPARATER ="), "a;b");
  Z_SetClock(0x12345678);
  // The set clock shows as the first part of the code. Both items expand to the same text, and one
  // is kept.
  EXPECT_THAT(Loaded("$CODE;$CODE"), ::testing::MatchesRegex("012345678\\.00000004\\.[0-7][0-9A-F]{3}"));
  Z_SetClock(0);
  database.dict.dbType = 256;
  EXPECT_EQ(Loaded("a;b;"), "18057");
}

TEST_F(ValuesTest, TheSerialStepsOverTakenNumbersAndKeepsOtherItems) {
  ZKS_ColumnDict& column = Column("NUMBER", 9);
  column.multiValue = column.indexAtLoad = 1;
  EXPECT_EQ(Loaded("$CODE"), "1");
  EXPECT_EQ(Loaded("2;3"), "2;3");
  // 1, 2 and 3 are taken by now, the last two by explicit values, so the serial becomes 4. The
  // same input again is refused because of its 50, and the load after that gets 5: the refusal
  // used up no number.
  EXPECT_EQ(Loaded("50;$CODE"), "50;4");
  EXPECT_EQ(Loaded("50;$CODE"), "18075");
  EXPECT_EQ(Loaded("$CODE"), "5");
}

TEST_F(ValuesTest, TheHostChecksValuesAndSuppliesMissingOnes) {
  ZKS_ColumnDict& column = Column("DATE");
  column.valueCheck = column.valueHook = 1;
  database.columns[1].builtValue = "2001-02-03";
  // Refuses by the first character. The 70-1-1 below is refused, so the host sees it without a
  // century in front; 1970 would have passed.
  host.acceptValue = [](uint32_t, uint32_t, const char* value) { return value[0] != '7'; };
  EXPECT_EQ(Loaded("98-1-2", "DATE_CENTURY_DEFAULT = 19"), "1998.01.02");
  EXPECT_EQ(Loaded("2001-2-30"), "18039");
  EXPECT_EQ(Loaded("70-1-1"), std::to_string(host::kErrValueRefused));
}

TEST_F(ValuesTest, FiltersDeriveKeysFromTheNormalisedValue) {
  Column("CHAR", 20).valueCheck = 1;
  // Three patterns, one a line, with either kind of line end between them.
  database.columns[1].filters = "([a-z]+)-([0-9]+)\r\n([a-z]+).([0-9]+)\n[\\CH]+";
  EXPECT_EQ(Loaded("AB-12"), "AB-12");
  // The patterns match the lower-case form although AB-12 is stored as given. The groups are
  // joined to ab12, and a \1 on either side keeps the derived key apart from the plain one.
  EXPECT_EQ(TermsOfLastRecord(), "\001ab12\001 ab-12 ");
  EXPECT_EQ(Loaded("x中文"), "x中文");
  // The third pattern has no group, so its whole match is the key.
  EXPECT_EQ(TermsOfLastRecord(), "\001中文\001 x中文 ");
  database.columns[1].filters = "(";
  // A pattern that cannot be read fails the whole load with -1 instead of rejecting the record.
  EXPECT_EQ(Load("<c>=x\n"), -1);
  EXPECT_EQ(Z_GetLastError(), 18120);
}

TEST_F(ValuesTest, ADerivedKeyLeavesRoomForItsMarks) {
  Column("CHAR", 255).valueCheck = 1;
  database.columns[1].filters = "(.+)";
  const std::string value(255, 'k');
  EXPECT_EQ(Loaded(value), value);
  // The two marks count towards the 255 bytes of a key, which leaves 253 for the derived text.
  EXPECT_EQ(TermsOfLastRecord(), "\1" + value.substr(0, 253) + "\1 " + value + " ");
}

TEST_F(ValuesTest, ItemsOfAUniqueColumnAreComparedAsTheIndexSeesThem) {
  ZKS_ColumnDict& column = Column("CHAR", 255);
  column.multiValue = column.indexAtLoad = 1;
  // The index folds case, so the two items of this one record already collide.
  EXPECT_EQ(Loaded("x;X"), "18075");
  EXPECT_EQ(Loaded("x;y"), "x;y");
  // Under the index's view \x02Y is y, which the record before holds; the error file names it in
  // that form.
  EXPECT_EQ(Loaded("z;\x02Y"), "18075");
  EXPECT_THAT(ReadFile(report.errorFile), ::testing::EndsWith("c:y\n"));
  EXPECT_EQ(Loaded(std::string(255, 'K')), std::string(255, 'K'));
  EXPECT_EQ(Loaded(std::string(255, 'k')), "18075");
}

TEST_F(ValuesTest, ABinaryValueMayBeginWithAZeroByte) {
  using namespace std::string_literals;
  Column("BIT");
  ASSERT_TRUE(Create());
  // The suffix s keeps the zeros inside the literal, where a plain literal would end at the first
  // of them.
  const std::string input = std::string(16, '\0') + "\1\0\1\15\0\3\0\0\0c\0FORMAT=BIT\0\0@x"s;
  ASSERT_EQ(Load(input, "", {.formatName = "TRANSPORT"}), 1);
  // The zero byte comes through, and the @ behind it is not taken for a file reference.
  EXPECT_EQ(FetchRecord(1, 1), (Fields{{1, "\0@x"s}}));
}

TEST_F(ValuesTest, AMalformedDocumentIsLeftUnindexedOnlyWhenErrorsAreMasked) {
  Column("DOCUMENT");
  dir.Write("good.xml", "<a>fine</a>");
  dir.Write("bad.xml", "no markup");
  EXPECT_THAT(Loaded("@good.xml"), ::testing::EndsWith("<a>fine</a>"));
  EXPECT_EQ(TermsOfLastRecord(), "fine ");
  EXPECT_THAT(Loaded("@bad.xml", "MASK_OEMFILTER_ERROR = TRUE"), ::testing::EndsWith("no markup"));
  EXPECT_EQ(TermsOfLastRecord(), "");
  // The mark stands at record 2 although that record gave no terms.
  EXPECT_EQ(IndexMark(1, 1), 2u);
  EXPECT_EQ(Load("<c>=@bad.xml\n"), 0);
  EXPECT_EQ(report.failedCount, 1u);
}

TEST_F(ValuesTest, InPlaceAnEmptyValueClearsItsColumnAndABlankOneDoesNot) {
  Column("CHAR", 20);
  database.AddColumn("d", "CHAR", 20);
  ASSERT_TRUE(Create());
  ASSERT_EQ(Load("<c>=old\n<d>=other\n"), 1);
  // The blank goes first because it must find "old" still there; the empty text then removes it.
  // The length counts the ending zero, so even the empty value has length 1.
  for (std::string text : {" ", ""}) {
    uint32_t id = 1;
    ZKS_DBColumn value = {.columnId = 1, .length = static_cast<uint32_t>(text.size() + 1), .data = text.data()};
    ZKS_UpdateDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id, .columns = &value};
    ASSERT_EQ(ZKF_UpdateDBRecords(&request, &report, 1, 0), 1);
    EXPECT_EQ(FetchRecord(1, 1)->contains(1), !text.empty());
    EXPECT_EQ(IndexedRecords(1, 1).contains("old"), !text.empty());
  }
}

// Writes the text to be indexed into `target` and leaves the source alone: w.doc is stored as
// "office" and found under "filtered".
int FilterOffice(const char*, const char* source, const char* target, uint32_t) {
  const std::string document = ReadFile(source);
  if (document == "broken") return Fail(kErrFileTooLarge) - 1;
  WriteFile(target, "filtered");
  return 1;
}

TEST_F(ValuesTest, ReferencesNameTheDocumentThatIsStoredAndTheTextThatIsIndexed) {
  Column("DOCUMENT");
  host.AddFormat(9, "WORD", "doc");
  host.AddFormat(10, "IMAGE", "png");
  Z_SetFilterProvider([](const char* name, const char*) -> int { return name && std::string_view(name) == "WORD"; },
                      FilterOffice);
  for (const auto& [name, contents] : {std::pair("a.txt", "alpha"),
                                       {"b.txt", "beta"},
                                       {"empty.txt", ""},
                                       {"w.doc", "office"},
                                       {"bad.doc", "broken"},
                                       {"i.png", "pixels"},
                                       {"odd.xyz", "odd"},
                                       {"p.html", "<html><head></head><p>page</html>"}}) {
    dir.Write(name, contents);
  }
  // Before the bar stands the document to store, behind it the text to index: @i.png|b.txt stores
  // "pixels" and is found under beta. If the second file is empty, the first is indexed, as in
  // @a.txt|empty.txt. A name whose ending has no format, such as odd.xyz, needs one after the
  // caret.
  const struct {
    const char *reference, *value, *terms;
  } kCases[] = {
      {"@a.txt", "alpha", "alpha "},
      {" @ a.txt ^ alone ", "alpha", "alpha "},
      {"@odd.xyz^TEXT", "odd", "odd "},
      {"@p.html", "<html><head></head><p>page</html>", "page "},
      {"@w.doc", "office", "filtered "},
      {"@i.png", "pixels", ""},
      {"@nowhere.txt^LINK", "nowhere.txt", ""},
      {"@i.png|b.txt^\xFF\xFF^TEXT", "pixels", "beta "},
      {"@i.png^CLASS|b.txt^\xFF\xFF", "pixels", "beta "},
      {"@a.txt|empty.txt", "alpha", "alpha "},
      {"@", "-"},
      {"@empty.txt", "-"},
      {"@a.txt^BASE", "-"},
      {"@missing.txt", "17007"},
      {"@odd.xyz", "18022"},
      {"@bad.doc", "17027"},
      {"@a.txt^", "18044"},
      {"@a.txt^DUMB^LINK", "18048"},
      {"@a.txt|b.txt|a.txt", "18043"},
      {"@a.txt|", "18043"},
      {"@a.txt^CLASS|b.txt^LINK", "18043"},
      {"@http://base/^BASE|b.txt", "18043"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Loaded(c.reference), c.value) << c.reference;
    // Rows without terms have a null there, and the terms are then not looked at, since no record
    // was added.
    EXPECT_EQ(c.terms ? TermsOfLastRecord() : "", TextOrEmpty(c.terms)) << c.reference;
    // Neither a stored nor a refused document may leave a work file behind.
    std::vector<std::string> left = temporary.List();
    std::erase_if(left, [](const std::string& name) { return name.ends_with(".ERR"); });  // Each load's error file.
    EXPECT_THAT(left, ::testing::IsEmpty()) << c.reference;
  }
  EXPECT_EQ(Loaded("@bad.doc", "MASK_OEMFILTER_ERROR = TRUE"), "broken");
  EXPECT_THAT(Loaded("@http://base/^BASE|p.html"), ::testing::HasSubstr("<BASE HREF=\"http://base/\">"));
  // The provider is set for the process and not for this fixture, so it is taken out before other
  // tests run.
  Z_SetFilterProvider(nullptr, nullptr);
}

// Each value of a record, as its content or, for a link, its path.
std::vector<std::string> ValuesOfRecord(uint32_t id) {
  const DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
  const ZKS_DATACtrl control = {.skipAccessCheck = 1};
  EXPECT_TRUE(data && ZKF_SetDBDataParams(data.get(), &control, nullptr, 0, 0));
  // The result is used unchecked, so `id` must be that of a stored record.
  const ZKS_DATARecord* record = ZKF_GetDBDataRecord(data.get(), id);
  std::vector<std::string> values;
  // Generic because a column and its further values are of different types that share these
  // fields.
  const auto add = [&](const auto& value) {
    values.push_back(value.isFile && !value.isLink ? ReadFile(value.value) : std::string(value.value));
  };
  // The column itself carries the first value; the others hang from it as a chain, whose order is
  // kept.
  for (const ZKS_DATAColumn& column : std::span(record->columns, record->columnCount)) {
    add(column);
    for (const ZKS_DATAValue* further = column.further; further; further = further->next) add(*further);
  }
  return values;
}

TEST_F(ValuesTest, ABitReferenceIsAListOfFiles) {
  using ::testing::ElementsAre;
  Column("BIT").multiValue = 1;
  ASSERT_TRUE(Create());
  dir.Write("a", "A");
  dir.Write("b", "B");
  const struct {
    const char* reference;
    std::vector<std::string> values;  // Empty: the record is refused.
  } kCases[] = {
      {"@a;b", {"A", "B"}}, {"@ a ; ; b ", {"A", "B"}},
      {"@a;b^DUMB", {"A"}}, {"@a;elsewhere^LINK", {"A", "elsewhere"}},
      {"@a;missing", {}},   {"@a|b", {}},  // Only a DOCUMENT has pairs.
  };
  for (const auto& c : kCases) {
    const int32_t loaded = Load("<c>=" + std::string(c.reference) + "\n");
    if (c.values.empty()) {
      EXPECT_EQ(loaded, 0) << c.reference;
      EXPECT_THAT(RejectionCodes(), ElementsAre(17007)) << c.reference;
    } else {
      ASSERT_EQ(loaded, 1) << c.reference;
      EXPECT_EQ(ValuesOfRecord(++stored), c.values) << c.reference;
    }
  }
}

TEST_F(ValuesTest, AColumnOfOneValueKeepsTheFirstFileOfAList) {
  Column("BIT");
  ASSERT_TRUE(Create());
  dir.Write("a", "A");
  dir.Write("b", "B");
  ASSERT_EQ(Load("<c>=@a;b\n"), 1);
  EXPECT_EQ(ValuesOfRecord(1), std::vector<std::string>{"A"});
}

TEST(Weights, GoToTheRecordIndexAndToTheColumnImages) {
  Engine engine;
  host::Database& database = engine.Define();
  database.dict.weightColumn = database.AddColumn("body", "DOCUMENT").columnId;
  database.AddColumn("title", "PHRASE").weighted = 1;
  ASSERT_TRUE(engine.Create());
  // The lengths are mirrored: 2 words of body and 4 of title in record 1, 4 and 2 in record 2.
  ASSERT_EQ(engine.Load("<body>=a b\n<title>=c d e f\n<REC>\n<body>=a b c d\n<title>=e f\n"), 2);
  const DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
  const auto weights = [&](uint32_t id) {
    const ZKS_DATAWeight* pairs = ZKF_GetDBDataWeight(data.get(), id, 0);
    EXPECT_EQ(pairs[0].columnID, 2u);
    return std::pair(pairs[0].weight, pairs[1].weight);
  };
  const auto [longTitle, shortBody] = weights(1);
  EXPECT_NE(longTitle, shortBody);
  // The title of record 2 weighs what the body of record 1 did, both having two words. The weight
  // thus follows the length and not the column.
  EXPECT_EQ(weights(2), std::pair(shortBody, longTitle));
}

}  // namespace
}  // namespace qmv::test
