/*
 * Creates, alters and dates databases through the engine's calls and judges them by return code,
 * by the files on disk and by what can be read back. The engine changes its files, while the
 * definition that the host hands out is kept by the test. After an alteration succeeds, a test
 * therefore makes the same change in the library's or lexicon's definition before it loads or
 * reads on. Where a call is to fail, files are compared with a copy taken before, or the same
 * request is repeated once the cause is gone.
 */
#include "fixtures/lexicons.h"
#include "foundation/settings.h"
#include "library.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The error code, 0 for a success.
int32_t Alter(ZKS_AlterDB request) {
  // An ID of 0 is replaced by 1, so a request without a database cannot be sent through here.
  if (request.databaseID == 0) request.databaseID = 1;
  return ZKF_AlterDB(&request) ? 0 : Z_GetLastError();
}

// The request only points at `change`, which lives until Alter has returned.
int32_t Change(const ZKS_AlterDBColumn& change) { return Alter({.changedCount = 1, .changedColumns = &change}); }

TEST(Requests, WithoutADatabaseNameTheirOperation) {
  // The call is made while the argument is evaluated, so the error read here is its own. A success
  // or another code gives "", which matches none of the numbers below.
  const auto markOf = [](bool failed) { return failed && Z_GetLastError() == kErrMaintCheck ? LastErrorPrompt() : ""; };
  EXPECT_EQ(markOf(!ZKF_CreateDB(nullptr)), "3000");
  EXPECT_EQ(markOf(!ZKF_RemoveDB(0)), "3001");
  EXPECT_EQ(markOf(!ZKF_AlterDB(nullptr)), "3002");
  EXPECT_EQ(markOf(!ZKF_OptimizeDB(nullptr)), "3003");
  EXPECT_EQ(markOf(!ZKF_CreateDBIndices(nullptr)), "3004");
  EXPECT_EQ(markOf(!ZKF_RemoveDBIndices(nullptr)), "3005");
  EXPECT_EQ(markOf(!ZKF_ValidateDBIndices(nullptr)), "3006");
  EXPECT_EQ(markOf(ZKF_GetDBIndicesStatus(0, 0, nullptr) == -1), "3007");
  EXPECT_EQ(markOf(ZKF_DifferDBIndexFrame(1, 0, "") == -1), "3008");
  EXPECT_EQ(markOf(!ZKF_AlterDBIndexFrame(0, 0)), "3009");
  EXPECT_EQ(markOf(ZKF_CheckDBIndexAttrs(nullptr, "") == -1), "3010");
  EXPECT_EQ(markOf(!ZKF_EnumerateDBFiles(1, nullptr, nullptr)), "3011");
  EXPECT_EQ(markOf(!ZKF_GetDBMaintDate(0, 0, nullptr, nullptr)), "3013");
  EXPECT_EQ(markOf(!ZKF_MoveDBFiles(nullptr, nullptr, nullptr)), "3014");
  EXPECT_EQ(markOf(ZKF_CountDBRecords(0, nullptr) == -1), "3100");
}

TEST(Create, MakesNothingOfABadDefinitionAndOverwritesWithAGoodOne) {
  Library library(3);
  const auto files = FilesOf(library.dir);
  // The frame is cut off in the middle of its markup.
  EXPECT_FALSE(library.Create(1, {{kBody, "<Holo"}}));
  host::SetText(library.column(kDay).indexPath, library.dir.PathOf("none"));
  EXPECT_FALSE(library.Create());
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchDirectory);
  library.Define(2);
  EXPECT_TRUE(library.Create(2));
  // One comparison answers for both refused requests: database 1 still has its files with their
  // old contents.
  EXPECT_TRUE(FilesOf(library.dir) == files);

  library.column(kDay).noIndex = 1;
  ASSERT_TRUE(library.Create());
  // Creating over an existing database empties it, and index files that the new definition does
  // not call for go as well.
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 0);
  EXPECT_FALSE(library.dir.Has("ZUN_1_3.IDX") || library.dir.Has("ZUN_1_6.IDX"));
}

