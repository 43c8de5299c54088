// The record index, and the filter that it keeps.

#include "storage/ids/record_index.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <random>

#include "file_test_support.h"
#include "storage/ids/link_map.h"
#include "storage/ids/record_filter.h"

namespace qmv::test {
namespace {

constexpr uint32_t kDatabase = 7;
constexpr uint32_t kMarker = 0xFFFFFFFF;
constexpr uint32_t kVersion61 = 0x40C33333;

class RecordIndexTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateRecordIndex(path_, NewFileHeader(6.0F)));
    Reopen();
  }

  void Reopen() { ASSERT_TRUE(OpenRecordIndex(index_, dir_.path(), kDatabase, false)); }
  void Flush() { ASSERT_TRUE(FlushRecordIndex(index_)); }

  void Append(uint32_t count) {
    while (count-- > 0) ASSERT_NE(AppendRecordEntry(index_, 0, 1000 + index_.highestID + 1, 0, 0), 0U);
  }

  void DeleteAndFlush(const Words& ids) {
    for (const uint32_t id : ids) ASSERT_TRUE(DeleteRecordEntry(index_, id));
    Flush();
  }

  ZKS_RecordEntry Entry(uint32_t id) {
    ZKS_RecordEntry entry;
    EXPECT_TRUE(GetRecordEntry(index_, id, entry));
    return entry;
  }

  // Record 1 stored anew as record 2, both live, as an update killed before it deleted the old version leaves them.
  void LeaveTwoLiveVersions() {
    Append(1);
    Flush();
    const IDLinkMapPtr links = OpenIDLinkMap(dir_.path(), kDatabase, false);
    index_.links = links.get();
    Append(1);
    ASSERT_TRUE(LinkRecordIDs(*links, 1, 2));
    Flush();
    index_ = {};
  }

  Words Cleared(Words ids, bool check = false, bool withMap = false, int32_t stride = 1) {
    const RecordFilterPtr filter = OpenRecordFilterRead(index_);
    EXPECT_TRUE(!withMap || LoadFilterMap(*filter, FilterMapKind::kGone));
    const int64_t cleared = ClearFilteredIDs(*filter, check, ids, stride);
    EXPECT_EQ(cleared, std::ranges::count(ids, 0U));
    return ids;
  }

  Words LiveIDs() {
    const RecordFilterPtr filter = OpenRecordFilterRead(index_);
    EXPECT_TRUE(LoadFilterMap(*filter, FilterMapKind::kGone));
    Words ids;
    for (uint32_t id = 0; SeekLiveID(*filter, id, UINT32_MAX) && id != 0; ++id) ids.push_back(id);
    return ids;
  }

  TempDir dir_;
  std::string path_ = dir_.PathOf("ZUN_7.IDX");
  std::string filterPath_ = path_ + ".FLT";
  std::string mapPath_ = path_ + ".MAP";
  ZKS_RecordIndex index_;
};

TEST_F(RecordIndexTest, LaysHeaderAndEntriesOutByteForByte) {
  EXPECT_EQ(WordsOf(ReadFile(path_).substr(20)), (Words{0, 5, 0, 0, 0, 0}));
  EXPECT_EQ(ReserveRecordID(index_, false), 1U);
  ASSERT_EQ(AppendRecordEntry(index_, 0, 0x0504030201, 6, 0), 1U);
  Append(3);
  ASSERT_TRUE(RemoveRecordEntry(index_, 3));
  DeleteAndFlush({2, 2, 99});

  const std::string bytes = ReadFile(path_);
  EXPECT_EQ(LoadLE<float>(bytes.data()), 6.0F);
  EXPECT_EQ(WordsOf(bytes.substr(20, 24)), (Words{3, 5, 0xFFFFFFF0, 3, 2, 4}));
  EXPECT_EQ(bytes.substr(44, 11), std::string("\6\0\0\x80\x3F\1\2\3\4\5\x40", 11));
  EXPECT_EQ(bytes.size(), 84U);
}

