#include <filesystem>
#include <functional>

#include "library.h"

namespace qmv::test {
namespace {

using ::testing::IsEmpty;

TEST(Optimize, DropsDeletedRecordsAndKeepsTheOthers) {
  Library library;
  library.StartCache();
  library.Add(1, 120);
  Contents expected = library.Read();
  library.Delete({1, 30, 0, 70, 99});
  for (uint32_t id = 30; id <= 70; ++id) expected.Drop(id);
  for (const uint32_t id : {1, 99}) expected.Drop(id);
  const size_t size = library.dir.Read("ZUN_1.data").size();
  library.dir.Write("ZUN_1.IDX.link", "");

  const TempDir work;
  ASSERT_TRUE(library.Optimize({.workDirectory = work.path().c_str()})) << Z_GetLastError();
  EXPECT_TRUE(library.Read() == expected);
  EXPECT_LT(library.dir.Read("ZUN_1.data").size(), size);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 77);
  EXPECT_FALSE(library.dir.Has("ZUN_1.IDX.link"));
  EXPECT_THAT(work.List(), IsEmpty());
  EXPECT_TRUE(library.Validate());
}

// A work directory that cannot take copies shows where they are made.
TEST(Optimize, TheDeviceFlagKeepsCopiesOnTheirOwnDevice) {
  Library library(4);
  library.dir.Write("not a directory", "");
  const std::string work = library.dir.path() + "/not a directory";
  Contents expected = library.Read();
  library.Delete({2});
  expected.Drop(2);
  EXPECT_FALSE(library.Optimize({.workDirectory = work.c_str()}));
  ASSERT_TRUE(library.Optimize({.otherDeviceOnly = 1, .workDirectory = work.c_str()})) << Z_GetLastError();
  EXPECT_TRUE(library.Read() == expected);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 3);
}

TEST(Optimize, IdentifiersThatComeFreeAreIndexedAgain) {
  const Contents expected = LoadedBooks(12);
  Library library(6);
  library.Add(101, 106);
  library.Delete({7, 0, 12});
  ASSERT_TRUE(library.Optimize());
  EXPECT_EQ(IndexMark(1, kBody), 6u);
  library.Add(7, 12, kWithoutIndexing);
  ASSERT_TRUE(library.CreateIndices());
  EXPECT_TRUE(library.Read() == expected);
}

// What a run broken off between its swap and the lowering of the marks leaves: records 5 and 6 are gone from the data
// files, but the body's index still has them, and its mark.
void BreakOffAfterTheSwap(Library& library) {
  library.Delete({5, 6});
  const auto before = FilesOf(library.dir);
  ASSERT_TRUE(library.Optimize());
  for (const char* name : {"ZUN_1_5.IDX", "ZUN_1_5.INV"}) library.dir.Write(name, before.at(name));
  ASSERT_EQ(IndexMark(1, kBody), 6u);
}

TEST(Optimize, LowersTheMarksThatABrokenOffRunLeftTooHigh) {
  Library library(6);
  BreakOffAfterTheSwap(library);
  ASSERT_TRUE(library.Optimize());
  EXPECT_EQ(IndexMark(1, kBody), 4u);
}

// Whether a mark stands too high cannot be seen once the host stops answering; the optimisation then fails.
TEST(Optimize, AMarkThatCannotBeCheckedIsNotTakenForRight) {
  Library library(6);
  BreakOffAfterTheSwap(library);
  static bool dataRebuilt = false;
  dataRebuilt = false;
  library.host.refuseColumn = [](uint32_t, uint32_t) { return dataRebuilt; };
  const auto noteRebuild = [](int32_t subject, int64_t) { dataRebuilt |= subject == 0; };
  EXPECT_FALSE(library.Optimize({.progress = noteRebuild}));
  ASSERT_TRUE(dataRebuilt);
  library.host.refuseColumn = nullptr;
  ASSERT_TRUE(library.Optimize());
  EXPECT_EQ(IndexMark(1, kBody), 4u);
}

TEST(Optimize, ASelectionLeavesTheDataFilesAlone) {
  Library library(3);
  library.Delete({2});
  const std::string data = library.dir.Read("ZUN_1.data");
  const uint32_t columns[] = {kPrice, 0, kBody};
  ASSERT_TRUE(library.Optimize({.rangeCount = 3, .columnRanges = columns}));
  EXPECT_EQ(IndexedRecords(1, kBody).at("common"), (std::vector<uint32_t>{1, 3}));
  EXPECT_TRUE(IndexedRecords(1, kCode).contains("b2"));
  EXPECT_EQ(library.dir.Read("ZUN_1.data"), data);
}

