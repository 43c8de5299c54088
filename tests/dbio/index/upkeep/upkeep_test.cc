/*
 * Builds indexes in temporary directories, then checks their creation, validation, optimization,
 * compaction and saving, also with a failing call, an interruption or damage on the way. The
 * model's Add puts postings into index and model together, deletions are marked in the record
 * index, Optimize rewrites the index, and MatchesModel reads it back through the exported calls.
 * Where an optimization is to fail, the files are compared with a snapshot taken before. Armed
 * faults, the clock and the free space belong to the process, not to a model, so tests put them
 * back themselves.
 */
#include <zunkit/fault.h>

#include <numeric>

#include "foundation/errors.h"
#include "index/search/index_search.h"
#include "modelled_index.h"

namespace qmv::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kEntireFrame[] = "POS;<Holoindex><Element><Name>a</Name></Element></Holoindex>";

TEST(IndexFiles, FollowTheColumnsType) {
  TempDir dir;
  const IndexLocation where{1, 2, dir.path().c_str()};
  // The cases share one directory, so each creation also has to clear away what the one before
  // left: the first makes an .AIDX that the second must not have. Byte 87 of the .INV is where the
  // frame code is expected; DATE makes no .INV to read it from.
  const std::tuple<NewIndex, Names, int> cases[] = {
      {{"DOCUMENT", kEntireFrame}, {"ZUN_1_2.AIDX", "ZUN_1_2.IDX", "ZUN_1_2.INV"}, 2},
      {{"document", " "}, {"ZUN_1_2.IDX", "ZUN_1_2.INV"}, 7},
      {{"PHRASE", "SEG"}, {"ZUN_1_2.IDX", "ZUN_1_2.INV"}, 1},
      {{"DATE"}, {"ZUN_1_2.IDX"}, 0},
  };
  for (const auto& [index, names, code] : cases) {
    ASSERT_TRUE(CreateIndexFiles(where, FileVariant::kLive, index));
    EXPECT_EQ(dir.List(), names);
    EXPECT_EQ(dir.Read("ZUN_1_2.IDX").size(), 2048U);
    EXPECT_EQ(code ? dir.Read("ZUN_1_2.INV")[87] : 0, code);
  }
  dir.Write("ZUN_1_2.IDX.OPT", "left over");
  dir.Write("ZUN_1_21.IDX", "another column's");
  // The refused frame still costs the column its old files, the left-over .OPT among them.
  // ZUN_1_21 begins with the same characters but belongs to another column and has to stay.
  EXPECT_FALSE(CreateIndexFiles(where, FileVariant::kLive, {"DOCUMENT", "SEGS"}));
  EXPECT_EQ(Z_GetLastError(), kErrBadFrameText);
  EXPECT_EQ(dir.List(), Names{"ZUN_1_21.IDX"});
  EXPECT_TRUE(TouchIndexHeader(where) && CompactIndex(where) && OptimizeIndex(where, {}));
}