TEST_F(RecordIndexTest, IndexAndFilterAgreeWithAModel) {
  const ScopedSetting on(&EngineSettings::recordStateMap, 1);
  std::mt19937 random(2);
  std::vector<RecordState> model;  // By identifier - 1.
  for (int round = 0; round < 150; ++round) {
    const bool recovers = round % 7 == 0;
    for (uint32_t step = random() % 40; step > 0; --step) {
      const uint32_t action = random() % 10;
      if (action < 4 || model.empty()) {
        Append(1);
        model.push_back(kRecordLive);
        continue;
      }
      const auto id = static_cast<uint32_t>(action == 9 ? model.size() : 1 + random() % model.size());
      RecordState& state = model[id - 1];
      if (action >= 8) {
        ASSERT_TRUE(RemoveRecordEntry(index_, id));
        state = kRecordRemoved;
      } else if (recovers) {
        ASSERT_TRUE(RecoverRecordEntry(index_, id));
        if (state == kRecordDeleted) state = kRecordLive;
      } else {
        ASSERT_TRUE(DeleteRecordEntry(index_, id));
        if (state == kRecordLive) state = kRecordDeleted;
      }
      ASSERT_EQ(TestRecordEntry(index_, id), state);
    }
    Flush();
    while (!model.empty() && model.back() == kRecordRemoved) model.pop_back();
    if (round % 5 == 0) {
      ASSERT_TRUE(RebuildRecordFilter(dir_.path(), kDatabase, round % 2));
      Reopen();
    }

    Words all(model.size());
    std::iota(all.begin(), all.end(), 1);
    Words expected = all;
    for (uint32_t& id : expected) id = model[id - 1] == kRecordLive ? id : 0;
    ASSERT_EQ(Cleared(all), expected);
    ASSERT_EQ(Cleared({all.rbegin(), all.rend()}, true, true), Words(expected.rbegin(), expected.rend()));
    std::erase(expected, 0);
    ASSERT_EQ(LiveIDs(), expected);
    ASSERT_EQ(index_.liveCount, expected.size());
    ASSERT_EQ(ReadFile(path_).size(), 44 + 10 * model.size());
    // Once records have gone, a filter stays, with no runs while none is gone.
    ASSERT_EQ(dir_.Has("ZUN_7.IDX.FLT") && ReadFile(filterPath_).size() > 20, expected.size() < model.size());
  }
}

TEST_F(RecordIndexTest, ReportsEntriesThatAreNotThere) {
  Append(2);
  ASSERT_EQ(ReserveRecordID(index_, true), 3U);
  ZKS_RecordEntry entry;
  for (const auto& [id, code] : {std::pair{0U, 18004}, {3U, 18054}, {4U, 18004}}) {
    EXPECT_FALSE(GetRecordEntry(index_, id, entry));
    EXPECT_EQ(TakeError(), code);
  }
  EXPECT_EQ(AppendRecordEntry(index_, 3, 77, 0, 0), 3U);
  Flush();
  const std::string sound = ReadFile(path_);
  CutFile(path_, 44 + 25);
  Reopen();
  EXPECT_EQ(TestRecordEntry(index_, 3), kRecordUnreadable);
  EXPECT_EQ(ErrorPrompt(), "3");

  WriteFile(path_, sound);
  Reopen();
  Append(1);
  EXPECT_EQ(AppendRecordEntry(index_, 4, 78, 0, 0), 0U);
  EXPECT_EQ(TakeError(), 18085);
  EXPECT_FALSE(FlushRecordIndex(index_));
}

TEST_F(RecordIndexTest, AddsNoIdentifierBehindTheEndOfACutOrDamagedFile) {
  Append(3);
  Flush();
  for (const auto& [cut, highest] : {std::pair{64U, 3U}, {74U, 0x10000003U}}) {
    CutFile(path_, cut);
    PatchFile<uint32_t>(path_, 40, highest);
    Reopen();
    EXPECT_EQ(AppendRecordEntry(index_, 0, 77, 0, 0), 0U) << highest;
    EXPECT_EQ(ErrorPrompt(), path_);
    EXPECT_EQ(TakeError(), 18006);
    EXPECT_EQ(Entry(2).position, 1002U);
    EXPECT_FALSE(FlushRecordIndex(index_));
    EXPECT_EQ(ReadFile(path_).size(), cut);
  }
}

TEST_F(RecordIndexTest, AnOldFileRunsOutOfIdentifiersEarlier) {
  PatchFile<float>(path_, 0, 5.0F);
  PatchFile<uint32_t>(path_, 40, 0x3FFFFFFE);
  CutFile(path_, 44 + 0x3FFFFFFEULL * 10);  // Sparse: zeros stand for the entries that the header counts.
  Reopen();
  EXPECT_EQ(AppendRecordEntry(index_, 0, 1, 0, 0), 0x3FFFFFFFU);
  EXPECT_EQ(AppendRecordEntry(index_, 0, 1, 0, 0), 0U);
  EXPECT_EQ(TakeError(), 18029);
}