// Whether a list of the body's index holds record `id`.
bool BodyLists(uint32_t id) {
  return std::ranges::any_of(IndexedRecords(1, kBody),
                             [&](const auto& key) { return std::ranges::count(key.second, id); });
}

// Each file's stamp runs on past the clock with the file's own writes within a second, and a clock may be set back, so
// the stamps of the index and of the record index tell nothing of which changed last. Set the clock so that the
// record index's stamp runs ahead: an index optimised again, with no record gone or come back since, stays as it was.
TEST(Optimize, AnIndexThatNoRecordHasLeftOrJoinedSinceIsNotRebuilt) {
  constexpr int64_t kEarly = 1700000000, kLate = kEarly + 1000;
  Z_SetClock(kEarly);
  Library library(8);
  Z_SetClock(kLate);
  library.Delete({2});
  Z_SetClock(kEarly);
  const uint32_t body[] = {kBody};
  const ZKS_OptimizeDB onlyBody = {.rangeCount = 1, .columnRanges = body};
  ASSERT_TRUE(library.Optimize(onlyBody));
  ASSERT_FALSE(BodyLists(2));
  const auto optimised = FilesOf(library.dir);
  ASSERT_TRUE(library.Optimize(onlyBody));
  EXPECT_TRUE(FilesOf(library.dir) == optimised);
}

// An index optimised again after records went does its work, and no stamp lets it pass over them. Set the clock so
// that the index's stamp runs ahead of the record index's.
TEST(Optimize, AnIndexIsRebuiltAfterRecordsWentWhateverTheStampsSay) {
  constexpr int64_t kEarly = 1700000000, kLate = kEarly + 1000;
  const struct {
    const char* name;
    std::vector<uint32_t> removed;  // Before the first optimisation, and so gone for good.
  } cases[] = {{"every deleted record came back", {}}, {"a record was removed, and the deleted came back", {4}}};
  for (const auto& [name, removed] : cases) {
    SCOPED_TRACE(name);
    Z_SetClock(kEarly);
    Library library(8);
    if (!removed.empty()) library.Delete(removed, RemoveRecords);
    library.Delete({2});
    Z_SetClock(kLate);
    const uint32_t body[] = {kBody};
    const ZKS_OptimizeDB onlyBody = {.rangeCount = 1, .columnRanges = body};
    ASSERT_TRUE(library.Optimize(onlyBody));
    Z_SetClock(kEarly);
    library.Delete({2}, [](ZKS_DBStore& store, std::span<const uint32_t> ids) {
      store.dirty = true;
      return std::ranges::all_of(ids, [&](uint32_t id) { return RecoverRecordEntry(store.index, id); });
    });
    ASSERT_TRUE(BodyLists(3));
    library.Delete({3});
    ASSERT_TRUE(library.Optimize(onlyBody));
    EXPECT_FALSE(BodyLists(3));
    EXPECT_TRUE(library.Validate()) << Z_GetLastError();
  }
}

// A filter counts its generations again from the first where its file was lost, and an older database's did so after
// each rebuild of its data files: the generation that the index applied comes round again with other records gone.
TEST(Optimize, AnIndexIsRebuiltWhenTheFilterCountsItsGenerationsAgain) {
  const struct {
    const char* name;
    std::function<void(Library&)> restart;
    std::vector<uint32_t> deletions;  // Until the generation is the one that the index applied.
  } cases[] = {
      {"an older database's filter, of the first generation after a rebuild of the data files",
       [](Library& library) {
         std::string filter = library.dir.Read("ZUN_1.IDX.FLT");
         filter.replace(8, 4, std::string("\0\0\1\0", 4));
         library.dir.Write("ZUN_1.IDX.FLT", filter);
       },
       {3}},
      {"a filter whose file was lost",
       [](Library& library) { ASSERT_TRUE(std::filesystem::remove(library.dir.PathOf("ZUN_1.IDX.FLT"))); },
       {3, 6}},
  };
  for (const auto& [name, restart, deletions] : cases) {
    SCOPED_TRACE(name);
    Library library(8);
    library.Delete({2});
    library.Delete({5});
    const uint32_t body[] = {kBody};
    const ZKS_OptimizeDB onlyBody = {.rangeCount = 1, .columnRanges = body};
    ASSERT_TRUE(library.Optimize(onlyBody));
    restart(library);
    for (const uint32_t id : deletions) library.Delete({id});
    ASSERT_EQ(library.dir.Read("ZUN_1.IDX.FLT").substr(8, 4), std::string("\0\0\2\0", 4));
    ASSERT_TRUE(BodyLists(3));
    ASSERT_TRUE(library.Optimize(onlyBody));
    EXPECT_FALSE(BodyLists(3));
    EXPECT_TRUE(library.Validate()) << Z_GetLastError();
  }
}

