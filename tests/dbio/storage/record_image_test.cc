// How records are stored: their bytes, their limits, and what becomes of their contents.

#include "record_test_support.h"
#include "storage/columns/column_image.h"
#include "storage/data/record_serial.h"
#include "storage/record/image_reader.h"

namespace qmv::test {
namespace {

using namespace std::string_literals;

// Column numbers count from 1 in the order in which SetUp adds the columns, so a column inserted
// there must be inserted here too. They show in results as well: an owned file of kBody is named
// ZUN_7_4_..., and a refusal prompts with the column's number.
enum : uint32_t { kDate = 1, kTitle, kTags, kBody, kBlob };

class RecordImage : public testing::Test {
 protected:
  void SetUp() override {
    db_.definition.AddColumn("date", "DATE");
    db_.definition.AddColumn("title", "PHRASE");
    db_.definition.AddColumn("tags", "CHAR").multiValue = 1;
    db_.definition.AddColumn("body", "DOCUMENT");
    db_.definition.AddColumn("blob", "BIT");
    db_.Create();
  }

  // Opens a store of its own, so a test that has changed records through another store flushes
  // that one first. The bytes are copied out because the reader ends with this call.
  std::string ImageOf(uint32_t id) {
    ZKS_ImageReader reader;
    EXPECT_TRUE(OpenImageReader(*db_.OpenStore(), id, reader));
    return std::string(AsText(reader.image));
  }