TEST_F(RecordIndexTest, WidensUntilBothPositionsFitAndCommitsNothingByIt) {
  ChangeRecordIndexFlags(index_, kIndexHasImages);
  Append(3);
  ASSERT_TRUE(SetRecordWeight(index_, 1, 2.5F));
  Flush();

  Z_ArmFault(kFaultRename, 1, kFaultOnce);
  EXPECT_FALSE(SetRecordEntry(index_, 2, 1ULL << 40, 0, 0));
  Z_DisarmFault();
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"ZUN_7.IDX"});
  Reopen();

  Append(1);
  ASSERT_TRUE(SetRecordEntry(index_, 2, 5, 0, 1ULL << 48));
  EXPECT_EQ(WordsOf(ReadFile(path_).substr(24, 20)), (Words{7, 0xFFFFFFF0, 0, 3, 3}));
  Flush();
  Reopen();
  EXPECT_EQ(index_.header.version, 6.1F);
  EXPECT_EQ(Entry(1).weight, 2.5F);
  EXPECT_EQ(Entry(2).imagePosition, 1ULL << 48);
  EXPECT_EQ(Entry(3).position, 1003U);
  EXPECT_EQ(Entry(4).position, 1004U);
}

TEST_F(RecordIndexTest, EachMergeIsANewGenerationOfRuns) {
  Append(30);
  DeleteAndFlush({5, 6, 7, 8, 9});
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), (Words{kMarker, kVersion61, 0x10000, 0, 0, 5, 0, 9}));
  DeleteAndFlush({20, 4, 21});
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), (Words{kMarker, kVersion61, 0x20000, 0, 0, 4, 0, 9, 20, 21}));
  EXPECT_EQ(Cleared({21, 5, 10, 6, 4, 7}, false, false, 2), (Words{0, 5, 10, 6, 0, 7}));
  EXPECT_EQ(Cleared({4, 5}, false, false, 0), (Words{4, 5}));

  // Past the last generation it comes round to the first, and counts the turn in the low bits, up to their last.
  uint32_t gone = 1;
  for (const auto& [last, next] :
       {std::pair{0xFFFE0000U, 0x10001U}, {0xFFFE0001U, 0x10002U}, {0xFFFEFFFFU, 0x1FFFFU}}) {
    PatchFile<uint32_t>(filterPath_, 8, last);
    DeleteAndFlush({gone++});
    EXPECT_EQ(OpenRecordFilterRead(index_)->generation(), next);
  }
}

// An index that has applied a generation takes the filter for applied while it has that generation, so every change of
// the gone records counts on from the last: a record that comes back, removed records dropped from the end, a time
// with none gone. A rebuild of the filter from the same entries keeps its generation.
TEST_F(RecordIndexTest, EveryChangeOfTheGoneRecordsIsANewGeneration) {
  Append(30);
  const auto filter = [&](uint32_t generation, Words runs) {
    runs.insert(runs.begin(), {kMarker, kVersion61, generation, 0, 0});
    return runs;
  };
  DeleteAndFlush({5});
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), filter(0x10000, {5}));
  ASSERT_TRUE(RecoverRecordEntry(index_, 5));
  Flush();
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), filter(0x20000, {}));
  ASSERT_TRUE(RebuildRecordFilter(dir_.path(), kDatabase, true));
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), filter(0x20000, {}));
  Reopen();
  DeleteAndFlush({6});
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), filter(0x30000, {6}));
  ASSERT_TRUE(RemoveRecordEntry(index_, 30));
  DeleteAndFlush({7});
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), filter(0x40000, {6, 7}));
  ASSERT_TRUE(RebuildRecordFilter(dir_.path(), kDatabase, true));
  EXPECT_EQ(WordsOf(ReadFile(filterPath_)), filter(0x40000, {6, 7}));
}

TEST_F(RecordIndexTest, ReadsRunsThatStraddleTheFilterBlocks) {
  Append(12000);
  Words gone;
  Words live;
  for (uint32_t id = 1; id <= 12000; ++id) (id % 4 ? gone : live).push_back(id);
  DeleteAndFlush(gone);
  ASSERT_GT(ReadFile(filterPath_).size(), 2 * 16384U);
  EXPECT_EQ(LiveIDs(), live);
  EXPECT_EQ(Cleared(gone), Words(gone.size()));
}