TEST(Alter, RecordsForbidSomeChanges) {
  const TempDir other;
  // The folder's path, a slash and the filling come to 128 bytes. The folder is really made, so
  // that the refusal is for the length and not for a missing directory.
  const std::string missing = other.PathOf("none"), tooLong = other.PathOf(std::string(127 - other.path().size(), 'd'));
  std::filesystem::create_directory(tooLong);
  // The ID belongs to a column that is already there.
  const ZKS_CreateDBColumn taken = {.columnID = kDay, .typeName = "DATE"};
  const ZKS_CreateDBColumn unreachable = {.columnID = 9, .typeName = "CHAR", .indexPath = missing.c_str()};
  // Each row has the code expected of an empty database and of one with three books. Where both
  // are the same error, the request is wrong in itself; where only the second is an error, it is
  // the records that forbid the change. The first row names a column but flags no change, and
  // passes.
  const struct {
    ZKS_AlterDB request;
    ZKS_AlterDBColumn change;
    int32_t whenEmpty, withRecords;
  } cases[] = {
      {{}, {kDay}, 0, 0},
      {{.dataPath = other.path().c_str(), .pathChanges = 1}, {}, 0, kErrDatabaseNotEmpty},
      {{.dataPath = missing.c_str(), .pathChanges = 1}, {}, kErrNoSuchDirectory, kErrNoSuchDirectory},
      {{.dataPath = tooLong.c_str(), .pathChanges = 1}, {}, kErrPathTooLong, kErrPathTooLong},
      {{.formatString = "f", .formatChanges = 1}, {}, 0, kErrDatabaseNotEmpty},
      {{.addedCount = 1, .addedColumns = &taken}, {}, kErrMaintCheck, kErrMaintCheck},
      {{.addedCount = 1, .addedColumns = &unreachable}, {}, kErrNoSuchDirectory, kErrNoSuchDirectory},
      {{}, {.columnID = 0, .noIndex = 1, .indexChanges = 1}, 0, 0},
      {{}, {.columnID = kDay, .typeName = "PHRASE", .typeChanges = 1}, 0, kErrDatabaseNotEmpty},
      {{}, {.columnID = kPrice, .width = 7, .widthChanges = 1}, kErrNumberCode, kErrDatabaseNotEmpty},
      {{}, {.columnID = kCode, .multiValue = 1, .multiValueChanges = 1}, 0, kErrDatabaseNotEmpty},
      {{}, {.columnID = kBody, .frameText = "POS", .indexChanges = 1}, 0, kErrFrameDiffers},
      {{}, {.columnID = kBody, .noIndex = 1, .indexChanges = 1}, 0, 0},
      {{},
       {.columnID = kDay, .indexPath = missing.c_str(), .indexChanges = 1},
       kErrNoSuchDirectory,
       kErrNoSuchDirectory},
      {{.charset = kCharsetBIG5, .charsetChanges = 1}, {}, 0, 0},
  };
  // The bindings are copies, since the request is completed below and must point at this row's own
  // `change`.
  for (int row = 0; auto [request, change, whenEmpty, withRecords] : cases) {
    SCOPED_TRACE(row++);
    // Rows that only concern the database send a change as well, an empty one without any flag.
    request.changedCount = 1;
    request.changedColumns = &change;
    for (const uint32_t books : {0, 3}) {
      // A new library for each case, so that an accepted change does not reach the next one.
      Library library(books);
      const auto files = FilesOf(library.dir);
      const int32_t code = Alter(request);
      EXPECT_EQ(code, books ? withRecords : whenEmpty);
      // The files are compared only after a refusal; an accepted change may alter them.
      EXPECT_TRUE(code == 0 || FilesOf(library.dir) == files);
    }
  }
}

TEST(Alter, AnEmptyDatabaseMovesAndChangesTypes) {
  Library library;
  const TempDir other;
  const ZKS_AlterDBColumn change = {.columnID = kPrice, .width = 102, .widthChanges = 1};
  ASSERT_EQ(Alter({.dataPath = other.path().c_str(), .pathChanges = 1, .changedCount = 1, .changedColumns = &change}),
            0);
  // The load below goes by the definition, which must name the new folder and width by then.
  host::SetText(library.database().dataPath, other.path());
  library.column(kPrice).widthCode = 102;
  // Only the data moved: the columns have index directories of their own, which this request
  // leaves alone.
  EXPECT_TRUE(library.dir.Has("ZUN_1_2.IDX") && !library.dir.Has("ZUN_1.data"));
  ASSERT_EQ(library.Load("<REC>\n<price>=1.25\n"), 1);
  EXPECT_EQ(IndexedRecords(1, kPrice), (KeyRecords{{"1.25", {1}}}));
  // There is a record now, which would forbid a move, but the path with "/." names the folder
  // where the data already is, so nothing has to move.
  EXPECT_EQ(Alter({.dataPath = (other.path() + "/.").c_str(), .pathChanges = 1}), 0);
}