TEST(IndexValidation, CatchesPlantedFaults) {
  const std::vector<uint32_t> rising = {5, 0, 6, 2, 7, 4};
  const std::vector<uint32_t> one = {5, 0};
  // Two-byte positions 2, 1 and 3. Four bytes give one record the positions 2 and 1, out of order;
  // three bytes do not make whole positions; two bytes are a valid list.
  const ByteVector falling = {2, 0, 1, 0, 3, 0};
  const auto add = [&](std::span<const uint32_t> values, size_t bytes) {
    return [=](ZKS_IndexHandle& index, ZKS_PostingsLocator) {
      return AddIndexKey(index, "planted", {values, ByteSpan(falling).first(bytes), {}, {}, 0, 0, kStructurePlain});
    };
  };
  const auto recount = [](auto change) {
    return [=](ZKS_IndexHandle& index, ZKS_PostingsLocator locator) {
      change(locator);
      return AddIndexKey(index, "two blocks", locator);
    };
  };
  const std::pair<std::function<bool(ZKS_IndexHandle&, ZKS_PostingsLocator)>, int32_t> cases[] = {
      {add(rising, 6), kErrPostingsOrder},
      {add(one, 4), kErrPostingsOrder},
      {add(one, 3), kErrPositionOffsets},
      {recount([](auto& locator) { ++locator.positionCount; }), kErrPositionCount},
      {recount([](auto& locator) { ++locator.recordCount; }), kErrRecordCount},
      // The counts are used up by the newest block.
      {recount([](auto& locator) { locator.positionCount = locator.recordCount = 1; }), kErrPositionCount},
  };
  for (const auto& [plant, code] : cases) {
    ModelledIndex model({kStructurePlain, "POS"});
    IndexPtr index = model.Open();
    const std::vector<uint32_t> newest = {100, 0};
    ASSERT_TRUE(model.Add(*index, "two blocks", model.SomeIDs(20, 1, 99)));
    ASSERT_TRUE(AddIndexKey(*index, "two blocks", {newest, ByteSpan(falling).first(2), {}, {}, 0, 0, kStructurePlain}));
    ASSERT_TRUE(SaveIndexHandle(*index) && model.Validate() && FindIndexKey(*index, "two blocks", 1));
    ASSERT_TRUE(plant(*index, index->keyPostings.locator) && SaveIndexHandle(*index));
    EXPECT_FALSE(model.Validate());
    EXPECT_EQ(Z_GetLastError(), code);
  }
}

TEST(IndexValidation, MindsRemovedRecordsButNotDeletedOnes) {
  ModelledIndex model({});
  ASSERT_TRUE(model.Add(*model.Open(), "key", {3, 5, 8}));
  model.Delete({5});
  // Record 4 is not in the key, so removing it changes nothing; removing 8 leaves a posting
  // without a record. Record 5 is only deleted and still posted, which passes in the first round.
  for (const uint32_t removed : {4, 8}) {
    model.ChangeRecords([&](ZKS_RecordIndex& records) { EXPECT_TRUE(RemoveRecordEntry(records, removed)); });
    model.ChangeRecords([&](ZKS_RecordIndex& records) {
      const RecordFilterPtr filter = OpenRecordFilterRead(records);
      ASSERT_TRUE(LoadFilterMap(*filter, FilterMapKind::kRemovedOnly));
      EXPECT_EQ(model.Validate(filter.get()), removed == 4);
    });
  }
  EXPECT_EQ(Z_GetLastError(), kErrIndexDisagrees);
}

// The progress callback is a plain function pointer, so what it sees has to go to a global. The
// label is kept as -1, below any percentage, and so fits the strictly rising order checked later.
std::vector<int64_t> reports;
void Report(int32_t subject, int64_t value) { reports.push_back(subject == kProgressLabel ? -1 : value); }