TEST_F(RecordIndexTest, AFailedFilterWriteNeitherFailsTheFlushNorBringsRecordsBack) {
  Append(9);
  DeleteAndFlush({2});
  const std::string index = ReadFile(path_);
  const std::string filter = ReadFile(filterPath_);
  for (const uint64_t nth : {2, 3}) {  // After the entry: the filter's words, its header.
    for (const int action : {kFaultOnce, kFaultExit}) {
      WriteFile(path_, index);
      WriteFile(filterPath_, filter);
      Reopen();
      const auto flush = [&] {
        Z_ArmFault(kFaultWrite, nth, action);
        DeleteAndFlush({5});
        EXPECT_TRUE(Z_DisarmFault());
      };
      if (action == kFaultOnce) {
        flush();
      } else {
        EXPECT_EXIT(flush(), testing::ExitedWithCode(kFaultExitStatus), "");
      }
      Reopen();
      EXPECT_EQ(Cleared({1, 2, 5}), (Words{1, 0, 0}));
    }
  }
}

TEST_F(RecordIndexTest, AsksTheIndexUntilAHeaderlessFilterIsRebuilt) {
  Append(5);
  DeleteAndFlush({2, 4});
  WriteFile(filterPath_, std::string("\1\0\0\0", 4));
  EXPECT_EQ(Cleared({1, 2, 3}), (Words{1, 0, 3}));
  EXPECT_EQ(LiveIDs(), (Words{1, 3, 5}));
  ASSERT_TRUE(RebuildRecordFilter(dir_.path(), kDatabase, false));
  EXPECT_EQ(WordsOf(ReadFile(filterPath_).substr(20)), (Words{2, 4}));
}

TEST_F(RecordIndexTest, RefusesACutFilterAndReplacesItAtTheNextFlush) {
  Append(9);
  DeleteAndFlush({2, 3, 4});
  for (const size_t size : {28, 22}) {
    CutFile(filterPath_, size);
    Words ids = {3};
    EXPECT_EQ(ClearFilteredIDs(*OpenRecordFilterRead(index_), false, ids), -1);
    EXPECT_EQ(TakeError(), 18084);
  }
  DeleteAndFlush({8});
  EXPECT_EQ(WordsOf(ReadFile(filterPath_).substr(8)), (Words{0x20000, 0, 0, 2, 0, 4, 8}));
}

TEST_F(RecordIndexTest, KeepsAStateMapUntilTheFilterChanges) {
  const ScopedSetting on(&EngineSettings::recordStateMap, 1);
  Append(20);
  ASSERT_TRUE(RemoveRecordEntry(index_, 3));
  Flush();
  ASSERT_TRUE(WriteFilterMap(index_));
  EXPECT_FALSE(dir_.Has("ZUN_7.IDX.MAP")) << "one identifier makes no map";

  ASSERT_TRUE(RemoveRecordEntry(index_, 12));
  Flush();
  ASSERT_TRUE(WriteFilterMap(index_));
  EXPECT_EQ(ReadFile(mapPath_), "\x80\x40");
  EXPECT_EQ(Cleared({3, 4, 21}, false, true), (Words{3, 4, 21})) << "nothing is deleted, and no check asked for";
  EXPECT_EQ(Cleared({3, 4, 21}, true, true), (Words{0, 4, 0}));
  CutFile(mapPath_, 1);
  EXPECT_EQ(Cleared({3, 4, 12}, false, true), (Words{0, 4, 0}));

  DeleteAndFlush({4});
  EXPECT_FALSE(dir_.Has("ZUN_7.IDX.MAP"));
  const RecordFilterPtr filter = OpenRecordFilterRead(index_);
  ASSERT_TRUE(LoadFilterMap(*filter, FilterMapKind::kRemovedOnly) && filter->HasMap());
  EXPECT_EQ(TestFilterID(*filter, 12, true), kRecordRemoved);
  EXPECT_EQ(TestFilterID(*filter, 4, true), kRecordLive);
  EXPECT_EQ(TestFilterID(*filter, 4, false), kRecordDeleted);
}