TEST(Alter, ColumnsAndIndexesComeAndGoBesideRecords) {
  Library library(3);
  // Kept to show at the end that an index dropped and made again holds the same positions.
  const KeyPositions body = IndexedPositions(1, kBody);
  const ZKS_CreateDBColumn added = {.columnID = 7, .typeName = "CHAR"};
  // A 0 between two IDs makes a range of them: 2, 0, 4 removes the columns 2, 3 and 4, which is
  // why kDay goes although it is not named.
  const uint32_t removed[] = {kPrice, 0, kTitle};
  ASSERT_EQ(Alter({.addedCount = 1, .addedColumns = &added, .removedCount = 3, .removedColumns = removed}), 0);
  library.host.databases.at(1).AddColumn("shelf", "CHAR");
  for (const uint32_t id : {kPrice, kDay, kTitle}) library.host.databases.at(1).columns.erase(id);
  EXPECT_FALSE(library.dir.Has("ZUN_1_3.IDX"));
  // The new column's index counts the three records as done, although none has a value for it.
  EXPECT_EQ(IndexMark(1, 7), 3u);
  EXPECT_FALSE(FetchRecord(1, 1)->contains(kPrice));

  const ZKS_AlterDBColumn both[] = {{.columnID = kCode, .indexChanges = 1}, {.columnID = kBody, .indexChanges = 1}};
  // Both indexes hold keys, and two such changes in one request are refused.
  EXPECT_EQ(Alter({.changedCount = 2, .changedColumns = both}), kErrIndexNotEmpty);
  // First drops the index, then makes it again; the file has to come and go with it.
  for (const uint32_t noIndex : {1, 0}) {
    ASSERT_EQ(Change({.columnID = kBody, .noIndex = noIndex, .indexChanges = 1}), 0);
    library.column(kBody).noIndex = noIndex;
    EXPECT_EQ(library.dir.Has("ZUN_1_5.INV"), !noIndex);
  }
  // An index made again beside records starts empty, with its mark at 0. It is filled only by
  // CreateIndices below.
  EXPECT_EQ(IndexMark(1, kBody), 0u);
  ASSERT_TRUE(library.CreateIndices());
  EXPECT_EQ(IndexedPositions(1, kBody), body);

  // Beside a new column, an index that holds keys is not moved in place.
  const TempDir other;
  const ZKS_CreateDBColumn label = {.columnID = 8, .typeName = "CHAR"};
  const ZKS_AlterDBColumn moveBody = {.columnID = kBody, .indexPath = other.path().c_str(), .indexChanges = 1};
  EXPECT_EQ(Alter({.addedCount = 1, .addedColumns = &label, .changedCount = 1, .changedColumns = &moveBody}),
            kErrIndexNotEmpty);
  EXPECT_TRUE(library.dir.Has("ZUN_1_5.INV"));

  // Again a range, from 1 to 7. With the last column the records go too, so the count is 0.
  const uint32_t all[] = {1, 0, 7};
  ASSERT_EQ(Alter({.removedCount = 3, .removedColumns = all}), 0);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 0);
}

TEST(Alter, AnIndexThatCannotBeReachedForRemovalFailsTheAlteration) {
  Library library(3);
  // The lookup that fails is for kDay, while the request removes kTitle: the removal asks the host
  // about other columns as well. Its error has to come through, with the index file still in
  // place.
  library.host.refuseColumn = [](uint32_t, uint32_t columnID) { return columnID == kDay; };
  const uint32_t removed[] = {kTitle};
  EXPECT_EQ(Alter({.removedCount = 1, .removedColumns = removed}), host::kErrLookupFailed);
  EXPECT_TRUE(library.dir.Has("ZUN_1_4.IDX"));
}

TEST(Alter, AnIndexThatCannotBeDeletedFailsTheAlteration) {
  const uint32_t removed[] = {kBody};
  const ZKS_AlterDBColumn unindex = {.columnID = kBody, .noIndex = 1, .indexChanges = 1};
  // The two ways to lose an index: with its column, and by itself.
  for (const ZKS_AlterDB& request : {ZKS_AlterDB{.removedCount = 1, .removedColumns = removed},
                                     ZKS_AlterDB{.changedCount = 1, .changedColumns = &unindex}}) {
    Library library(3);
    // Deletions fail from the first one on, so trying again within the same call would not help.
    Z_ArmFault(kFaultDelete, 1, kFaultFromThenOn);
    const int32_t code = Alter(request);
    EXPECT_TRUE(Z_DisarmFault());
    EXPECT_EQ(code, kErrFileCall);
    EXPECT_TRUE(library.dir.Has("ZUN_1_5.IDX"));
    // The same request passes once deletion works. The failed attempt must therefore not leave the
    // index half removed or already forgotten.
    ASSERT_EQ(Alter(request), 0);
    EXPECT_FALSE(library.dir.Has("ZUN_1_5.IDX"));
  }
}