// A crash can leave the record index's header on disk without the entries written before it. Optimising is the
// repair: the records whose entries are lost are gone from the data files and the indexes, those before them stay as
// they were, and the database takes new records under the lost identifiers.
TEST(Optimize, RepairsARecordIndexThatLostItsLastEntries) {
  const Contents kept = LoadedBooks(7);
  const Contents reloaded = [] {
    Library other(7);
    other.Add(21, 23);
    return other.Read();
  }();
  for (const size_t partial : {0, 3}) {  // Cut between entries, or inside one.
    SCOPED_TRACE(partial);
    Library library(10);
    const std::string index = library.dir.Read("ZUN_1.IDX");
    const size_t width = (index.size() - 44) / 10;
    library.dir.Write("ZUN_1.IDX", index.substr(0, 44 + 7 * width + partial));

    // Until then nothing hangs, and the lost records cannot be read.
    const DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
    ASSERT_TRUE(data);
    EXPECT_FALSE(ZKF_GetDBDataRecord(data.get(), 9));
    EXPECT_EQ(Z_GetLastError(), kErrRecordNotFound);
    int done = 0;
    uint32_t walked = 0;
    for (uint32_t id = 0; (id = ZKF_GetDBDataNextID(data.get(), id, 0, UINT32_MAX, &done)) != 0;) walked = id;
    EXPECT_TRUE(done);
    EXPECT_LE(walked, 10U);
    uint32_t ids[] = {6, 7, 8, 9, 10, 11};
    EXPECT_EQ(ZKF_ValidateDBDataIDs(data.get(), 1, ids, 6, 1), UINT32_MAX);
    EXPECT_EQ(Z_GetLastError(), kErrNoSuchRecord);
    EXPECT_LE(library.Load(Books(21, 21)), 0);
    EXPECT_EQ(Z_GetLastError(), kErrDamagedChunk);

    ASSERT_TRUE(library.Optimize()) << Z_GetLastError();
    EXPECT_TRUE(library.Read() == kept);
    EXPECT_EQ(library.dir.Read("ZUN_1.IDX").size(), 44 + 7 * width);
    library.Add(21, 23);
    EXPECT_TRUE(library.Read() == reloaded);
    EXPECT_TRUE(library.Validate());
  }
}

// The records whose data a cut has taken cannot be kept, but the host is told: the call fails with the first one's
// error and identifier, having dropped them from the data files as deleted records.
TEST(Optimize, TellsOfTheRecordsThatItCouldNotRead) {
  Library library(190);
  Contents expected = library.Read();
  library.Delete({7});
  expected.Drop(7);
  const std::string data = library.dir.Read("ZUN_1.data");
  library.dir.Write("ZUN_1.data", data.substr(0, data.size() * 2 / 3));
  std::vector<uint32_t> lost;
  for (const auto& [id, fields] : expected.records) {
    if (!FetchRecord(1, id)) lost.push_back(id);
  }
  ASSERT_GT(lost.size(), 10U);
  for (const uint32_t id : lost) expected.Drop(id);

  EXPECT_FALSE(library.Optimize());
  EXPECT_THAT(Z_GetLastError(), ::testing::AnyOf(kErrReadPastEnd, kErrDamagedChunk));
  EXPECT_EQ(LastErrorPrompt(), std::to_string(lost.front()));
  for (const std::string& name : library.dir.List()) EXPECT_FALSE(name.ends_with(".OPT")) << name;
  EXPECT_EQ(library.Read().records, expected.records);
  EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), static_cast<int32_t>(expected.records.size()));

  // Like other deleted records they leave the indexes at the next run.
  ASSERT_TRUE(library.Optimize()) << Z_GetLastError();
  EXPECT_TRUE(library.Read() == expected);
  EXPECT_TRUE(library.Validate());
}