TEST(IndexOptimization, WorksOnlyWhenThereIsSomethingToGain) {
  ModelledIndex model({});
  model.Fill(300);
  model.Delete({1, 2, 3});
  const auto rebuilds = [&] {
    reports.clear();
    EXPECT_TRUE(model.Optimize(Report));
    return !reports.empty();
  };
  ASSERT_TRUE(rebuilds());
  EXPECT_TRUE(std::ranges::adjacent_find(reports, std::greater_equal()) == reports.end());
  EXPECT_EQ(reports.front(), -1);
  EXPECT_EQ(std::vector(reports.end() - 4, reports.end()), (std::vector<int64_t>{85, 90, 95, 100}));
  EXPECT_EQ(model.Open()->header.goneRecords, 3U);

  // An index counts as current only once its stamp has passed that of the record index.
  Z_SetClock(4'000'000'000);
  ASSERT_TRUE(TouchIndexHeader(model.where));
  EXPECT_TRUE(rebuilds());
  EXPECT_FALSE(rebuilds());
  model.Delete({4});
  EXPECT_TRUE(rebuilds());
  Z_SetClock(0);
}

TEST(IndexOptimization, KeepsTheListsFormWhenTheDefinitionChanges) {
  ModelledIndex model({kStructureCoded});
  model.Fill(300);
  model.host.databases[1].dict.invertMode = 1;
  ASSERT_TRUE(model.Optimize());
  EXPECT_EQ(GetPostingsStructure(*model.Open()), kStructureCoded);
  EXPECT_TRUE(model.MatchesModel());
}

TEST(IndexOptimization, ValueIndexLosesAPostingsFileThatItNoLongerNeeds) {
  ModelledIndex model({kStructurePacked, nullptr});
  // Six records need an .INV. The two left after the deletion do without one, and MatchesModel
  // still has to find them.
  ASSERT_TRUE(model.Add(*model.Open(), "key", {1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(model.dir.Has("ZUN_1_1.INV"));
  model.Delete({1, 2, 3, 4});
  ASSERT_TRUE(model.Optimize());
  EXPECT_FALSE(model.dir.Has("ZUN_1_1.INV"));
  EXPECT_TRUE(model.MatchesModel());
}

TEST(IndexOptimization, FiltersFeatureKeysButNotSymbolCodes) {
  ModelledIndex model({kStructurePacked, kEntireFrame});
  IndexPtr index = model.Open();
  ASSERT_TRUE(AttachAuxIndex(*index) && model.Add(*index, "key", {1}) &&
              model.Add(*index->aux, "2.a", {1, 2, 3, 4, 5}));
  // These keys hold a code where others hold postings. Code 2 is also the number of a deleted
  // record, so a rebuild that took it for a posting could drop it. They sort after "2.a" in the
  // order given, which makes the codes 2, 0, 2 below.
  for (const auto& [key, code] : {std::pair{"2.a#", 2}, {"2.a=first", 0}, {"2.a=third", 2}}) {
    TreeEntry entry{static_cast<uint64_t>(code)};
    CopyKeyValue(index->aux->tree, entry.key, key);
    ASSERT_TRUE(InsertTreeEntry(index->aux->tree, entry));
  }
  index.reset();
  model.Delete({2, 3});
  ASSERT_TRUE(model.Optimize());

  index = model.Open();
  ASSERT_TRUE(AttachAuxIndex(*index) && FindIndexKey(*index->aux, nullptr, 0));
  EXPECT_EQ(index->aux->keyStats.records, 3U);
  for (const uint64_t code : {2, 0, 2}) {
    ASSERT_TRUE(NextIndexKey(*index->aux));
    EXPECT_EQ(index->aux->cursor.entry.value, code);
  }
}

// The copy is then saved on the way: between two keys, and within one key's list.
TEST(IndexOptimization, ListsMayExceedTheFlushThreshold) {
  ModelledIndex model({kStructurePlain, "POS4"});
  std::vector<uint32_t> words(16000);
  std::iota(words.begin(), words.end(), 1);
  const ByteSpan positions(reinterpret_cast<const uint8_t*>(words.data()), words.size() * sizeof words[0]);
  // Each record has 16,000 four-byte positions, 64,000 bytes in all, so ten records more than the
  // threshold holds make the list of "all" exceed it on its own.
  const uint32_t records = FlushThreshold() / positions.size() + 10;
  IndexPtr index = model.Open();
  for (uint32_t id = 1; id <= records; ++id) {
    const uint32_t pair[] = {id, 0};
    const ZKS_PostingsList list{.values = pair, .positions = positions, .structure = kStructurePlain};
    ASSERT_TRUE(AddIndexKey(*index, "all", list) && AddIndexKey(*index, ("own" + std::to_string(id)).c_str(), list));
  }
  index.reset();
  model.Delete({2});
  ASSERT_TRUE(model.Optimize() && model.Validate()) << Z_GetLastError();

  index = model.Open();
  // Deleting record 2 ends the key "own2": "all" and records - 1 others remain. Each position is
  // counted twice, once under "all" and once under the record's own key.
  EXPECT_EQ(index->tree.keyCount, records);
  EXPECT_EQ(index->header.totalPositions, 2.0 * (records - 1) * words.size());
  ASSERT_TRUE(FindIndexKey(*index, "all", kFindExact));
  EXPECT_EQ(index->keyStats.records, records - 1);
}

TEST(IndexCompaction, RewritesOnlyTheKeyFile) {
  for (const uint8_t structure : {kStructureRows, kStructurePacked}) {
    ModelledIndex model({structure, nullptr});
    model.Fill(300);
    IndexPtr index = model.Open();
    for (int i = 1000; i < 2000; ++i) ASSERT_TRUE(model.Add(*index, "more" + std::to_string(i), {7}));
    index.reset();
    auto before = model.Files();
    ASSERT_TRUE(CompactIndex(model.where));
    auto after = model.Files();
    EXPECT_TRUE(model.MatchesModel());
    ASSERT_TRUE(CompactIndex(model.where));
    EXPECT_TRUE(model.Files() == after);
    // Taking the key file out of both maps leaves the other files for the next line, which must be
    // the same byte for byte. So this has to follow the comparison for the second compaction.
    EXPECT_LT(after.extract("ZUN_1_1.IDX").mapped().size(), before.extract("ZUN_1_1.IDX").mapped().size());
    EXPECT_TRUE(before == after);
  }
}

TEST(IndexOptimization, FailureLeavesTheLiveFiles) {
  ModelledIndex model({});
  model.Fill();
  model.Delete({1, 2, 3});
  const auto before = model.Files();
  const auto untouched = [&] { return model.Files() == before && model.work.List().empty(); };

  Z_SetFreeSpace(4096);
  EXPECT_FALSE(model.Optimize());
  Z_SetFreeSpace(-1);
  EXPECT_EQ(Z_GetLastError(), kErrNoFreeSpace);
  model.host.interrupt = [polls = 0](int) mutable { return ++polls == 30; };
  EXPECT_FALSE(model.Optimize());
  EXPECT_TRUE(untouched());

  uint64_t nth = 1;
  // Fails the first, second, third operation and so on, one in each round, until Optimize
  // succeeds. The bound after the loop makes sure that a good number of failures were really
  // tried.
  for (;; ++nth) {
    Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRename | kFaultRead, nth, kFaultOnce);
    const bool optimized = model.Optimize();
    Z_DisarmFault();
    if (optimized) break;
    ASSERT_TRUE(untouched()) << nth;
  }
  EXPECT_GT(nth, 15U);
  EXPECT_TRUE(model.MatchesModel());
}

TEST(IndexOptimization, DamagedSourceIsNotSwappedForAPartialCopy) {
  ModelledIndex model({});
  model.Fill(300);
  std::string keys = model.dir.Read("ZUN_1_1.IDX");
  // Overwrites the whole 1024-byte page with the last "long" in it: an offset of 5000 gives 5000 /
  // 1024 * 1024 = 4096.
  keys.replace(keys.rfind("long") / 1024 * 1024, 1024, 1024, '\xEE');
  model.dir.Write("ZUN_1_1.IDX", keys);
  const auto before = model.Files();
  EXPECT_FALSE(model.Optimize() || CompactIndex(model.where));
  EXPECT_EQ(Z_GetLastError(), kErrDamagedPage);
  EXPECT_TRUE(model.Files() == before);
}

TEST(IndexOptimization, UnreadableRecordFilterFailsTheRebuild) {
  ModelledIndex model({});
  model.Fill();
  model.Delete({1, 2, 3});
  model.ChangeRecords([](ZKS_RecordIndex& records) {
    ASSERT_TRUE(WriteFilterFile(records, IDRuns{{1, 3}}, NextFilterGeneration(0)));
    // A run that is opened and never closed.
    const FilePtr filter(Z_AppendFile(FilterPath(records).c_str()));
    const uint8_t open[4] = {};
    ASSERT_TRUE(filter && Z_WriteFile(filter.get(), open, sizeof open) == sizeof open);
  });
  const auto before = model.Files();
  EXPECT_FALSE(model.Optimize());
  EXPECT_EQ(Z_GetLastError(), kErrDamagedFilter);
  EXPECT_TRUE(model.Files() == before && model.work.List().empty());
}

// The filter's generation has 16 bits, so as many changes bring it round to the one that an index applied. An index
// that it has come round to, with as many records gone but not the same ones, is rebuilt all the same.
TEST(IndexOptimization, RebuildsAnIndexWhoseGenerationTheFilterHasComeRoundTo) {
  constexpr int kGenerations = 0xFFFE;
  ModelledIndex model({});
  model.Fill();
  model.Delete({1, 2, 3});
  ASSERT_TRUE(model.Optimize());
  // All the generations but two go by, as the changes of years would make them.
  model.ChangeRecords([](ZKS_RecordIndex& records) {
    uint32_t counter = StoredFilterGeneration(FilterPath(records));
    for (int step = 0; step < kGenerations - 2; ++step) counter = NextFilterGeneration(counter);
    ASSERT_TRUE(WriteFilterFile(records, IDRuns{{1, 3}}, counter));
  });
  // After this change and the next, records 2, 3 and 4 are gone instead of 1, 2 and 3: again
  // three. With the generation back at its old value too, neither number shows the difference.
  // Record 1 gets no postings back, as the first Optimize dropped them from index and model.
  model.ChangeRecords([](ZKS_RecordIndex& records) { ASSERT_TRUE(RecoverRecordEntry(records, 1)); });
  model.Delete({4});
  ASSERT_TRUE(model.Optimize());
  EXPECT_TRUE(model.MatchesModel());
}

TEST(IndexOptimizationDeathTest, KillLeavesTheLiveFilesAndHindersNoRetry) {
  ModelledIndex model({});
  model.Fill();
  const auto before = model.Files();
  for (const uint64_t nth : {1, 3, 5}) {
    // The statement runs in a child process that ends at the nth write without running the model's
    // destructor. The armed fault dies with it, while its half-written files stay for the next try
    // to cope with.
    EXPECT_EXIT((Z_ArmFault(kFaultWrite, nth, kFaultExit), model.Optimize()), testing::ExitedWithCode(kFaultExitStatus),
                "");
    EXPECT_TRUE(model.Files() == before);
  }
  EXPECT_TRUE(model.Optimize() && model.MatchesModel());
  EXPECT_TRUE(model.work.List().empty());
}

TEST(PostingsSave, FailedWriteIsReportedAndEndsAllWriting) {
  for (uint64_t nth = 1;; ++nth) {
    ModelledIndex model({});
    model.Fill(300);
    IndexPtr index = model.Open();
    ASSERT_TRUE(model.Add(*index, "long", model.SomeIDs(50)) && model.Remove(*index, "key50", model.SomeIDs(9000)));
    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    const bool saved = SaveIndexHandle(*index);
    // Exactly one may hold: the save succeeded or the fault struck. A struck fault with a
    // successful save would be a lost error.
    ASSERT_NE(saved, Z_DisarmFault() != 0) << nth;
    if (saved) {
      EXPECT_TRUE(model.MatchesModel());
      EXPECT_GT(nth, 4U);
      break;
    }
    const auto torn = model.Files();
    // After a failed save the handle must refuse both calls and write nothing more. release()
    // hands it to the close, so it is not closed twice.
    EXPECT_FALSE(SaveIndexHandle(*index) || CloseIndexHandle(index.release()));
    EXPECT_TRUE(model.Files() == torn) << nth;
    // Torn files may or may not read as an index, so the results are not checked; the calls only
    // have to return.
    static_cast<void>(model.MatchesModel());
    model.Validate();
  }
}

}  // namespace
}  // namespace qmv::test