TEST(Alter, AColumnWithoutADirectoryOfItsOwnGainsItsIndexInTheDataDirectory) {
  Library library;
  // An empty path stands for the data directory.
  library.column(kTitle).indexPath[0] = '\0';
  ASSERT_EQ(Change({.columnID = kTitle, .noIndex = 1, .indexChanges = 1}), 0);
  library.column(kTitle).noIndex = 1;
  ASSERT_FALSE(library.dir.Has("ZUN_1_4.IDX"));

  // A file of the same name in the process's working folder is none of the engine's business.
  const TempDir working;
  const std::string bystander = working.Write("ZUN_1_4.IDX", "the host's own");
  const std::filesystem::path home = std::filesystem::current_path();
  // An empty directory joined to the file's name would point here, into the working folder. The
  // file of that name would then be overwritten.
  std::filesystem::current_path(working.path());
  const int32_t error = Change({.columnID = kTitle, .indexChanges = 1});
  // The old folder is restored before anything is checked, because `working` is deleted at the end
  // of the test.
  std::filesystem::current_path(home);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFile(bystander), "the host's own");
  EXPECT_TRUE(library.dir.Has("ZUN_1_4.IDX"));
}

TEST(Alter, AnIndexWithKeysMovesAndGainsElements) {
  const std::string frame = ElementFrame(Element("a")), wider = ElementFrame(Element("a") + Element("b"));
  // The library to compare with is a temporary, gone before the next one is set up, which is
  // database 1 too. It gets its 400 books in one go and is never altered.
  const Contents expected = [&] { return Library(400, "", frame).Read(); }();
  Library library(0, "", frame);
  library.StartCache();
  library.Add(1, 200);
  const TempDir other;
  const char* path = other.path().c_str();

  // The second write fails, so the move breaks off once something has been written. Nothing of it
  // may stay in the new folder, and the moves below must still succeed.
  Z_ArmFault(kFaultWrite, 2, kFaultOnce);
  EXPECT_NE(Change({.columnID = kTitle, .indexPath = path, .indexChanges = 1}), 0);
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_THAT(other.List(), IsEmpty());
  for (const uint32_t id : {kPrice, kTitle}) {
    ASSERT_EQ(Change({.columnID = id, .indexPath = path, .indexChanges = 1}), 0);
    host::SetText(library.column(id).indexPath, path);
  }
  // Books 1 to 200 were indexed under the narrower frame, and 201 to 400 follow under the wider
  // one. The result must still read like the library that only knew the first element.
  ASSERT_EQ(Change({.columnID = kBody, .frameText = wider.c_str(), .indexChanges = 1}), 0);
  library.Add(201, 400);
  ZKF_AuditDBMaint();
  EXPECT_FALSE(library.dir.Has("ZUN_1_4.INV"));
  EXPECT_TRUE(library.Read() == expected);
  EXPECT_EQ(ZKF_DifferDBIndexFrame(1, kBody, frame.c_str()), -1);
}

// The error code and its prompt, "" for a success.
std::string Refusal(bool done) { return done ? "" : std::to_string(Z_GetLastError()) + ' ' + LastErrorPrompt(); }