// Record 1 is stored anew as record 2. The links reach their file first, so however far the flush gets, opening for
// writing leaves one live version: the new one once it is committed, else the old one, which is then current again.
TEST_F(RecordIndexTest, OpeningForWritingLeavesOneLiveVersionOfARecordStoredAnew) {
  Append(1);
  Flush();
  const std::string saved = dir_.Write("saved", ReadFile(path_));
  struct Case {
    uint64_t failingWrite;  // 1 the header's flags, 2 the links, 3 the entries, 4 the header; 0 none.
    uint32_t liveID, supersededID;
  };
  for (const Case& test : {Case{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {0, 2, 1}}) {
    SCOPED_TRACE(test.failingWrite);
    WriteFile(path_, ReadFile(saved));
    std::filesystem::remove(path_ + ".link");
    Reopen();
    {
      const IDLinkMapPtr links = OpenIDLinkMap(dir_.path(), kDatabase, false);
      index_.links = links.get();
      Append(1);
      ASSERT_TRUE(LinkRecordIDs(*links, 1, 2));
      if (test.failingWrite != 0) Z_ArmFault(kFaultWrite, test.failingWrite, kFaultOnce);
      EXPECT_EQ(FlushRecordIndex(index_), test.failingWrite == 0);
      EXPECT_EQ(Z_DisarmFault(), test.failingWrite != 0);
      DropUnflushedLinks(*links);
      index_ = {};
    }
    Reopen();
    for (const uint32_t id : {1U, 2U}) EXPECT_EQ(TestRecordEntry(index_, id) == kRecordLive, id == test.liveID) << id;
    EXPECT_EQ(index_.liveCount, 1U);
    EXPECT_FALSE(index_.header.flags & kIndexVersionsUnsettled);
    const IDLinkMapPtr links = OpenIDLinkMap(dir_.path(), kDatabase, true);
    EXPECT_EQ(IsRecordSuperseded(*links, 1), test.supersededID == 1);
    EXPECT_EQ(FollowToCurrent(*links, 1) == 2, test.supersededID == 1);
  }
}

// Both versions are live and the mark says so. A failed write while an opening settles them leaves the mark, so the
// next opening settles what is left.
TEST_F(RecordIndexTest, SettlingCutShortIsFinishedByTheNextOpening) {
  LeaveTwoLiveVersions();
  const std::string saved = dir_.Write("saved", ReadFile(path_));
  const std::string savedLinks = dir_.Write("saved.link", ReadFile(path_ + ".link"));
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    WriteFile(path_, ReadFile(saved));
    WriteFile(path_ + ".link", ReadFile(savedLinks));
    Z_ArmFault(kFaultWrite, nth, kFaultOnce);
    // A filter that cannot be written is no failure, so the opening may succeed though a write failed.
    (void)OpenRecordIndex(index_, dir_.path(), kDatabase, false);
    const bool struck = Z_DisarmFault();
    index_ = {};
    Reopen();
    EXPECT_EQ(TestRecordEntry(index_, 1), kRecordDeleted);
    EXPECT_EQ(TestRecordEntry(index_, 2), kRecordLive);
    EXPECT_FALSE(index_.header.flags & kIndexVersionsUnsettled);
    const IDLinkMapPtr links = OpenIDLinkMap(dir_.path(), kDatabase, true);
    EXPECT_EQ(FollowToCurrent(*links, 1), 2U);
    if (!struck) break;
  }
}

// Both versions are live, and an opening in another process settles them. Each of its writes is marked for this
// process's readers, which may meet them half done as they may a commit's.
TEST_F(RecordIndexTest, SettlingIsMarkedForReadersOfOtherProcesses) {
  LeaveTwoLiveVersions();
  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE(nth);
    Peer settler = PausedWriter(kFaultWrite, nth, [&] {
      ZKS_RecordIndex opened;
      return OpenRecordIndex(opened, dir_.path(), kDatabase, false);
    });
    if (!settler.turns.Hear()) {
      EXPECT_TRUE(settler.Finished());
      break;
    }
    const FilePtr file(Z_OpenFile(path_.c_str(), kOpenRead));
    EXPECT_TRUE(file && Z_IsFileChangedElsewhere(file.get()));
    EXPECT_TRUE(settler.turns.Tell(true) && settler.Finished());
  }
  EXPECT_GT(nth, 1u);
  Reopen();
  EXPECT_EQ(TestRecordEntry(index_, 1), kRecordDeleted);
}