// Once the copies are in place the unreadable records are gone, and a later failure must not hide them: a second run
// would find them deleted and succeed. Here the last record is deleted, so its identifier comes free, and the indexes
// are written after the swap.
TEST(Optimize, AFailureAfterTheCopiesWereSwappedInStillTellsOfTheLostRecords) {
  constexpr int32_t kRecords = 30;
  Library library(kRecords);
  library.Delete({kRecords});
  const std::string data = library.dir.Read("ZUN_1.data");
  library.dir.Write("ZUN_1.data", data.substr(0, data.size() / 2));
  uint32_t firstLost = 0;
  for (uint32_t id = 1; id <= kRecords && firstLost == 0; ++id) {
    if (!FetchRecord(1, id)) firstLost = id;
  }
  ASSERT_NE(firstLost, 0U);
  const auto files = FilesOf(library.dir);

  bool lostAndFailed = false;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(Z_DeleteFiles(library.dir.path().c_str(), "ZUN_*"));
    for (const auto& [name, bytes] : files) library.dir.Write(name, bytes);
    Z_ArmFault(kFaultWrite | kFaultRename, nth, kFaultOnce);
    EXPECT_FALSE(library.Optimize());
    const bool struck = Z_DisarmFault();
    const std::string prompt = LastErrorPrompt();
    if (ZKF_CountDBRecords(1, nullptr) < kRecords - 1) {
      EXPECT_EQ(prompt, std::to_string(firstLost));
      lostAndFailed |= struck;
    }
    if (!struck) break;
  }
  EXPECT_TRUE(lostAndFailed);
}

TEST(Optimize, AFailedWriteLosesNothing) {
  Library library(12);
  Contents expected = library.Read();
  library.Delete({2});
  expected.Drop(2);
  library.dir.Write("ZUN_1.IDX.link", "");
  const auto files = FilesOf(library.dir);

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(Z_DeleteFiles(library.dir.path().c_str(), "ZUN_*"));
    for (const auto& [name, bytes] : files) library.dir.Write(name, bytes);
    Z_ArmFault(kFaultWrite | kFaultRename, nth, kFaultOnce);
    const bool optimized = library.Optimize();
    if (!Z_DisarmFault()) break;
    EXPECT_TRUE(optimized || library.dir.Has("ZUN_1.IDX.link"));
    for (const std::string& name : library.dir.List()) EXPECT_FALSE(name.ends_with(".OPT")) << name;
    ASSERT_EQ(library.Read().records, expected.records);
    ASSERT_TRUE(library.Optimize());
    ASSERT_TRUE(library.Read() == expected);
  }
  EXPECT_TRUE(library.Read() == expected);
}

// Where files are synced, the renames of the swap are too. When that fails the optimisation fails, and the database
// reads as it did, before the next writer and after it; that one puts the old files back, and optimises them.
TEST(Optimize, AFailedFolderSyncFailsTheSwapAndLosesNothing) {
  Library library(12);
  ZKS_MaintDBOption options = Engine::DefaultOptions();
  options.flushToDisk = 1;
  ASSERT_TRUE(ZKF_SetDBMaintOption(&options));
  Contents expected = library.Read();
  library.Delete({2, 12});
  expected.Drop(2);
  expected.Drop(12);
  const auto files = FilesOf(library.dir);

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(Z_DeleteFiles(library.dir.path().c_str(), "ZUN_*"));
    for (const auto& [name, bytes] : files) library.dir.Write(name, bytes);
    Z_ArmFault(kFaultFolderSync, nth, kFaultOnce);
    const bool optimized = library.Optimize();
    const bool struck = Z_DisarmFault();
    if (!struck) {
      EXPECT_TRUE(optimized) << Z_GetLastError();
      EXPECT_GT(nth, 2U) << "a mark placed and lifted";
      break;
    }
    EXPECT_FALSE(optimized);
    EXPECT_EQ(Z_GetLastError(), kErrFileCall);
    ASSERT_EQ(library.Read().records, expected.records);
    ASSERT_TRUE(library.Optimize()) << Z_GetLastError();
    ASSERT_TRUE(library.Read() == expected);
    EXPECT_FALSE(library.dir.Has("ZUN_1.IDX.SWAP"));
  }
}

}  // namespace
}  // namespace qmv::test