// UTF-8 text cut below the lattice's sign has terms that no query finds, so no new text index takes such a sign. The
// indexes that a database has keep theirs, and it loads as it did.
TEST(LexicalSign, NewUTF8TextIndexesNeedTheLatticeAndStoredOnesKeepTheirs) {
  Library library(3);
  // Set after the creation, so the library now has text indexes that could not be made anew under
  // this sign; the books added next still go into them.
  library.database().wordParse.sign = 4;
  library.Add(4, 6);
  const std::string refused = std::to_string(kErrSignBelowCharset) + " ID=";

  // The text column is the second, hence the ID=2 in the refusals.
  const auto create = [&](uint32_t dbId, uint32_t charset, const char* type, uint32_t segmentId = 0) {
    host::Database& database = library.Define(dbId, charset);
    database.AddColumn("day", "DATE");
    database.AddColumn("text", type);
    database.dict.wordParse.sign = 4;
    database.dict.wordParse.segmentId = segmentId;
    return Refusal(library.Create(dbId));
  };
  EXPECT_EQ(create(2, kCharsetUTF8, "PHRASE"), refused + "2, SIGN=4");
  // The sign is held only against text indexes, so CHAR passes with it, as does a DOCUMENT in
  // GB18030.
  EXPECT_EQ(create(3, kCharsetUTF8, "CHAR"), "");
  EXPECT_EQ(create(4, kCharsetGB18030, "DOCUMENT"), "");
  Lexicons lexicons(library.host);
  const uint32_t tags = lexicons.Add(kDBTypeSegment, {"#Attribute1", "中文 n"});
  const uint32_t frequencies = lexicons.Add(kDBTypeSegment, {"中文"});
  EXPECT_EQ(create(5, kCharsetUTF8, "DOCUMENT", frequencies), "");
  library.host.databases.at(5).dict.wordParse.sign = kLexicalSignCurrent;
  EXPECT_EQ(create(5, kCharsetUTF8, "DOCUMENT", tags), refused + "2, SIGN=0");

  const ZKS_CreateDBColumn phrase = {.columnID = 7, .typeName = "PHRASE"}, date = {.columnID = 7, .typeName = "DATE"};
  EXPECT_EQ(Refusal(!Alter({.addedCount = 1, .addedColumns = &phrase})), refused + "7, SIGN=4");
  EXPECT_EQ(Refusal(!Change({.columnID = kDay, .typeName = "DOCUMENT", .typeChanges = 1})), refused + "3, SIGN=4");
  // This index holds keys and is kept, so it counts as a stored one and not as new.
  EXPECT_EQ(Refusal(!Change({.columnID = kBody, .indexPath = library.dir.path().c_str(), .indexChanges = 1})), "");
  EXPECT_EQ(Refusal(!Change({.columnID = kTitle, .noIndex = 1, .indexChanges = 1})), "");
  library.column(kTitle).noIndex = 1;
  // Dropping the index was allowed, but making it again counts as new, so kTitle cannot get it
  // back under this sign.
  EXPECT_EQ(Refusal(!Change({.columnID = kTitle, .indexChanges = 1})), refused + "4, SIGN=4");
  EXPECT_EQ(Refusal(!Alter({.addedCount = 1, .addedColumns = &date})), "");
  library.host.databases.at(1).AddColumn("shelf", "DATE");
  library.Add(7, 9);
}

// The words come in the lexicon's own order. They are converted from the charset in `lexicon`,
// which must therefore be the one that the file is in.
std::vector<std::string> WordsOf(const ZKS_DatabaseDict& lexicon) {
  const std::unique_ptr<ZKS_LexiconHandle, Closer<ZKF_CloseLexicon>> handle(ZKF_OpenLexicon(lexicon.dbName, nullptr));
  std::vector<std::string> words;
  for (const char* word = ZKF_FindLexiconFirst(handle.get(), "%"); word; word = ZKF_FindLexiconNext(handle.get()))
    words.push_back(FromCharset(word, lexicon.charset));
  return words;
}