// An optimisation of a database without change log settles the versions, as every writer's opening does, and then
// deletes the link file, beside readers of other processes. Wherever that comes in a read-only opening that met the
// unsettled mark, the reader reads the versions by the file or, where it was gone, by the entries that the settling
// left: never a failure, and never both versions live.
TEST_F(RecordIndexTest, AReaderOpensBesideADeletionOfTheLinkFile) {
  LeaveTwoLiveVersions();
  const std::string saved = ReadFile(path_), savedLinks = ReadFile(path_ + ".link");
  std::pair<std::string, std::string> folderAndLinks = {dir_.path(), path_ + ".link"};
  Z_SetFaultPause(
      [](void* paths) {
        const auto& [folder, links] = *static_cast<std::pair<std::string, std::string>*>(paths);
        ZKS_RecordIndex writer;
        EXPECT_TRUE(OpenRecordIndex(writer, folder, kDatabase, false)) << Z_GetLastError();
        std::filesystem::remove(links);
      },
      &folderAndLinks);
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    WriteFile(path_, saved);
    WriteFile(folderAndLinks.second, savedLinks);
    Z_ArmFault(kFaultOpen, nth, kFaultPause);
    ZKS_RecordIndex reader;
    const bool opened = OpenRecordIndex(reader, dir_.path(), kDatabase, true);
    const bool struck = Z_DisarmFault();
    ASSERT_TRUE(opened) << Z_GetLastError();
    EXPECT_EQ(TestRecordEntry(reader, 1), kRecordDeleted);
    EXPECT_EQ(TestRecordEntry(reader, 2), kRecordLive);
    if (!struck) break;
  }
}

// A writer of another process deletes and brings back records and flushes, stopped before each write. A reader here
// that opens the record index and its filter meanwhile drops the records gone before the flush or those gone after
// it: the filter is written whole before its header, and without one the record index is asked.
TEST_F(RecordIndexTest, AReaderBesideAFlushOfAnotherProcessFiltersAsBeforeOrAfter) {
  Append(40);
  DeleteAndFlush({5, 6, 7, 20});
  index_ = {};
  const auto cleared = [&] {
    ZKS_RecordIndex reader;
    Words ids(40);
    std::iota(ids.begin(), ids.end(), 1);
    const RecordFilterPtr filter =
        OpenRecordIndex(reader, dir_.path(), kDatabase, true) ? OpenRecordFilterRead(reader) : nullptr;
    EXPECT_TRUE(filter && ClearFilteredIDs(*filter, false, ids, 1) >= 0);
    return ids;
  };
  const auto change = [&] {
    ZKS_RecordIndex writer;
    return OpenRecordIndex(writer, dir_.path(), kDatabase, false) && RecoverRecordEntry(writer, 6) &&
           DeleteRecordEntry(writer, 8) && DeleteRecordEntry(writer, 30) && FlushRecordIndex(writer);
  };
  const std::string index = ReadFile(path_), filter = ReadFile(filterPath_);
  const auto restore = [&] {
    WriteFile(path_, index);
    WriteFile(filterPath_, filter);
  };
  const Words before = cleared();
  ASSERT_TRUE(InAnotherProcess(change));
  const Words after = cleared();
  ASSERT_NE(before, after);
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    restore();
    Peer writer = PausedWriter(kFaultWrite, nth, change);
    if (!writer.turns.Hear()) {
      EXPECT_TRUE(writer.Finished());
      break;
    }
    const Words seen = cleared();
    for (size_t place = 0; place < seen.size(); ++place) {
      EXPECT_TRUE(seen[place] == before[place] || seen[place] == after[place]) << place + 1;
    }
    EXPECT_TRUE(writer.turns.Tell(true) && writer.Finished());
  }
}

// Another process deletes a record and writes a new filter and state map, of a wider span, after this process has read
// the old filter's header. A reader here takes no map but its own filter's: by the new map read over the old span,
// record 7 would be gone and record 9 live.
TEST_F(RecordIndexTest, AReaderTakesNoStateMapOfAFilterPutInThePlaceOfItsOwn) {
  const ScopedSetting on(&EngineSettings::recordStateMap, 1);
  Append(20);
  DeleteAndFlush({5, 9});
  ASSERT_TRUE(WriteFilterMap(index_));
  index_ = {};
  ASSERT_TRUE(OpenRecordIndex(index_, dir_.path(), kDatabase, true));
  const RecordFilterPtr filter = OpenRecordFilterRead(index_);
  ASSERT_TRUE(InAnotherProcess([&] {
    ZKS_RecordIndex writer;
    return OpenRecordIndex(writer, dir_.path(), kDatabase, false) && DeleteRecordEntry(writer, 3) &&
           FlushRecordIndex(writer) && WriteFilterMap(writer);
  }));
  ASSERT_TRUE(dir_.Has("ZUN_7.IDX.MAP"));
  ASSERT_TRUE(LoadFilterMap(*filter, FilterMapKind::kGone));
  Words ids = {5, 7, 9, 11};
  EXPECT_EQ(ClearFilteredIDs(*filter, false, ids, 1), 2);
  EXPECT_EQ(ids, (Words{0, 7, 0, 11}));
}

