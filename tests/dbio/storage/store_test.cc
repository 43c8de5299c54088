// The store, and the creation and alteration of its files.

#include "storage/store.h"

#include <filesystem>
#include <thread>

#include "file_test_support.h"
#include "foundation/writer_hold.h"
#include "host/memory_host.h"
#include "storage/data/schema.h"
#include "storage/ids/link_map.h"

namespace qmv::test {
namespace {

// Checks a store at the level of its files: their exact bytes, the refusal of bad definitions and
// damaged headers, the alteration of columns, and what is left after a failed write. The fixture
// creates database 7 in a temporary directory and registers a matching definition with a host in
// memory, which supplies what an older file lacks. A store opened for writing commits its changes
// when it closes, so many tests change a temporary store and open another to see what reached the
// disk. Faults are armed at the first, second and each later write until an operation runs
// through.
constexpr uint32_t kDatabase = 7;

ZKS_CreateDBColumn Column(uint32_t id, std::string_view type, uint8_t width = 0, uint32_t multiValue = 0) {
  ZKS_CreateDBColumn column{};
  column.columnID = id;
  SetFieldText(column.typeName, type);
  column.width = width;
  column.multiValue = multiValue;
  return column;
}

class StoreTest : public testing::Test {
 protected:
  // The host knows four columns and the files get three; the DATE is there for the tests that add
  // column 4. The mixed case of the type names and the 5 for several values show what creation
  // normalizes: the table holds capitals and a 1.
  void SetUp() override {
    database_.AddColumn("amount", "NUMBER", 114);
    database_.AddColumn("code", "CHAR", 9);
    database_.AddColumn("body", "DOCUMENT");
    database_.AddColumn("day", "DATE");
    ASSERT_TRUE(Create({Column(1, "number", 114, 5), Column(2, "Char"), Column(3, "DOCUMENT")}));
  }

  bool Create(const std::vector<ZKS_CreateDBColumn>& columns, const char* format = "fmt") {
    return CreateDBFiles(
        {kDatabase, dir_.path().c_str(), format, static_cast<int32_t>(columns.size()), columns.data()});
  }

  DBStorePtr Open(bool shared = false) { return OpenDBStore(kDatabase, dir_.path(), shared); }

  // An entry and a chunk stand in for a record.
  static void AddRecord(ZKS_DBStore& store) {
    uint64_t position = 0;
    ASSERT_TRUE(StoreChunk(store.data.headed.chunks, AsBytes("a record"), position));
    // The entry refers to the chunk by position, so the chunk is stored first. An id of 0 means
    // failure.
    ASSERT_NE(AppendRecordEntry(store.index, 0, position, 0, 0), 0U);
    // Without this mark the closing store would have nothing to commit.
    store.dirty = true;
  }

  // Returns the error, 0 for none.
  int32_t Alter(ZKS_AlterDB request, const std::vector<ZKS_CreateDBColumn>& added = {}, const Words& removed = {},
                const std::vector<ZKS_AlterDBColumn>& changed = {}) {
    request.databaseID = kDatabase;
    request.addedCount = static_cast<int32_t>(added.size());
    request.addedColumns = added.data();
    request.removedCount = static_cast<int32_t>(removed.size());
    request.removedColumns = removed.data();
    request.changedCount = static_cast<int32_t>(changed.size());
    request.changedColumns = changed.data();
    // Reports three keys for column 2 and none for the others, which matters to the test that
    // changes the index of column 2.
    const auto countKeys = [](uint32_t, uint32_t columnID) { return columnID == 2 ? 3 : 0; };
    return AlterDBColumns(request, dir_.path(), countKeys) ? 0 : TakeError();
  }

  // Opens the store anew, so the text shows what is on disk. Each column gives its id, type and
  // width, with a star for several values, and the format string ends the text: "2CHAR255 fmt".
  std::string Table() {
    const DBStorePtr store = Open();
    std::string text;
    for (const ZKS_ColumnEntry& entry : store->data.columns) {
      text += std::to_string(entry.columnID) + entry.typeName + std::to_string(entry.width) +
              (entry.multiValue ? "* " : " ");
    }
    return text + store->data.formatString;
  }

