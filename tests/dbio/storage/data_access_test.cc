// The data-file interface as a host uses it.

#include <zunkit/clock.h>

#include <numeric>
#include <random>

#include "fixtures/other_process.h"
#include "foundation/errors.h"
#include "record_test_support.h"
#include "storage/access/descriptor.h"
#include "storage/ids/link_map.h"

namespace qmv::test {
namespace {

using namespace std::string_literals;

enum : uint32_t { kDates = 1, kPrice, kTags, kBody, kBlob };

class DataAccess : public testing::Test {
 protected:
  void SetUp() override {
    db_.definition.AddColumn("dates", "DATE").multiValue = 1;
    db_.definition.AddColumn("price", "NUMBER", 102);
    db_.definition.AddColumn("tags", "CHAR").multiValue = 1;
    db_.definition.AddColumn("body", "DOCUMENT");
    db_.definition.AddColumn("blob", "BIT");
    db_.Create();
  }
  // PlacesTheRecencyWindow fixes the clock of the whole process; resetting it after each test
  // keeps that from reaching the next one.
  void TearDown() override { Z_SetClock(0); }

  DescriptorPtr OpenWith(const ZKS_DATACtrl& control, const Words& columns = {}) {
    DescriptorPtr desc = db_.OpenData();
    EXPECT_TRUE(Select(desc, &control, columns));
    return desc;
  }

  // The set belongs to the descriptor and is replaced by its next read, so pointers into it must
  // not be kept across calls. The const is cast away for the functions that change a set in place.
  // The result is null when the read fails.
  static ZKS_DATARecord* SetOf(const DescriptorPtr& desc, uint32_t id) {
    return const_cast<ZKS_DATARecord*>(ZKF_GetDBDataRecord(desc.get(), id));
  }