TEST(Alter, ALexiconKeepsItsEntries) {
  host::MemoryHost host;
  Lexicons lexicons(host);
  const uint32_t id = lexicons.Add(kDBTypeSegment, {"#Attribute1", "中国 ns", "北京 ns", "啊呀 e"});
  ZKS_DatabaseDict& lexicon = host.databases.at(id).dict;
  const ZKS_AlterDB recode = {.databaseID = id, .charset = kCharsetGB18030, .charsetChanges = 1};
  // The first write of the recoding fails; the words must still be there, readable in the old
  // charset.
  Z_ArmFault(kFaultWrite, 1, kFaultOnce);
  EXPECT_NE(Alter(recode), 0);
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_THAT(WordsOf(lexicon), ElementsAre("中国", "北京", "啊呀"));

  ASSERT_EQ(Alter(recode), 0);
  lexicon.wordParse.charset = lexicon.charset = kCharsetGB18030;
  const TempDir other;
  ASSERT_EQ(Alter({.databaseID = id, .dataPath = other.path().c_str(), .pathChanges = 1}), 0);
  host::SetText(lexicon.dataPath, other.path());
  EXPECT_THAT(FilesOf(lexicons.dir()), IsEmpty());
  // The order has changed with the bytes: in UTF-8 中 (E4) comes before 北 (E5 8C) and 啊 (E5 95), in
  // GB18030 啊 (B0) before 北 (B1) and 中 (D6).
  EXPECT_THAT(WordsOf(lexicon), ElementsAre("啊呀", "北京", "中国"));
  // The last entry is now 中国, and it still has its tag ns.
  EXPECT_TRUE(FilesOf(other).begin()->second.ends_with(" ns\n"));
  // The attribute line at the head is not counted as an entry.
  EXPECT_EQ(ZKF_CountDBRecords(id, nullptr), 3);

  ZKS_CreateDBIndex create = {.databaseID = id};
  const ZKS_RemoveDBIndex remove = {.databaseID = id};
  // Requests about indexes succeed for a lexicon too.
  EXPECT_TRUE(ZKF_CreateDBIndices(&create) && ZKF_RemoveDBIndices(&remove));
  lexicon.wordParse.referenceTime = 1'500'000'000;
  uint64_t time = 0;
  ASSERT_TRUE(ZKF_GetDBMaintDate(id, 1, nullptr, &time));
  EXPECT_EQ(time, 1'500'000'000u);
}

// A lexicon whose folder is gone has no file to take along: an alteration makes it anew, empty, in the new folder, and
// a move of its data files is told that the folder is not there.
TEST(Alter, ALexiconWhoseFolderIsGoneIsMadeAnewWhereItMoves) {
  host::MemoryHost host;
  Lexicons lexicons(host);
  const uint32_t id = lexicons.Add(kDBTypeCustom, {"old"});
  ZKS_DatabaseDict& lexicon = host.databases.at(id).dict;
  const TempDir other;
  const std::string gone = other.PathOf("gone");
  // The folder is never made, so the definition names a place that does not exist.
  host::SetText(lexicon.dataPath, gone);
  const ZKS_MoveDBFile files = {.databaseID = id, .targetDirectory = other.path().c_str()};
  EXPECT_FALSE(ZKF_MoveDBFiles(&files, nullptr, nullptr));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchDirectory);
  EXPECT_EQ(Alter({.databaseID = id, .dataPath = other.path().c_str(), .pathChanges = 1}), 0);
  EXPECT_EQ(FilesOf(other).size(), 1u);
  // The words are read where the definition says, which is the new folder from here on.
  host::SetText(lexicon.dataPath, other.path());
  EXPECT_THAT(WordsOf(lexicon), IsEmpty());
}

TEST(MaintDate, IsTheLatestStamp) {
  // Gives 0 if the call fails, which none of the times below matches.
  const auto timeOf = [](int withIndexes) {
    uint64_t time = 0;
    return ZKF_GetDBMaintDate(1, withIndexes, nullptr, &time) ? time : 0;
  };
  Z_SetClock(1'600'000'000);
  Library library;
  Z_SetClock(1'600'001'000);
  // The records are stored without indexing, so that the index gets a later stamp of its own and
  // the two answers can be told apart.
  library.Add(1, 2, kWithoutIndexing);
  Z_SetClock(1'600'002'000);
  ASSERT_TRUE(library.CreateIndices());
  // The margin of 5 allows for time that passes after the clock was set.
  EXPECT_NEAR(timeOf(0), 1'600'001'000, 5);
  EXPECT_NEAR(timeOf(1), 1'600'002'000, 5);
  std::filesystem::remove(library.dir.PathOf("ZUN_1.IDX"));
  // With ZUN_1.IDX gone, the answer is the reference time from the definition.
  library.database().wordParse.referenceTime = 1'500'000'000;
  EXPECT_EQ(timeOf(0), 1'500'000'000u);
}

TEST(Options, IndexFilesAreSyncedOnlyWithoutACache) {
  const Engine engine;
  ZKS_MaintDBOption options = Engine::DefaultOptions();
  options.flushToDisk = 1;
  // The second call, with null, succeeds and leaves the options of the first in force.
  ASSERT_TRUE(ZKF_SetDBMaintOption(&options) && ZKF_SetDBMaintOption(nullptr));
  EXPECT_TRUE(Settings().flushToDisk && Settings().flushIndexToDisk);
  options.cacheCapacity = 4;
  ASSERT_TRUE(ZKF_SetDBMaintOption(&options));
  // With a cache the data files are still synced, while the index files no longer are.
  EXPECT_TRUE(Settings().flushToDisk && !Settings().flushIndexToDisk);
}

}  // namespace
}  // namespace qmv::test