  TempDir dir_;
  // Built from dir_, which must therefore be declared first, just as host_ must come before
  // database_.
  std::string dataPath_ = dir_.PathOf("ZUN_7.data");
  host::MemoryHost host_;
  host::Database& database_ = host_.AddDatabase(kDatabase, dir_.path());
};

TEST_F(StoreTest, CreatesItsFilesByteForByte) {
  const std::string data = ReadFile(dataPath_);
  EXPECT_EQ(LoadLE<float>(data.data()), 6.0F);
  // Among these words, 163 is the file's length, the 48 bytes of the table after the first 115,
  // and 3 is the number of columns.
  EXPECT_EQ(WordsOf(data.substr(20, 48)), (Words{0x20, 0, 0, 163, 0, 3, 0, 114, 0, 104, 0, 0}));
  EXPECT_EQ(data.substr(68, 36), "GZIP" + std::string(32, '\0'));
  EXPECT_EQ(data.substr(106, 4), std::string("fmt", 4));
  // Each entry takes 16 bytes: 4 for the id, 9 for the type name, then number code, width and the
  // mark for several values. NUMBER 114 gives code 0x72 and width 8, CHAR without a width gets
  // 255, and DOCUMENT is marked for several values unasked.
  EXPECT_EQ(data.substr(115), std::string("\1\0\0\0NUMBER\0\0\0\x72\x08\1"
                                          "\2\0\0\0CHAR\0\0\0\0\0\0\xFF\0"
                                          "\3\0\0\0DOCUMENT\0\0\0\1",
                                          48));

  // A leftover of an earlier database, which creation must delete: the listing below does not
  // contain it.
  dir_.Write("ZUN_7.LOG", "old");
  const ScopedSetting mode(&EngineSettings::storageMode, 4);
  ASSERT_TRUE(Create({}, ""));
  std::string sizes;
  for (const std::string& name : dir_.List()) sizes += name + ' ' + std::to_string(dir_.Read(name).size()) + ' ';
  EXPECT_EQ(sizes, "ZUN_7.IDX 44 ZUN_7.bit 40 ZUN_7.data 104 ZUN_7.text 40 ");
  // A shared opening leaves the data file closed, which is why readers in other tests call
  // NeedDataFile first.
  EXPECT_FALSE(IsDataFileOpen(Open(true)->data));
  EXPECT_EQ(AddressLimit(Open()->data), 0x10000000U);
  EXPECT_EQ(Open()->index.header.flags, 0x40U);
}

TEST_F(StoreTest, RefusesBadDefinitions) {
  EXPECT_FALSE(Create({Column(1, "NUMBER", 7)}));
  EXPECT_EQ(ErrorPrompt(), "7");
  EXPECT_EQ(TakeError(), 18081);
  EXPECT_FALSE(Create({Column(1, "DATUM")}));
  EXPECT_EQ(ErrorPrompt(), "DATUM");
  EXPECT_EQ(TakeError(), 18013);
}

TEST_F(StoreTest, RefusesDamagedHeaders) {
  // Each case changes one byte. At offset 32 the recorded length 163 becomes 5, at 40 the column
  // count 3 becomes 2, at 119 NUMBER becomes XUMBER, and at 129 its width 8 becomes 4.
  const std::tuple<const char*, size_t, uint8_t, int32_t> cases[] = {
      {"ZUN_7.data", 0, 1, 18115},   {"ZUN_7.data", 21, 0x80, 18053}, {"ZUN_7.data", 32, 5, 18006},
      {"ZUN_7.data", 40, 2, 18117},  {"ZUN_7.data", 48, 0, 18117},    {"ZUN_7.data", 119, 'X', 18117},
      {"ZUN_7.data", 129, 4, 18117}, {"ZUN_7.IDX", 21, 0x80, 18053},  {"ZUN_7.IDX", 24, 9, 18006}};
  for (const auto& [name, offset, byte, code] : cases) {
    const std::string sound = dir_.Read(name);
    PatchFile<uint8_t>(dir_.PathOf(name), offset, byte);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(TakeError(), code) << name << ' ' << offset;
    // Puts the whole file back, so that each case meets only its own damage.
    dir_.Write(name, sound);
  }
}

TEST_F(StoreTest, TakesAnOldTablesNumberCodesFromTheHostAndKeepsThem) {
  // Clears the flags and, at 115 + 13 = 128, the number code of the first column, which makes the
  // table look like an old one.
  PatchFile<uint32_t>(dataPath_, 20, 0);
  PatchFile<uint8_t>(dataPath_, 128, 0);
  AddRecord(*Open());
  // The host changes its code after the writer has closed, so 114 can only come from the file.
  database_.columns[1].dict.widthCode = 100;
  EXPECT_EQ(Open()->data.columns[0].numberCode, 114);
}

// A data file whose table lacks the number codes gets a new table at its next save. A failure or a kill at any write of
// that save leaves a file that opens with its columns as they were.
TEST_F(StoreTest, AnInterruptedSaveOfAnOlderTableLeavesAFileThatOpens) {
  PatchFile<uint32_t>(dataPath_, 20, 0);
  PatchFile<uint8_t>(dataPath_, 128, 0);
  const std::string before = ReadFile(dataPath_);
  const auto save = [&] {
    DataFile data;
    const bool saved = OpenDataFile(data, dir_.path(), kDatabase, false) && SaveDataFile(data);
    // Closes the file on failure too, so the next attempt can open it.
    CloseDataFile(data);
    return saved;
  };
  const auto expectColumns = [&] {
    DataFile data;
    ASSERT_TRUE(OpenDataFile(data, dir_.path(), kDatabase, true)) << TakeError();
    ASSERT_EQ(data.columns.size(), 3U);
    EXPECT_EQ(data.columns[0].numberCode, 114);
    EXPECT_EQ(data.columns[2].columnID, 3U);
    EXPECT_EQ(data.formatString, "fmt");
    CloseDataFile(data);
  };
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    WriteFile(dataPath_, before);
    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    const bool saved = save();
    // Disarming tells whether the fault struck. If it did not, the save has fewer than nth writes
    // and flushes, and every one has been tried.
    if (!Z_DisarmFault()) {
      EXPECT_TRUE(saved);
      break;
    }
    EXPECT_FALSE(saved);
    Z_ClearError();
    expectColumns();
  }
  WriteFile(dataPath_, before);
  KillAtEachWrite(dataPath_, save, expectColumns);
  expectColumns();
  EXPECT_TRUE(LoadLE<uint32_t>(ReadFile(dataPath_).data() + 20) & kDataHasNumberCodes);
}

TEST_F(StoreTest, AltersAnythingWhileThereAreNoRecords) {
  ZKS_AlterDBColumn retype{};
  retype.columnID = 2;
  SetFieldText(retype.typeName, "NUMBER");
  retype.typeChanges = 1;
  ZKS_AlterDB noFormat{};
  noFormat.formatChanges = 1;
  // Naming a column twice, or adding an id that exists, is refused, and the table must stay as it
  // was.
  EXPECT_EQ(Alter({}, {}, {}, {retype, retype}), 17400);
  EXPECT_EQ(Alter({}, {Column(3, "DATE")}), 17400);
  EXPECT_EQ(Table(), "1NUMBER8* 2CHAR255 3DOCUMENT0* fmt");

  EXPECT_EQ(Alter(noFormat, {Column(4, "DATE")}, {1}, {retype}), 0);
  // The new type came without a width, so the host's 9 for column 2 decides, which takes 4 bytes.
  EXPECT_EQ(Table(), "2NUMBER4 3DOCUMENT0* 4DATE7 ") << "with the host's number code";
  // Column 3 is not named, yet no column is left: the 0 in the list takes the rest along.
  EXPECT_EQ(Alter({}, {}, {2, 0, 4}), 0);
  EXPECT_EQ(Table(), "");
  EXPECT_EQ(ReadFile(dataPath_).size(), 104U);
}

TEST_F(StoreTest, OnlyAddsAndRemovesColumnsOnceThereAreRecords) {
  AddRecord(*Open());
  ZKS_AlterDBColumn widen{};
  widen.columnID = 2;
  widen.widthChanges = 1;
  ZKS_AlterDBColumn reindex{};
  reindex.columnID = 2;
  reindex.indexChanges = 1;
  ZKS_AlterDB move{};
  move.pathChanges = 1;
  EXPECT_EQ(Alter({}, {}, {}, {widen}), 18015);
  EXPECT_EQ(Alter(move), 18015);
  EXPECT_EQ(Alter({}, {}, {}, {reindex}), 18080);
  reindex.noIndex = 1;
  EXPECT_EQ(Alter({}, {Column(4, "DATE")}, {1}, {reindex}), 0);
  // With records present, a removed column keeps its place, type and width under id 0. Without
  // records its entry disappears.
  EXPECT_EQ(Table(), "0NUMBER8* 2CHAR255 3DOCUMENT0* 4DATE7 fmt");
}

TEST_F(StoreTest, AFailedFlushKeepsJustTheFilesThatRecordsReferTo) {
  bool failedAfterCommit = false;
  for (uint64_t nth = 1;; ++nth) {
    const IDLinkMapPtr links = OpenIDLinkMap(dir_.path(), kDatabase, false);
    DBStorePtr store = Open();
    const uint32_t before = store->index.highestID;
    AddRecord(*store);
    ASSERT_TRUE(LinkRecordIDs(*links, 1, 2));
    // The index keeps a plain pointer, so links is declared before the store and outlives it.
    store->index.links = links.get();
    AddPendingFileName(store->newFiles, dir_.Write("new", "x"));
    AddPendingFileName(store->releasedFiles, dir_.Write("released", "x"));

    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    const bool flushed = FlushDBStore(*store);
    ASSERT_EQ(Z_DisarmFault(), !flushed);
    // A second flush must repeat the first result: a failed store stays failed.
    EXPECT_EQ(FlushDBStore(*store), flushed);
    // Closing after a flush must not write, so this fault has to be still unused when it is
    // disarmed.
    Z_ArmFault(kFaultWrite, 1, kFaultOnce);
    store.reset();
    EXPECT_FALSE(Z_DisarmFault()) << "closing writes nothing";

    const bool committed = Open()->index.highestID > before;
    // The new file stays exactly when the reopened index shows the record, even if the flush
    // reported failure. The released file goes only after a flush that succeeded.
    EXPECT_EQ(dir_.Has("new"), committed) << nth;
    EXPECT_EQ(dir_.Has("released"), !flushed) << nth;
    if (flushed) break;
    failedAfterCommit |= committed;
  }
  // Makes sure that at least one fault struck between the commit and the end of the flush.
  EXPECT_TRUE(failedAfterCommit);
}

TEST_F(StoreTest, AStoreMarkedFailedDiscardsItsChange) {
  DBStorePtr store = Open();
  AddRecord(*store);
  MarkDBStoreFailed(*store);
  EXPECT_FALSE(FlushDBStore(*store));
  store.reset();
  EXPECT_EQ(Open()->index.highestID, 0U);
}

// A reader sharing the read cache reads chunk heads in place; what it holds of the cache goes with its token.
TEST_F(StoreTest, AReaderHoldsNoPageOfTheReadCacheWithoutItsToken) {
  {
    // The inner block closes the writer, and so commits, before the reader opens.
    const DBStorePtr writer = Open();
    AddRecord(*writer);
    AddRecord(*writer);
  }
  const DBStorePtr reader = Open(true);
  ASSERT_TRUE(ShareStoreReads(*reader) && NeedDataFile(*reader));
  ZKS_RecordEntry first, second;
  ASSERT_TRUE(GetRecordEntry(reader->index, 1, first) && GetRecordEntry(reader->index, 2, second));
  // A head that the file ends close behind is read through the windows, and holds nothing.
  const uint64_t position = std::min(first.position, second.position);
  ByteVector image;
  ReleaseDBStoreToken(*reader);  // Forgets what the opening read ahead.
  ASSERT_TRUE(RetakeDBStoreToken(*reader));
  for (int read = 0; read < 2; ++read) {  // The second finds the page kept.
    ASSERT_TRUE(ReadChunk(reader->data.headed.chunks, position, image));
  }
  EXPECT_EQ(AsText(image), "a record");
  ASSERT_NE(reader->data.headed.chunks.viewed.get(), nullptr) << "read in place";
  ReleaseDBStoreToken(*reader);
  // A limit of 0 drops every page that nobody holds, so any bytes left would show that the reader
  // still holds one.
  Z_SetReadCacheLimit(0);
  EXPECT_EQ(Z_GetReadCacheBytes(), 0U);
  // The limit outlives this test, so the default is put back for the next ones.
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
}

using StoreThreadTest = StoreTest;

TEST_F(StoreThreadTest, WritersTakeTurnsAndReadersSeeWholeBatches) {
  constexpr int kBatches = 30;
  const auto write = [&] {
    for (int batch = 0; batch < kBatches; ++batch) {
      const DBStorePtr store = Open();
      AddRecord(*store);
      AddRecord(*store);
    }
  };
  std::jthread first(write);
  std::jthread second(write);
  for (int look = 0; look < kBatches; ++look) {
    const DBStorePtr store = Open(true);
    ASSERT_TRUE(NeedDataFile(*store));
    // Each batch adds two records and commits them together, so an odd highest id would mean that
    // a reader saw half a batch.
    ASSERT_EQ(store->index.highestID % 2, 0U);
    ZKS_RecordEntry entry;
    ByteVector image;
    ASSERT_TRUE(store->index.highestID == 0 || (GetRecordEntry(store->index, store->index.highestID, entry) &&
                                                ReadChunk(store->data.headed.chunks, entry.position, image)));
  }
  const DBStorePtr waiting = Open(true);
  ReleaseDBStoreToken(*waiting);  // Or the writers could never finish.
  first.join();
  second.join();
  EXPECT_TRUE(RetakeDBStoreToken(*waiting));
  // Two writers with 30 batches of two records each make 120.
  EXPECT_EQ(Open()->index.liveCount, 4U * kBatches);
}

// A creation, as a reset, deletes the record index before it makes it anew, and a writer of another process whose
// hold comes meanwhile holds nothing yet. Once the creation is done, whatever the writer changes first, opening the
// record index for writing or a file of an index, keeps other writers out from then on.
TEST_F(StoreTest, AWriterWhoseHoldFoundNoRecordIndexKeepsOthersOutOnceItIsBack) {
  const std::string recordIndex = dir_.PathOf("ZUN_7.IDX");
  // Each makes its first change, and tells whether another process's writer is kept out meanwhile.
  const std::function<bool()> firstChanges[] = {
      [&] {
        ZKS_RecordIndex index;
        return OpenRecordIndex(index, dir_.path(), kDatabase, false) && SeenLockedByAnother(recordIndex);
      },
      [&] {
        return CreateFileWith(dir_.PathOf("ZUN_7_1.IDX"), AsBytes("an index")) && SeenLockedByAnother(recordIndex);
      },
  };
  for (const auto& change : firstChanges) {
    int unnamed = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      Peer creator = PausedWriter(kFaultWrite | kFaultDelete, nth, [&] {
        const TokenHold hold = HoldDatabaseWriter(kDatabase, dir_.path());
        return hold && Create({Column(1, "number", 114, 5)});
      });
      // Hearing nothing means that the creator ran through without reaching its nth write or
      // deletion, so all pauses have been tried.
      if (!creator.turns.Hear()) {
        EXPECT_TRUE(creator.Finished());
        break;
      }
      // Only pauses without a record index matter here; at the others the creator is just let go
      // on.
      if (std::filesystem::exists(recordIndex)) {
        EXPECT_TRUE(creator.turns.Tell(true) && creator.Finished());
        continue;
      }
      ++unnamed;
      const TokenHold hold = HoldDatabaseWriter(kDatabase, dir_.path());
      ASSERT_TRUE(hold);
      EXPECT_TRUE(creator.turns.Tell(true) && creator.Finished());
      // The hold was taken while there was no index to lock, so the finished creation still leaves
      // it unlocked until the first change.
      EXPECT_FALSE(SeenLockedByAnother(recordIndex));
      EXPECT_TRUE(change());
    }
    // Guards against a loop that passes without ever pausing while the index was gone.
    EXPECT_GT(unnamed, 0);
  }
}

}  // namespace
}  // namespace qmv::test