// Files that have been synced, in order, while a test keeps the list.
std::vector<std::string>* syncedFiles = nullptr;

// Where data files are synced, a power loss after the entries that commit new versions must not take their links.
TEST_F(RecordIndexTest, SyncsTheLinksOfNewVersionsBeforeTheEntriesThatCommitThem) {
  Append(1);
  Flush();
  const ScopedSetting syncing(&EngineSettings::flushToDisk, 1);
  const IDLinkMapPtr links = OpenIDLinkMap(dir_.path(), kDatabase, false);
  index_.links = links.get();
  Append(1);
  ASSERT_TRUE(LinkRecordIDs(*links, 1, 2));
  std::vector<std::string> synced;
  syncedFiles = &synced;
  Flush();
  syncedFiles = nullptr;
  index_.links = nullptr;
  EXPECT_EQ(synced, (std::vector<std::string>{"ZUN_7.IDX", "ZUN_7.IDX.link", "ZUN_7.IDX"}));
}

TEST_F(RecordIndexTest, KeepsTheExtraByteOfEachEntryThroughChangesAndWidening) {
  Append(2);
  Flush();
  // The same two entries, each with an extra byte behind its position.
  std::string bytes = ReadFile(path_).substr(0, 44);
  for (const auto& [position, extra] : {std::pair{'\x01', '\xA1'}, {'\x02', '\xA2'}}) {
    bytes += std::string("\0\0\0\x80\x3F", 5) + position + std::string("\x04\0\0\0", 4) + extra;
  }
  WriteFile(path_, bytes);
  PatchFile<uint32_t>(path_, 20, kIndexHasExtraByte);
  Reopen();
  EXPECT_EQ(Entry(1).position, 1025U);
  EXPECT_EQ(Entry(2).extraByte, 0xA2);

  ASSERT_TRUE(SetRecordEntry(index_, 2, 7, 0, 0) && SetRecordWeight(index_, 1, 0.5F) && DeleteRecordEntry(index_, 1));
  Append(1);
  Flush();
  bytes = ReadFile(path_);
  EXPECT_EQ(LoadLE<float>(bytes.data()), 6.1F);
  EXPECT_EQ(bytes.substr(44), std::string("\x40\0\0\0\x3F\x01\x04\0\0\0\xA1"
                                          "\0\0\0\x80\x3F\x07\0\0\0\0\xA2"
                                          "\0\0\0\x80\x3F\xEB\x03\0\0\0\0",
                                          33));

  ASSERT_TRUE(SetRecordEntry(index_, 3, 1ULL << 40, 0, 0));
  Flush();
  Reopen();
  EXPECT_EQ(ReadFile(path_).size(), 44 + 3 * 12U);
  EXPECT_EQ(Entry(2).extraByte, 0xA2);
  EXPECT_EQ(Entry(3).position, 1ULL << 40);
  ZKS_RecordEntry deleted;
  ASSERT_TRUE(LocateRecordEntry(index_, 1, deleted));
  EXPECT_EQ(deleted.extraByte, 0xA1);
  EXPECT_EQ(deleted.weight, 0.5F);
}

}  // namespace
}  // namespace qmv::test

// Notes each file that the engine syncs, by its name, and syncs it. It stands in for the system's call, so the engine's
// library must see it.
extern "C" __attribute__((visibility("default"))) int fdatasync(int descriptor) {
  if (qmv::test::syncedFiles) {
    const std::filesystem::path open = "/proc/self/fd/" + std::to_string(descriptor);
    qmv::test::syncedFiles->push_back(std::filesystem::read_symlink(open).filename());
  }
  return static_cast<int>(syscall(SYS_fdatasync, descriptor));
}