  RecordDatabase db_;
  // Each test adjusts its own copy of these rights and print options before it passes them to
  // OpenWith.
  ZKS_DATACtrl control_ = OpenControl();
};

TEST_F(DataAccess, PrintsStoredAndHostValuesAlike) {
  const std::string dates = DateKey({2020, 5, 10, 1, 2, 3}) + DateKey({1999, 12, 31, 23, 59, 58});
  db_.Append(RecordBuilder().Add(kDates, dates, 2).Add(kPrice, NumberKey("3.5", 102)).Add(kTags, "a\0bc\0"s, 2));
  EXPECT_EQ(db_.Read(1), (RecordContents{{kDates,
                                          {"2020.05.10 01:02:03\0"
                                           "1999.12.31 23:59:58\0"s}},
                                         {kPrice, {"3.50\0"s}},
                                         {kTags, {"a\0bc\0"s}}}));

  db_.definition.columns[kPrice].dict.formatCode = 0x100;
  // With no NUL in the field, the separator has to end by its length: 11 bars are expected between
  // two values, so the tags "a" and "bc" print as "a", 11 bars, "bc" and one final NUL.
  std::memset(control_.separator, '|', sizeof control_.separator);  // Without a NUL.
  const std::string bars(11, '|');
  const RecordContents joined = {{kDates, {"2020.05.10 01:02:03" + bars + "1999.12.31 23:59:58\0"s}},
                                 {kPrice, {"3.5\0"s}},
                                 {kTags, {"a" + bars + "bc\0"s}}};
  const DescriptorPtr desc = OpenWith(control_, {kTags, kPrice, kDates});
  EXPECT_EQ(Fetch(desc, 1), joined);
  EXPECT_EQ(ContentOf(*ZKF_GetDBDataColumn(desc.get(), 1, kPrice)), "3.5\0"s);
  // An existing record without the column answers with an entry whose columnID is 0. Null is kept
  // for a failed read, such as that of record 2, which does not exist.
  EXPECT_EQ(ZKF_GetDBDataColumn(desc.get(), 1, kBody)->columnID, 0U);
  EXPECT_FALSE(ZKF_GetDBDataColumn(desc.get(), 2, kPrice));
  EXPECT_EQ(TakeError(), 18005);

  // A filtered walk leaves the print formats alone, and the values to print may be the descriptor's own.
  const ZKS_DATAFlt filter{nullptr, nullptr, nullptr, nullptr, kPrice, "3.5", 0, 0, kFilterEqual};
  ASSERT_TRUE(ZKF_SetDBDataFilter(desc.get(), &filter));
  EXPECT_EQ(WalkIDs(desc), Words{1});
  // Selecting without a control makes the next read deliver stored values. ZKF_NewDBDataRecord
  // then prints them with the formats chosen before, either from the entries passed in or, given
  // none, from the descriptor's current set.
  ASSERT_TRUE(Select(desc, nullptr));
  EXPECT_EQ(ContentsOf(ZKF_NewDBDataRecord(desc.get(), SetOf(desc, 1)->columns, 3)), joined);
  EXPECT_EQ(ContentsOf(ZKF_NewDBDataRecord(desc.get(), nullptr, 0)), joined);
}

TEST_F(DataAccess, ARawReadFindsDeletedRecordsAndGivesOnlyTheirFirstDocument) {
  db_.Append(
      RecordBuilder().Add(kTags, "t").AddDocument(kBody, "one").AddDocument(kBody, "two").AddDocument(kBlob, "bits"));
  ASSERT_TRUE(db_.Delete({1}));
  const DescriptorPtr raw = db_.OpenData();
  // Without a control the read is raw: it finds the deleted record that the printing read below
  // refuses with 18005. The second document and the blob do not appear at all.
  ASSERT_TRUE(Select(raw, nullptr));
  // The preview length is -1 then, so of a column with several documents one byte of the first shows.
  EXPECT_EQ(Fetch(raw, 1), (RecordContents{{kTags, {"t"}}, {kBody, {"o\0"s}}}));
  EXPECT_EQ(db_.Read(1), Failure(18005));
}

// The record asks for level 10, group 5 and a password. Each refused row also shows the order:
// level 11 with a wrong group answers 18010 for the level, and level 4 with a wrong group and no
// password answers 18011 for the group. Only when both fit does the password decide, with 18012.
TEST_F(DataAccess, ChecksLevelGroupAndPasswordInThatOrder) {
  RecordBuilder record;
  record.head = {.securityCode = 10, .groupID = 5, .password = "12345678"};
  db_.Append(record.Add(kTags, "secret"));
  const RecordContents granted = {{kTags, {"secret"}}};
  // A descriptor without a control is not checked at all.
  EXPECT_EQ(Fetch(db_.OpenData(), 1), granted);
  // Levels 1 and 10 pass while 0 and 11 do not, so 0 is no level that opens everything. Passwords
  // one character shorter and one longer than the stored one must both fail, which rules out a
  // comparison of prefixes.
  for (const auto& [level, group, password, answer] : {std::tuple{10U, 5U, "12345678", granted},
                                                       {1, 5, "12345678", granted},
                                                       {0, 5, "12345678", Failure(18010)},
                                                       {11, 6, "", Failure(18010)},
                                                       {4, 6, "", Failure(18011)},
                                                       {4, 5, "1234567", Failure(18012)},
                                                       {4, 5, "123456789", Failure(18012)}}) {
    ZKS_DATACtrl control{0, level, group, "", ";", 0, 0};
    // Copies no NUL; the field was initialized from "" and is zero behind the copied characters.
    std::memcpy(control.password, password, std::strlen(password));
    EXPECT_EQ(Fetch(OpenWith(control), 1), answer) << level << ' ' << group << ' ' << password;
  }
}

TEST_F(DataAccess, PreviewsTextBetweenCharactersAndWithholdsTheRest) {
  const std::string text = "ab中文" + std::string(300, 'x');
  // In UTF-8 "ab" takes 2 bytes and each of the two characters 3. The first ends at byte 5, the
  // second would end at 8, past the 7 allowed, so the preview is the first 5 bytes and a NUL.
  control_.previewLength = 7;
  for (const uint16_t kind : {kStoredInline, kStoredInSideFile, kStoredInOwnFile}) {
    for (const uint32_t uncompressed : {0, 1}) {
      RecordBuilder record;
      record.AddDocument(kBody, text, kind)
          .AddDocument(kBody, "<p>", kind, host::kHtml)
          .AddDocument(kBlob, "bits", kind);
      record.head.uncompressed = uncompressed;
      const uint32_t id = db_.Append(record);
      const DescriptorPtr desc = OpenWith(control_);
      // Only plain text is previewed. The HTML document and the blob keep their entries, but with
      // empty values, and the set is marked as not whole. This must hold for each way of storing,
      // compressed or not.
      EXPECT_EQ(Fetch(desc, id), (RecordContents{{kBody, {"ab中\0"s, ""}}, {kBlob, {""}}}));
      EXPECT_FALSE(SetOf(desc, id)->columns[0].isWhole);
    }
  }
  // A negative length gives a single document whole, but still cuts when the column has several:
  // record 1 from the loop above shows the same preview as with 7.
  control_.previewLength = -7;
  const uint32_t single = db_.Append(RecordBuilder().AddDocument(kBody, text));
  EXPECT_EQ(Fetch(OpenWith(control_), single), (RecordContents{{kBody, {text}}}));
  EXPECT_EQ(Fetch(OpenWith(control_), 1)[kBody][0], "ab中\0"s);
}

TEST_F(DataAccess, CutsAPreviewBetweenTheCharactersOfTheDatabasesSet) {
  control_.previewLength = 5;
  // GB18030 takes 0x80 as a trail byte and has characters of four bytes; BIG5 has neither.
  for (const auto& [charset, text, preview] : {std::tuple{kCharsetGB18030, "ab\xD6\xD0\xCE\xC4"s, "ab\xD6\xD0"s},
                                               {kCharsetGB18030, "ab\x81\x30\x81\x30"s, "ab"s},
                                               {kCharsetGB18030, "abcd\x81\x80"s, "abcd"s},
                                               {kCharsetBIG5, "ab\xA4\x40\xA4\xA4"s, "ab\xA4\x40"s},
                                               {kCharsetBIG5, "ab\x81\x30\x81\x30"s, "ab\x81\x30\x81"s},
                                               {kCharsetBIG5, "abcd\x81\x80"s, "abcd\x81"s}}) {
    // The added "tail" makes each text longer than the preview, so that a cut is always due.
    const uint32_t id = db_.Append(RecordBuilder().AddDocument(kBody, text + "tail"));
    // Set after the record is stored and before the descriptor is opened: the cut follows the set
    // known at reading. With 5 bytes allowed, 81 30 81 30 behind "ab" is one character ending at
    // byte 6 in GB18030 and is dropped, while BIG5 takes single bytes and keeps three of them.
    db_.definition.dict.wordParse.charset = charset;
    EXPECT_EQ(Fetch(OpenWith(control_), id), (RecordContents{{kBody, {preview + '\0'}}})) << charset << ' ' << id;
  }
}

TEST_F(DataAccess, HandsOutBulkyAndForeignContentsAsTemporaryFiles) {
  // The bound for text is 0x40000 bytes, which still stay in memory; one byte more goes to a file.
  // HTML goes to a file even at 3 bytes.
  for (const auto& [length, format, asFile] :
       {std::tuple{0x40000, host::kText, 0U}, {0x40001, host::kText, 1U}, {3, host::kHtml, 1U}}) {
    RecordBuilder record;
    record.AddDocument(kBody, std::string(length, 'x'), kStoredInSideFile, format).head.uncompressed = 1;
    const uint32_t id = db_.Append(record);
    DescriptorPtr desc = db_.OpenPrinted();
    const ZKS_DATAColumn& entry = SetOf(desc, id)->columns[0];
    EXPECT_EQ(uint32_t{entry.isFile}, asFile);
    EXPECT_EQ(ContentOf(entry), std::string(length, 'x'));
    // Copied, because the entry is gone after the next read. For a value in memory the path is
    // empty, and the checks that the file has vanished hold trivially.
    const std::string path = asFile ? entry.value : "";
    // The next read takes the place of the set, and its file goes with it.
    const ZKS_DATARecord* again = SetOf(desc, id);
    ASSERT_TRUE(again);
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string pathAgain = asFile ? again->columns[0].value : "";
    desc.reset();
    EXPECT_FALSE(std::filesystem::exists(pathAgain));
  }
}

// One descriptor reads records in any order, whole or a column at a time, as a descriptor opened for each record
// reads it alone: each set takes the place of the one before, with room for more entries or fewer, and each text comes
// whole wherever it lies across the pages of the side file.
TEST_F(DataAccess, ReadsRecordsInAnyOrderAsEachReadsAlone) {
  constexpr uint32_t kRecords = 40, kLongest = 9000;
  // A fixed seed makes a failing order repeat itself.
  std::mt19937 random(7);
  std::vector<std::string> bodies;
  for (uint32_t id = 1; id <= kRecords; ++id) {
    // Lengths run from 1 to 9000, so no body is empty.
    std::string& body = bodies.emplace_back(1 + random() % kLongest, '\0');
    for (char& letter : body) letter = static_cast<char>('a' + random() % 26);
    RecordBuilder record;
    // A third of the records have a second column, so that sets of one and of two entries follow
    // each other in the shuffled order.
    if (id % 3 == 0) record.Add(kTags, WithNul("t" + std::to_string(id)));
    record.AddDocument(kBody, body, kStoredInSideFile).head.uncompressed = 1;
    ASSERT_EQ(db_.Append(record), id);
  }
  std::vector<uint32_t> order(kRecords);
  std::iota(order.begin(), order.end(), 1);
  std::ranges::shuffle(order, random);
  DescriptorPtr desc = db_.OpenPrinted();
  for (const uint32_t id : order) {
    // Read through a descriptor of its own, as the measure for what the shared one gives.
    const RecordContents alone = db_.Read(id);
    ASSERT_EQ(alone.at(kBody), std::vector{bodies[id - 1]}) << id;
    // The first set has room for the one column, and the next must find room for them all.
    const ZKS_DATAColumn* body = ZKF_GetDBDataColumn(desc.get(), id, kBody);
    ASSERT_TRUE(body) << id;
    EXPECT_EQ(ContentOf(*body), bodies[id - 1]) << id;
    EXPECT_EQ(Fetch(desc, id), alone) << id;
  }
}

// One descriptor reads records whose texts lie in the side file and in the image after sets that held others (which
// the address checker watches).
TEST(DataAccessToTexts, ReadsEachRecordWholeWhateverTheSetBeforeHeld) { ReadTextsWholeAfterSetsOfOtherSizes(); }

// A reader that jumps among the record index's entries, and steps down and up from where it landed, finds each record
// wherever its entry lies, across the ends of the file's pages too, and none past the last.
TEST_F(DataAccess, FindsEachRecordWhereverItsIndexEntryLies) {
  constexpr uint32_t kRecords = 900;  // Their entries fill some pages of the file.
  {
    // All records go through one store, which is flushed before the descriptor is opened, so that
    // the reader finds them in the files.
    const DBStorePtr store = db_.OpenStore();
    for (uint32_t id = 1; id <= kRecords; ++id) {
      ASSERT_EQ(AppendRecord(*store, RecordBuilder().Add(kTags, WithNul("t" + std::to_string(id))).head, 0), id);
    }
    ASSERT_TRUE(FlushDBStore(*store));
  }
  std::vector<uint32_t> jumps(kRecords);
  std::iota(jumps.begin(), jumps.end(), 1);
  std::ranges::shuffle(jumps, std::mt19937(5));
  const DescriptorPtr desc = db_.OpenPrinted();
  for (const uint32_t jump : jumps) {
    // Steps around the jump run over both ends: a jump to 1 also asks for 0, and one to 900 for
    // 901 and 902. Those must fail with 18005 without spoiling the reads that follow.
    for (const uint32_t id : {jump, jump - 1, jump + 1, jump + 2}) {
      const RecordContents expected =
          id == 0 || id > kRecords ? Failure(18005) : RecordContents{{kTags, {WithNul("t" + std::to_string(id))}}};
      EXPECT_EQ(Fetch(desc, id), expected) << id;
    }
  }
}

// A text file whose first chunk head is overwritten and whose end is cut away fails the reads of the texts that it
// lost, with the chunk's error, and gives the others whole.
TEST_F(DataAccess, ReadsWhatADamagedTextFileStillHoldsAndFailsTheRest) {
  constexpr uint32_t kRecords = 12;
  constexpr size_t kFirstChunk = 40;  // Behind the file's header.
  // Record n has 500 * n bytes of one letter of its own, so a text mixed from two records would
  // show. Stored uncompressed, the twelve take at least 39000 bytes.
  const auto body = [](uint32_t id) { return std::string(500 * id, static_cast<char>('a' + id)); };
  for (uint32_t id = 1; id <= kRecords; ++id) {
    RecordBuilder record;
    record.AddDocument(kBody, body(id), kStoredInSideFile).head.uncompressed = 1;
    ASSERT_EQ(db_.Append(record), id);
  }
  const std::string path = db_.dir.PathOf("ZUN_7.text");
  std::string bytes = ReadFile(path);
  bytes.replace(kFirstChunk, 8, 8, '\xFF');
  // Half of the file keeps the early texts and loses the last, before which 33000 bytes of other
  // texts lie. Where exactly the cut falls is left open: records in between may be whole or fail,
  // but not come out altered.
  bytes.resize(bytes.size() / 2);
  WriteFile(path, bytes);

  const DescriptorPtr desc = db_.OpenPrinted();
  std::vector<bool> whole;
  for (uint32_t id = 1; id <= kRecords; ++id) {
    const RecordContents contents = Fetch(desc, id);
    whole.push_back(contents == RecordContents{{kBody, {body(id)}}});
    if (!whole.back()) {
      EXPECT_TRUE(contents == Failure(18006) || contents == Failure(18116)) << id;
    }
  }
  // Record 1 lost its chunk head and record 12 its bytes. Record 2 is whole although the chunk
  // before it is damaged, so a text is reached without walking over its predecessors.
  EXPECT_FALSE(whole.front());
  EXPECT_TRUE(whole[1]);
  EXPECT_FALSE(whole.back());
}

TEST_F(DataAccess, RefusesAnImageBeyondTheConfiguredMemory) {
  RecordBuilder record;
  record.AddDocument(kBody, std::string(1310720, 'x')).head.uncompressed = 1;
  db_.Append(record);
  db_.host.config.memorySize = 0;
  EXPECT_EQ(db_.Read(1), Failure(18073));
  db_.host.config.memorySize = 640;
  // The bound is worked out when the descriptor is opened: 640 * 20480 = 13107200 bytes, ten times
  // the text above.
  EXPECT_EQ(uint32_t{db_.OpenData()->maxImageLength}, 13107200U);
}

TEST_F(DataAccess, FollowsAnUpdateToTheCurrentVersion) {
  for (const char* tag : {"old", "lone", "new"}) db_.Append(RecordBuilder().Add(kTags, tag));
  // The map is a temporary and closes at the end of this statement, which writes the link before
  // the reads below.
  ASSERT_TRUE(LinkRecordIDs(*OpenIDLinkMap(db_.dir.path(), db_.kID, false), 1, 3));
  ASSERT_TRUE(db_.Delete({1, 2}));
  EXPECT_EQ(db_.Read(1), Failure(18005));
  control_.followUpdates = 1;
  const DescriptorPtr desc = OpenWith(control_);
  EXPECT_EQ(Fetch(desc, 1), (RecordContents{{kTags, {"new"}}}));
  // The set names the record that was read, 3, not the one asked for. Record 2 is deleted too but
  // has no link, so following updates does not help it.
  EXPECT_TRUE(SetOf(desc, 1)->isNewerVersion && SetOf(desc, 1)->recordID == 3);
  EXPECT_EQ(Fetch(desc, 2), Failure(18005));
  EXPECT_EQ(ZKF_HasDBDataDeleted(desc.get(), 0), 1U);
}

TEST_F(DataAccess, ListsLiveIdentifiersWithAndWithoutTheFilterFile) {
  for (int i = 0; i < 10; ++i) db_.Append(RecordBuilder());
  ASSERT_TRUE(db_.Remove({4, 5}));
  for (int pass = 0; pass < 2; ++pass) {
    const DescriptorPtr desc = db_.OpenData();
    ZKF_PreviewDBData(desc.get());
    Words words(16);
    uint32_t covered = 0;
    words.resize(ZKF_CompressDBDataIDs(desc.get(), words.data(), 16, 0, &covered));
    // A run is written as first, 0, last: 1 to 3 and 6 to 10, which are 3 + 5 = 8 identifiers. The
    // 0 can mark a run because no record has that identifier.
    EXPECT_EQ(words, (Words{1, 0, 3, 6, 0, 10}));
    EXPECT_EQ(covered, 8U);
    EXPECT_EQ(ZKF_CompressDBDataIDs(desc.get(), words.data(), 6, UINT32_MAX, nullptr), 0U);
    EXPECT_EQ(ZKF_HasDBDataDeleted(desc.get(), 1), 2U);
    // After 1 come 2, 3 and 6; skipping two gives 6. Between 3 and 5 there are only removed
    // records, and after 8 the skip uses up 9 and 10, so both answer 0. The highest value must not
    // wrap round to the first record.
    for (const auto& [after, skip, upper, next] :
         {std::array{1U, 2U, 99U, 6U}, {3, 0, 5, 0}, {8, 2, 99, 0}, {UINT32_MAX, 0, UINT32_MAX, 0}}) {
      int done = 0;
      EXPECT_EQ(ZKF_GetDBDataNextID(desc.get(), after, skip, upper, &done), next);
      EXPECT_TRUE(done);
    }
    // The second pass has to give the same answers without this file. Removing it again at the end
    // of that pass does no harm when it is absent.
    std::filesystem::remove(db_.dir.PathOf("ZUN_7.IDX.FLT"));
  }
}

TEST_F(DataAccess, PlacesTheRecencyWindow) {
  const S_LocalTime now{2021, 1, 20, 12, 0, 0};
  Z_SetClock(z_mktime(&now));
  db_.Append(RecordBuilder().Add(kDates, DateKey({2021, 1, 15, -1, -1, -1})));
  const DescriptorPtr desc = db_.OpenData();
  const auto window = [&](uint32_t column, uint32_t base, ZKS_Date date) {
    // A level's room is its count less the counts of the levels below and less the base, and the
    // first level with room left is taken. Base 10 uses up 10 at level 0 and 20 - 10 at level 1,
    // so level 2 is next with 300 - 30 - 10 = 260.
    const uint32_t counts[] = {10, 20, 300, 4000, 50000};
    ZKF_FocusDBDataTime(desc.get(), counts, column, base, reinterpret_cast<uint8_t*>(DateKey(date).data()));
    return Words{desc->focusLevel, desc->focusCounts[0], desc->focusCounts[1], desc->focusHighestID};
  };
  EXPECT_EQ(window(0, 5, {2021, 1, 20, 0, 0, 0}), (Words{0, 5, 20, 1}));
  EXPECT_EQ(window(0, 10, {2021, 1, 20, 0, 0, 0}), (Words{2, 260, 4000, 1}));
  // Exactly 24 hours before the fixed clock is still level 1; one second more is level 2. Past the
  // last level no bound is left, and both counts are UINT32_MAX.
  EXPECT_EQ(window(0, 1, {2021, 1, 19, 12, 0, 0}), (Words{1, 9, 300, 1}));
  EXPECT_EQ(window(0, 1, {2021, 1, 19, 11, 59, 59}), (Words{2, 269, 4000, 1}));
  EXPECT_EQ(window(0, 1, {2020, 6, 1, 0, 0, 0}), (Words{4, 45669, UINT32_MAX, 1}));
  EXPECT_EQ(window(0, 1, {2019, 1, 1, 0, 0, 0}), (Words{5, UINT32_MAX, UINT32_MAX, 1}));
  // Here the date comes from record 1, five days old, which gives level 2. The 7 is not
  // subtracted: 300 - 30 = 270.
  EXPECT_EQ(window(kDates, 7, {}), (Words{2, 270, 4000, 1}));
}

TEST_F(DataAccess, AnswersWithoutADescriptor) {
  EXPECT_FALSE(ZKF_GetDBDataRecord(nullptr, 1));
  // The prompt tells the two failing calls apart; reading it does not clear the error, which
  // TakeError does at the end.
  EXPECT_EQ(ErrorPrompt(), "2053");
  EXPECT_FALSE(ZKF_NewDBDataRecord(nullptr, nullptr, 0));
  EXPECT_EQ(ErrorPrompt(), "2052");
  EXPECT_EQ(TakeError(), 17496);
  EXPECT_FALSE(ZKF_OpenDBData(nullptr, db_.kID + 1));
}

TEST_F(DataAccess, MovesContentsBetweenMemoryAndFiles) {
  db_.Append(RecordBuilder().Add(kTags, "tag").AddDocument(kBody, "owned", kStoredInOwnFile));
  DescriptorPtr desc = db_.OpenPrinted();
  ZKS_DATARecord* set = SetOf(desc, 1);
  const RecordContents contents = ContentsOf(set);
  for (const int32_t index : {0, 1}) {
    const ZKS_DATAColumn& entry = set->columns[index];
    ASSERT_TRUE(ZKF_RefileDBDataRecord(set, index, nullptr, 0));
    // Takes the first suffix of the list without the blank before it. The file is a temporary one
    // of the set, as keepFile is 0, so uploading the value into memory removes it.
    ASSERT_TRUE(ZKF_RefileDBDataRecord(set, index, " doc;rtf", 0));
    const std::string path = entry.value;
    EXPECT_TRUE(entry.isFile && !entry.keepFile && path.ends_with(".doc"));
    EXPECT_EQ(ContentsOf(set), contents);
    ASSERT_TRUE(ZKF_UploadDBDataRecord(set, index));
    EXPECT_FALSE(entry.isFile || std::filesystem::exists(path));
  }
  // The set has entries 0 and 1; an index outside them succeeds and changes nothing.
  EXPECT_TRUE(ZKF_UploadDBDataRecord(set, -1) && ZKF_RefileDBDataRecord(set, 2, nullptr, 0));
  EXPECT_EQ(ContentsOf(set), contents);
  desc.reset();
  // Releasing the set must not take the database's own file of the document along with the
  // temporary copies.
  EXPECT_EQ(db_.OwnedFiles().size(), 1U);
}

TEST_F(DataAccess, LeavesAnEmptyFileAsItIsWhateverFailedBefore) {
  const RecordSetPtr set(AllocDataRecordSet(nullptr, 1));
  ZKS_DATAColumn& entry = AddSetEntry(*set, kBody, "DOCUMENT");
  ASSERT_TRUE(SetEntryText(entry, db_.dir.Write("empty", "")));
  entry.isFile = entry.keepFile = 1;
  // An old error is planted because an empty file yields no bytes: code that told a failed read
  // from an empty one by the last error alone would report failure here.
  Z_SetLastError(18005, nullptr);
  EXPECT_TRUE(ZKF_UploadDBDataRecord(set.get(), 0));
  EXPECT_TRUE(entry.isFile && std::string_view(entry.value).ends_with("empty"));
}

// A read of another process's record files may meet what a change gave up once the change has been committed and its
// marks have gone; the commit is followed as a change under way would be, while damage where nothing has changed is the
// files' own.
TEST_F(DataAccess, AReadThatMetDamageFollowsACommitOfAnotherProcessMadeSinceTheStoreWasRead) {
  ASSERT_NE(db_.Append(RecordBuilder().Add(kTags, "a")), 0U);
  const DescriptorPtr desc = OpenWith(OpenControl());
  DataDescriptor& inside = Inside(desc.get());
  Z_SetLastError(kErrDamagedChunk, "");
  EXPECT_FALSE(FollowChangeBehindDamage(inside));
  // The append runs in another process so that the store held by this descriptor stays as it was
  // read. The error is planted again before each call, as the first call may have changed it.
  ASSERT_TRUE(InAnotherProcess([&] { return db_.Append(RecordBuilder().Add(kTags, "b")) != 0; }));
  Z_SetLastError(kErrDamagedChunk, "");
  ASSERT_TRUE(FollowChangeBehindDamage(inside));
  EXPECT_EQ(inside.store->index.highestID, 2U);
}

TEST_F(DataAccess, TakesTheLinkBehindANullValueAndFetchesIt) {
  const std::string url = WithNul("file://" + db_.dir.Write("linked", "far away"));
  db_.Append(RecordBuilder().AddDocument(kBody, "-", kStoredAsNull).AddDocument(kBody, url, kStoredAsLink));
  const DescriptorPtr desc = db_.OpenPrinted();
  for (const bool upload : {true, false}) {
    // Read anew in each pass, because refiling changes the set in place and the null entry must be
    // there again.
    ZKS_DATARecord* set = SetOf(desc, 1);
    // With the last argument 1 the null entry gives way to the link behind it, whose address is
    // not fetched yet. The upload, or a refiling with 0, then replaces the address by the
    // contents.
    ASSERT_TRUE(ZKF_RefileDBDataRecord(set, 0, nullptr, 1));
    EXPECT_EQ(ContentsOf(set), (RecordContents{{kBody, {url}}}));
    ASSERT_TRUE(upload ? ZKF_UploadDBDataRecord(set, 0) : ZKF_RefileDBDataRecord(set, 0, "htm", 0));
    EXPECT_EQ(ContentsOf(set), (RecordContents{{kBody, {"far away"}}}));
  }
}

// The fetched copy already bears a wanted suffix: the value becomes that copy, which must outlive the refiling.
TEST_F(DataAccess, RefilesALinkIntoTheCopyItWasFetchedTo) {
  const std::string url = WithNul("file://" + db_.dir.Write("linked.htm", "far away"));
  db_.Append(RecordBuilder().AddDocument(kBody, url, kStoredAsLink));
  const DescriptorPtr desc = db_.OpenPrinted();
  ZKS_DATARecord* set = SetOf(desc, 1);
  ASSERT_TRUE(ZKF_RefileDBDataRecord(set, 0, "htm", 0)) << ErrorPrompt();
  EXPECT_TRUE(set->columns[0].isFile && std::string_view(set->columns[0].value).ends_with(".htm"));
  EXPECT_EQ(ContentsOf(set), (RecordContents{{kBody, {"far away"}}}));
}

TEST_F(DataAccess, PutsATextInFrontOfAValue) {
  db_.Append(RecordBuilder().AddDocument(kBody, "<p>", kStoredInline, host::kHtml));
  const DescriptorPtr desc = db_.OpenPrinted();
  const auto refer = [&](const std::string& text) {
    ZKS_DATARecord* set = SetOf(desc, 1);
    // The block is handed over with the call and not freed here. copy() adds no NUL, so the block
    // ends with the text's last byte.
    auto* block = static_cast<char*>(Z_MemAlloc(text.size(), 0));
    text.copy(block, text.size());
    EXPECT_TRUE(ZKF_ReferDBDataRecord(set, 0, host::kText, block, text.size(), kCharsetUTF8));
    return std::pair(ContentsOf(set)[kBody], set->columns[0].isWhole != 0);
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(refer("ab\0"s), std::pair(Texts{"ab\0"s, "<p>"}, true));
  EXPECT_EQ(refer("a中b"), std::pair(Texts{"a中\0"s, "<p>"}, true));
  // The closing NUL takes the place of the last byte. Of these 7 bytes that one belongs to the
  // second wide character, which goes entirely, and the set is no longer whole.
  EXPECT_EQ(refer("a中文"), std::pair(Texts{"a中\0"s, "<p>"}, false));
  // An empty text adds no entry.
  EXPECT_EQ(refer(""), std::pair(Texts{"<p>"}, true));
}

}  // namespace
}  // namespace qmv::test