  RecordDatabase db_;
  // Kept apart from the database's folder, so that input files do not mix with the files that a
  // test expects the engine to make there.
  TempDir inputs_;
};

TEST_F(RecordImage, HasFixedBytes) {
  RecordBuilder empty;
  empty.head.securityCode = kAttributeNotGiven;
  // Attributes that are not given take no bytes. After the leading byte come seven 0xFF for the
  // date without a value, then one zero for each of the other four columns: 1 + 7 + 4 = 12 bytes.
  EXPECT_EQ(ImageOf(db_.Append(empty)), "\5\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0\0"s);

  RecordBuilder full;
  full.head = {.securityCode = 10, .groupID = 0x0102, .password = "pw"};
  full.Add(kTags, "a\0bc\0"s, 2).Add(kTitle, "hi").Add(kDate, DateKey({2020, 5, 10, -1, -1, -1}));
  full.AddDocument(kBody, "x").AddDocument(kBody, "side", kStoredInSideFile, host::kHtml);
  full.AddDocument(kBody, "", kStoredAsNull).AddDocument(kBody, "-", kStoredAsNull);  // The first is a placeholder.
  full.AddDocument(kBlob, "-", kStoredAsNull).AddDocument(kBlob, "u:", kStoredAsLink, host::kBit);
  // The security code and the group are stored low byte first, the password is padded with zeros
  // to 8 bytes. The date holds the year high byte first (2020 is 0x07E4) and 0xFF for parts not
  // given. The tags say 2 values in 5 bytes, counting the zero that ends each value.
  EXPECT_EQ(ImageOf(db_.Append(full)),
            "\5\x0A\0\0\0\2\1\0\0pw\0\0\0\0\0\0"
            "\x07\xE4\5\x0A\xFF\xFF\xFF"
            "\1\2hi"
            "\2\5a\0bc\0"
            "\3\1\1\0x\x08\2\x08\x28\0\0\0\0\0\0\0\1\1\x20\0"
            "\2\4\x18u:"s);
  const std::string side = db_.dir.Read("ZUN_7.text");
  EXPECT_EQ(LoadLE<float>(side.data()), 6.0F);
  EXPECT_EQ(WordsOf(side.substr(20, 20)), (Words{0, 0, 0, 50, 0}));
  // The image gives 0x28, that is 40, as the position of the side value; two bytes stand there
  // before its text, which therefore starts at 42.
  EXPECT_EQ(side.substr(42, 4), "side");
  // No blob value went to the side file, so it has just the 40 bytes that precede the first value.
  EXPECT_EQ(db_.dir.Read("ZUN_7.bit").size(), 40U);
}

TEST_F(RecordImage, CompressesFrom193BytesWhenAllowed) {
  // The kind of the title follows the leading byte and the seven bytes of the date, which are
  // there even when the record has no date.
  constexpr size_t kKindOffset = 8;
  for (const auto& [length, uncompressed, kind] :
       {std::tuple{192, 0, kPhrasePlain}, {193, 0, kPhraseCompressed}, {193, 1, kPhrasePlain}}) {
    RecordBuilder record;
    record.Add(kTitle, std::string(length, 'a')).head.uncompressed = uncompressed;
    const uint32_t id = db_.Append(record);
    EXPECT_EQ(ImageOf(id)[kKindOffset], kind);
    // Reading must give back the same text whichever way it was stored, so the kind is checked in
    // the image and the contents separately.
    EXPECT_EQ(db_.Read(id), (RecordContents{{kTitle, {std::string(length, 'a')}}}));
  }
}

TEST_F(RecordImage, RefusesWhatIsTooLargeAndStaysUsable) {
  constexpr size_t kMega = 0x100000;
  // Makes a file of the wanted size without writing its bytes, so that even 128 MB costs next to
  // nothing. The file is named by its size, which the refusal of the empty file relies on below.
  const auto sparse = [&](size_t size) {
    const std::string path = inputs_.Write(std::to_string(size), "");
    CutFile(path, size);
    return path;
  };
  const DBStorePtr store = db_.OpenStore();
  // Gives the error code and its prompt as one string, so "18002 " means an empty prompt.
  // Compression is switched off because runs of one letter would otherwise shrink below the limits
  // under test.
  const auto refusal = [&](RecordBuilder& record, uint32_t limit = 0) {
    record.head.uncompressed = 1;
    EXPECT_EQ(AppendRecord(*store, record.head, limit), 0U);
    const std::string prompt = ErrorPrompt();
    return std::to_string(TakeError()) + ' ' + prompt;
  };
  const std::string hundred(100, 'a');
  EXPECT_EQ(refusal(RecordBuilder().Add(kTitle, std::string(16 * kMega, 'a'))), "18001 2");
  EXPECT_EQ(refusal(RecordBuilder().Add(kTags, hundred), 99), "18001 3");
  // With a limit of 99 a value of 100 bytes is refused by its column. With 100 the value itself
  // fits, but the record as a whole does not, and the error then names no column.
  EXPECT_EQ(refusal(RecordBuilder().Add(kTitle, hundred), 100), "18002 ");
  // Either value alone is within the limit, but together they hold 200 bytes, one more than the
  // 199 allowed.
  EXPECT_EQ(refusal(RecordBuilder().AddDocument(kBody, hundred, kStoredInOwnFile).AddDocument(kBlob, hundred), 199),
            "18002 ");
  EXPECT_EQ(refusal(RecordBuilder().AddFile(kBlob, sparse(128 * kMega))), "18001 5");
  EXPECT_EQ(refusal(RecordBuilder().AddFile(kBody, sparse(32 * kMega), kStoredInOwnFile)), "18001 4");
  EXPECT_EQ(refusal(RecordBuilder().AddFile(kBody, sparse(0))), "18003 " + inputs_.PathOf("0"));
  EXPECT_TRUE(db_.OwnedFiles().empty());

  RecordBuilder large;
  large.AddFile(kBody, sparse(16 * kMega)).head.uncompressed = 1;
  // Identifier 1 shows that none of the seven refusals before used one up, and that the same store
  // still takes records.
  ASSERT_EQ(AppendRecord(*store, large.head, 0), 1U);
  // Only the first text document is bounded so, since only it is indexed.
  RecordBuilder second;
  second.AddDocument(kBody, hundred).AddFile(kBody, sparse(32 * kMega), kStoredInOwnFile).head.uncompressed = 1;
  ASSERT_EQ(AppendRecord(*store, second.head, 0), 2U);
  ASSERT_TRUE(FlushDBStore(*store));
  EXPECT_GT(std::filesystem::file_size(db_.dir.PathOf("ZUN_7.text")), 16 * kMega);
  EXPECT_EQ(db_.OwnedFiles().size(), 1U);
}

TEST_F(RecordImage, OwnedFilesTakeFreeNamesAndGoWithTheFlush) {
  // Occupies the first name that the record would take, so its files must start at 2. The stray
  // file also counts in what OwnedFiles lists.
  db_.dir.Write("ZUN_7_4_1_1.txt", "stray");
  RecordBuilder record;
  record.AddDocument(kBody, "a", kStoredInOwnFile).AddFile(kBody, inputs_.Write("b.doc", "b"), kStoredInOwnFile);
  record.AddDocument(kBody, std::string(500, 'c'), kStoredInOwnFile);
  ASSERT_EQ(db_.Append(record), 1U);
  const std::vector<std::string> names = {"ZUN_7_4_1_1.txt", "ZUN_7_4_1_2.txt", "ZUN_7_4_1_3.doc", "ZUN_7_4_1_4.data"};
  EXPECT_EQ(db_.OwnedFiles(), names);

  const DBStorePtr store = db_.OpenStore();
  ASSERT_TRUE(RemoveRecords(*store, Words{1}));
  // Until the flush the removal is not committed, so the files must still be there. Afterwards one
  // is left, as many as the stray file that no record owns.
  EXPECT_EQ(db_.OwnedFiles(), names);
  ASSERT_TRUE(FlushDBStore(*store));
  EXPECT_EQ(db_.OwnedFiles().size(), 1U);
}

// A store opened from a folder that the host named relatively makes its owned files there after the working folder
// changed, and its images name them as the host named the folder: the data file holds no path of this machine.
TEST_F(RecordImage, OwnedFilesOfARelativelyNamedFolderStayThereAndAreNamedAsItWas) {
  const std::filesystem::path folder(db_.dir.path());
  const std::filesystem::path workingBefore = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it must be restored even when an ASSERT
  // leaves the test early; otherwise later tests would run in a folder that is about to go.
  const ScopeExit restoreWorkingFolder([&] { std::filesystem::current_path(workingBefore); });
  std::filesystem::current_path(folder.parent_path());
  const DBStorePtr store = OpenDBStore(TestDatabase::kID, folder.filename().string(), false);
  ASSERT_TRUE(store);
  // From here the relative name no longer leads to the database. A file made by resolving it again
  // would land outside, and the check that inputs_ is empty guards the likeliest place.
  std::filesystem::current_path(inputs_.path());

  RecordBuilder record;
  record.AddDocument(kBody, "owned", kStoredInOwnFile).head.uncompressed = 1;
  ASSERT_EQ(AppendRecord(*store, record.head, 0), 1U) << Z_GetLastError();
  ASSERT_TRUE(FlushDBStore(*store));
  const std::vector<std::string> owned = db_.OwnedFiles();
  ASSERT_EQ(owned.size(), 1U);
  EXPECT_TRUE(inputs_.List().empty());
  const std::string image = ImageOf(1);
  EXPECT_NE(image.find(folder.filename().string() + "/" + owned[0] + '\0'), std::string::npos);
  EXPECT_EQ(image.find(folder.parent_path().string()), std::string::npos);
  EXPECT_EQ(db_.Read(1), (RecordContents{{kBody, {"owned"}}}));
}

// What a change gives up stays as it was until the record index no longer points at it: a record that the same change
// stores goes elsewhere, and one that the next change stores takes its place.
TEST_F(RecordImage, SpaceGivenUpServesTheNextChange) {
  RecordBuilder small, large;
  small.Add(kTitle, std::string(10, 't')).AddDocument(kBody, "old", kStoredInSideFile);
  large.Add(kTitle, std::string(100, 't')).AddDocument(kBody, "new", kStoredInSideFile);
  // Of the image and of its side value.
  const auto placesOf = [&](uint32_t id) {
    ZKS_ImageReader reader;
    EXPECT_TRUE(OpenImageReader(*db_.OpenStore(), id, reader));
    uint64_t side = 0;
    // Sections count from 0 while columns count from 1. The body has one stored document here, so
    // the position kept is that of its side value.
    EXPECT_TRUE(ForEachStoredDocument(reader.sections.at(kBody - 1), [&](const StoredDocument& value) {
      side = value.sidePosition();
      return true;
    }));
    return std::pair(reader.extent.position, side);
  };
  ASSERT_EQ(db_.Append(small), 1U);
  const std::pair givenUp = placesOf(1);
  {
    const DBStorePtr store = db_.OpenStore();
    uint32_t id = 1;
    ASSERT_TRUE(UpdateRecord(*store, id, large.head, 0, false));
    // This record has the very size of the one just given up and would fit its place exactly, so
    // the different positions below show that the place was held back, not that it was too small.
    ASSERT_EQ(AppendRecord(*store, small.head, 0), 2U);
    ASSERT_TRUE(FlushDBStore(*store));
  }
  const std::pair second = placesOf(2);
  EXPECT_NE(second.first, givenUp.first);
  EXPECT_NE(second.second, givenUp.second);
  ASSERT_EQ(db_.Append(small), 3U);
  // Both positions must match: the space in the data file and that in the side file are given back
  // separately.
  EXPECT_EQ(placesOf(3), givenUp);
}

// A merge writes the record anew each time, never over the image that readers of the record index of before may still
// be reading; what each merge gives up serves the next, so a record merged again and again keeps to two extents and
// the data file stops growing.
TEST_F(RecordImage, MergesAgainAndAgainReuseTheSpaceTheyGiveUp) {
  constexpr int kMerges = 40, kSettled = 4;
  ASSERT_EQ(db_.Append(RecordBuilder().Add(kTitle, std::string(200, 'a'))), 1U);
  const std::string data = db_.dir.PathOf("ZUN_7.data");
  uintmax_t settledSize = 0;
  for (int merge = 1; merge <= kMerges; ++merge) {
    // The length stays at 200 so that the extents can serve one another, and the letter changes so
    // that a stale image would show. The last merge writes 'a' + 40 % 26, which is 'o'.
    ASSERT_TRUE(db_.Merge(1, RecordBuilder().Add(kTitle, std::string(200, static_cast<char>('a' + merge % 26)))));
    if (merge == kSettled) settledSize = std::filesystem::file_size(data);
  }
  EXPECT_EQ(std::filesystem::file_size(data), settledSize);
  EXPECT_EQ(db_.Read(1)[kTitle], std::vector{std::string(200, static_cast<char>('a' + kMerges % 26))});
}

TEST_F(RecordImage, AnUpdateCanReplaceAnOwnedFileThatWasLost) {
  db_.Append(RecordBuilder().AddDocument(kBody, "lost", kStoredInOwnFile));
  ASSERT_TRUE(std::filesystem::remove(db_.dir.PathOf("ZUN_7_4_1_1.txt")));
  // The merge must not fail because the file it replaces is already gone.
  ASSERT_TRUE(db_.Merge(1, RecordBuilder().AddDocument(kBody, "again", kStoredInOwnFile)));
  EXPECT_EQ(db_.OwnedFiles().size(), 1U);
  EXPECT_EQ(db_.Read(1), (RecordContents{{kBody, {"again"}}}));
}

TEST_F(RecordImage, OwnedFilesFollowAMovedDatabase) {
  db_.Append(RecordBuilder().AddDocument(kBody, "moved", kStoredInOwnFile));
  for (const std::string& name : db_.dir.List()) std::filesystem::rename(db_.dir.PathOf(name), inputs_.PathOf(name));
  host::SetText(db_.definition.dict.dataPath, inputs_.path());
  // The image was written while the files lay in the old folder, so this read succeeds only if the
  // owned file is looked for where the data file is now.
  EXPECT_EQ(db_.Read(1), (RecordContents{{kBody, {"moved"}}}));

  std::filesystem::remove(inputs_.PathOf("ZUN_7_4_1_1.txt"));
  const DescriptorPtr raw = db_.OpenData();
  Select(raw, nullptr);
  // A lost file reads as a null value, not as a failure of the record.
  EXPECT_EQ(Fetch(raw, 1), (RecordContents{{kBody, {"<null>"}}}));

  const std::string data = inputs_.PathOf("ZUN_7.data");
  // Offset 4 in the name is the 7 of the database, so the image now names ZUN_x_4... Such a name
  // is reported as damage, unlike the well-formed name of a lost file.
  PatchFile<char>(data, ReadFile(data).find("ZUN_7_4") + 4, 'x');
  EXPECT_EQ(db_.Read(1), Failure(18006));
}

TEST_F(RecordImage, AMergeInheritsAttributesAndNeverLeavesAnEmptyRecord) {
  RecordBuilder record;
  record.head = {.securityCode = 3, .groupID = 4, .password = "12345678"};
  db_.Append(record.Add(kTitle, "title"));
  RecordBuilder change;
  change.head = {.securityCode = kAttributeNotGiven, .groupID = 0, .password = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"};
  ASSERT_TRUE(db_.Merge(1, change));
  const std::string merged = ImageOf(1);
  // The code 3 and the password are inherited, since the change gives neither. Its group 0 does
  // replace 4, and takes no bytes, so the password follows the code directly: 1 + 4 + 8 = 13.
  EXPECT_EQ(merged.substr(0, 13),
            "\5\3\0\0\0"
            "12345678"s);

  const DBStorePtr store = db_.OpenStore();
  uint32_t id = 1;
  // Emptying the one column that has a value would leave nothing to store. The call succeeds but
  // sets the identifier to 0, and the record stays as it was, as the last check confirms.
  EXPECT_TRUE(UpdateRecord(*store, id, RecordBuilder().Add(kTitle, "").head, 0, true));
  EXPECT_EQ(id, 0U);
  for (uint32_t unknown : {0U, 2U}) {
    EXPECT_FALSE(UpdateRecord(*store, unknown, record.head, 0, false));
    EXPECT_EQ(TakeError(), 18004);
  }
  EXPECT_TRUE(FlushDBStore(*store));
  EXPECT_EQ(ImageOf(1), merged);
}

TEST_F(RecordImage, ARunSelectsMoreColumnsThanItHasWords) {
  db_.Append(RecordBuilder().Add(kDate, "1234567").Add(kTitle, "t").Add(kTags, "x").AddDocument(kBody, "b"));
  const DBStorePtr store = db_.OpenStore();
  // A zero between two columns stands for those in between, so three words select the four columns
  // 1 to 4.
  const Words run = {kDate, 0, kBody};
  RecordRequest request;
  request.recordID = 1;
  request.columns = run;
  ASSERT_EQ(ReadRecord(*store, request), ReadOutcome::kFound);
  EXPECT_EQ(ContentsOf(store->lastSet.get()).size(), 4U);

  request.recordID = 2;
  EXPECT_EQ(ReadRecord(*store, request), ReadOutcome::kFailed);
  EXPECT_EQ(TakeError(), 18004);
}

TEST_F(RecordImage, ALengthBeyondTheImageIsDamage) {
  db_.Append(RecordBuilder().Add(kTitle, "marker"));
  // The byte before the text is its length. Raised from 6 to 100, it reaches past the end of the
  // image.
  PatchFile<uint8_t>(db_.dir.PathOf("ZUN_7.data"), db_.dir.Read("ZUN_7.data").find("marker") - 1, 100);
  EXPECT_EQ(db_.Read(1), Failure(18006));
}

// The column images are read by the data file's column table: one that is not open yet, or that is empty, is refused.
TEST_F(RecordImage, ColumnImagesNeedTheColumnTable) {
  RecordDatabase columnless;
  columnless.Create();
  // Both cases fail with the same code, so the prompt is what tells a table not yet open from an
  // empty one.
  for (const auto& [database, shared, mark] : {std::tuple{&db_, true, "3300"}, {&columnless, false, "3301"}}) {
    const DBStorePtr store = OpenDBStore(database->kID, database->dir.path(), shared);
    ASSERT_TRUE(store);
    EXPECT_FALSE(ReadColumnImage(*store, 1, {}, {}, false));
    EXPECT_EQ(ErrorPrompt(), mark);
    EXPECT_EQ(TakeError(), 17400);
  }
}

TEST(RecordSerial, CountsInDecimalUntilItOverflows) {
  DataFile data;
  std::string text;
  // With false the call gives the next serial without counting it. That is why 999 counted steps
  // follow and the next text is 1000, not 1001.
  ASSERT_TRUE(StepRecordSerial(data, 6, false, &text));
  EXPECT_EQ(text, "000001");
  for (int step = 1; step < 1000; ++step) ASSERT_TRUE(StepRecordSerial(data, UINT32_MAX, true));
  ASSERT_TRUE(StepRecordSerial(data, 0, false, &text));
  EXPECT_EQ(text, std::string(28, '0') + "1000");
  EXPECT_TRUE(StepRecordSerial(data, 4, false));
  // The second argument is the number of digits allowed: 1000 fits in 4 but not in 3, while 0
  // gives the full 32.
  EXPECT_FALSE(StepRecordSerial(data, 3, false));
  EXPECT_EQ(TakeError(), 18105);

  // Two nines in each byte make the highest decimal serial, so there is no next one, either to
  // count or to show.
  data.tail.serial.fill(0x99);
  EXPECT_FALSE(StepRecordSerial(data, 0, true));
  EXPECT_FALSE(StepRecordSerial(data, 0, false));
  EXPECT_EQ(data.headed.header.flags, 0x18U);
}

}  // namespace
}  // namespace qmv::test
