// Rebuilds, and what failed writes, kills and damaged files may leave.

#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/clock.h>

#include <random>

#include "fixtures/other_process.h"
#include "foundation/errors.h"
#include "record_test_support.h"
#include "storage/columns/column_image.h"

namespace qmv::test {
namespace {

enum : uint32_t { kTitle = 1, kNumber, kBody, kBlob };

using Snapshot = std::map<std::string, std::string>;

class RecordFaults : public testing::Test {
 protected:
  void SetUp() override {
    db_.definition.AddColumn("title", "PHRASE").imageColumn = 1;
    db_.definition.AddColumn("number", "NUMBER", 9).multiValue = 1;
    db_.definition.AddColumn("body", "DOCUMENT").weighted = 1;
    db_.definition.AddColumn("blob", "BIT");
    db_.Create();
    ASSERT_TRUE(AppendBatch(1, 4));
  }
  void TearDown() override { Z_SetFreeSpace(-1); }

  static void Fill(RecordBuilder& record, uint32_t id) {
    const std::string name = std::to_string(id);
    record.Add(kTitle, "title " + name).Add(kNumber, NumberKey(name, 9));
    record.AddDocument(kBody, std::string(200, 's') + name, kStoredInSideFile);
    record.AddDocument(kBody, "own " + name, kStoredInOwnFile).AddDocument(kBlob, "bit " + name, kStoredInSideFile);
  }

  static RecordContents Expected(uint32_t id) {
    const std::string name = std::to_string(id);
    return {{kTitle, {"title " + name}},
            {kNumber, {WithNul(name)}},
            {kBody, {std::string(200, 's') + name, "own " + name}},
            {kBlob, {"bit " + name}}};
  }

  static bool AppendTo(ZKS_DBStore& store, uint32_t id) {
    RecordBuilder record;
    Fill(record, id);
    return AppendRecord(store, record.head, 0) == id;
  }

  // After a failure the store must refuse to go on.
  bool Change(const std::function<bool(ZKS_DBStore&)>& change) {
    const DBStorePtr store = db_.OpenStore();
    if (!store) return false;
    if (change(*store) && FlushDBStore(*store)) return true;
    EXPECT_NE(Z_GetLastError(), 0);
    EXPECT_FALSE(DeleteRecords(*store, Words{1}) || FlushDBStore(*store));
    return false;
  }

  bool AppendBatch(uint32_t first, uint32_t last) {
    return Change([&](ZKS_DBStore& store) {
      uint32_t id = first;
      while (id <= last && AppendTo(store, id)) ++id;
      return id > last;
    });
  }

  void ExpectIntact(const Words& ids) {
    const DescriptorPtr desc = db_.OpenPrinted(), images = db_.OpenPrinted({kTitle});
    for (const uint32_t id : ids) {
      EXPECT_EQ(Fetch(desc, id), Expected(id));
      EXPECT_EQ(Fetch(images, id)[kTitle], Expected(id)[kTitle]);
    }
  }

  Snapshot Save() const {
    Snapshot files;
    for (const std::string& name : db_.dir.List()) files[name] = db_.dir.Read(name);
    return files;
  }

  void Restore(const Snapshot& files) const {
    for (const std::string& name : db_.dir.List()) std::filesystem::remove(db_.dir.PathOf(name));
    for (const auto& [name, bytes] : files) db_.dir.Write(name, bytes);
  }

  // From the same files each time, strikes at the first such operation of `work`, then at the second, and so on. With
  // `thenKinds`, every operation of those kinds fails from the moment after the strike.
  void StrikeAtEachStep(uint32_t kinds, int action, const std::function<bool()>& work,
                        const std::function<void(bool succeeded)>& check, uint32_t thenKinds = 0) {
    const Snapshot before = Save();
    uint64_t step = 0;
    for (bool struck = true; struck && !HasFailure();) {
      SCOPED_TRACE(++step);
      Restore(before);
      Z_ClearError();
      bool succeeded = false;
      if (action != kFaultExit) {
        Z_ArmFault(kinds, step, action);
        if (thenKinds != 0) Z_ArmFaultAfter(thenKinds, 1, kFaultFromThenOn);
        succeeded = work();
        // Only the last fault armed tells whether it struck; the first did when the work failed.
        struck = Z_DisarmFault() || (thenKinds != 0 && !succeeded);
      } else if (const pid_t child = fork()) {
        int status = 0;
        waitpid(child, &status, 0);
        succeeded = status == 0;
        struck = WEXITSTATUS(status) == kFaultExitStatus;
      } else {
        Z_ArmFault(kinds, step, action);
        _exit(!work());
      }
      EXPECT_TRUE(struck || succeeded);
      check(succeeded);
    }
    EXPECT_GT(step, 5U);
    Restore(before);
  }

  // What a reader finds of each record: its contents, whole and from the images, and its weights.
  struct Seen {
    RecordContents record, images;
    std::map<uint32_t, float> weights;
    bool operator==(const Seen&) const = default;
  };
  std::map<uint32_t, Seen> SeenNow(const Words& ids) const {
    const DescriptorPtr desc = db_.OpenPrinted(), images = db_.OpenPrinted({kTitle});
    std::map<uint32_t, Seen> seen;
    for (const uint32_t id : ids) seen[id] = {Fetch(desc, id), Fetch(images, id), WeightsOf(desc, id)};
    return seen;
  }

  // By column, the record's own under 0; none when they cannot be had.
  static std::map<uint32_t, float> WeightsOf(const DescriptorPtr& desc, uint32_t id) {
    std::map<uint32_t, float> weights;
    const ZKS_DATAWeight* pair = ZKF_GetDBDataWeight(desc.get(), id, 0);
    for (; pair && !weights.contains(0); ++pair) weights[uint32_t{pair->columnID}] = pair->weight;
    return weights;
  }

  // Gives the record's body a weight in its column image, as a rebuild of the weights does.
  static bool GiveWeight(ZKS_DBStore& store, uint32_t id, float weight) {
    const ZKS_ImagePiece piece{kBody, {reinterpret_cast<const uint8_t*>(&weight), sizeof weight}};
    ZKS_RecordEntry entry;
    if (!GetRecordEntry(store.index, id, entry)) return false;
    uint64_t position = entry.imagePosition;
    store.dirty = true;
    return BuildColumnImage(store.images, {&piece, 1}, position, true) &&
           (position == entry.imagePosition || SetRecordEntry(store.index, id, entry.position, entry.status, position));
  }

  // The first writer to open the store then takes the body out of the list of image columns.
  bool WeighBodiesNoMore() {
    db_.definition.columns[kBody].dict.weighted = 0;
    ZKS_RecordIndex index;
    if (!OpenRecordIndex(index, db_.dir.path(), db_.kID, false)) return false;
    ChangeRecordIndexFlags(index, kIndexImagesStale);
    const bool flushed = FlushRecordIndex(index);
    CloseRecordIndex(index);
    return flushed;
  }

  // What a rebuild of the weights commits: the column images and the record index.
  static bool CommitWeights(ZKS_DBStore& store) {
    TokenHold hold;
    return HoldForCommit(store.index, hold) && FlushColumnImageFile(store.images) && CommitStoreIndex(store);
  }

  RecordDatabase db_;
};

TEST_F(RecordFaults, AnInterruptedBatchOfAppendsIsAllOrNothing) {
  for (const int action : {kFaultOnce, kFaultFromThenOn, kFaultExit}) {
    StrikeAtEachStep(
        kFaultWrite | kFaultFlush, action, [&] { return AppendBatch(5, 6); },
        [&](bool succeeded) {
          const uint32_t highest = ZKF_GetDBDataMaxID(db_.OpenData().get());
          EXPECT_TRUE(highest == 6 || (highest == 4 && !succeeded));
          if (action != kFaultExit) {
            EXPECT_EQ(db_.OwnedFiles().size(), highest);
          }
          EXPECT_TRUE(AppendBatch(highest + 1, 7));
          ExpectIntact({1, 2, 3, 4, 5, 6, 7});
        });
  }
}

TEST_F(RecordFaults, AFailedUpdateOrRemovalSparesOtherRecordsAndTheReleasedFiles) {
  const auto change = [](ZKS_DBStore& store) {
    uint32_t id = 2;
    return UpdateRecord(store, id, RecordBuilder().AddDocument(kBody, "new", kStoredInSideFile).head, 0, true) &&
           RemoveRecords(store, Words{3});
  };
  for (const int action : {kFaultOnce, kFaultFromThenOn}) {
    StrikeAtEachStep(
        kFaultWrite | kFaultFlush, action, [&] { return Change(change); },
        [&](bool succeeded) {
          ExpectIntact({1, 4});
          EXPECT_EQ(db_.OwnedFiles().size(), succeeded ? 2U : 4U);
          if (!succeeded) return;
          EXPECT_EQ(db_.Read(2)[kBody], std::vector<std::string>{"new"});
          EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 2, 4}));
        });
  }
}

// The change is committed once the record index is written whole. A write that fails after that, while the space that
// the change gave up is chained, fails nothing: the store goes on, and that space stays out of use.
TEST_F(RecordFaults, AFailureToChainTheSpaceACommittedChangeGaveUpIsNone) {
  const S_LocalTime now{2024, 5, 6, 7, 8, 9};
  Z_SetClock(z_mktime(&now));  // So that each run writes the same stamps.
  const ScopeExit runClock([] { Z_SetClock(0); });
  const auto changeAndGoOn = [&] {
    const DBStorePtr store = db_.OpenStore();
    uint32_t id = 2;
    return store &&
           UpdateRecord(*store, id, RecordBuilder().AddDocument(kBody, "new", kStoredInSideFile).head, 0, true) &&
           RemoveRecords(*store, Words{3}) && FlushDBStore(*store) && AppendTo(*store, 5) && FlushDBStore(*store);
  };
  const Snapshot before = Save();
  ASSERT_TRUE(changeAndGoOn());
  const std::string committedIndex = db_.dir.Read("ZUN_7.IDX"), committedData = db_.dir.Read("ZUN_7.data");
  Restore(before);

  bool hasFailedToChain = false;
  StrikeAtEachStep(kFaultWrite, kFaultOnce, changeAndGoOn, [&](bool succeeded) {
    if (succeeded) {
      EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 2, 4, 5}));
      ExpectIntact({1, 4, 5});
      EXPECT_EQ(db_.Read(2)[kBody], std::vector<std::string>{"new"});
      EXPECT_EQ(db_.OwnedFiles().size(), 3U);  // Those of 1, 4 and 5.
      // Where the space of record 3 was not chained, the data file differs from one whose chain holds it.
      hasFailedToChain |= db_.dir.Read("ZUN_7.data") != committedData;
      return;
    }
    // Only a change that did not reach the record index's header may fail.
    EXPECT_NE(db_.dir.Read("ZUN_7.IDX"), committedIndex);
    ExpectIntact({1, 4});
  });
  EXPECT_TRUE(hasFailedToChain);
}

// Writing the record index ahead of chunks that wait: a file whose later save fails is not opened afresh from its old
// header, which calls their space free, so a commit that reports success leaves each record where it reads.
TEST_F(RecordFaults, ACommitOfTheIndexAheadOfWaitingChunksFailsWhenTheirSaveFails) {
  const auto commitAndGoOn = [&] {
    const DBStorePtr store = db_.OpenStore();
    if (!store || !AppendTo(*store, 5)) return false;
    TokenHold hold;
    return HoldForCommit(store->index, hold) && CommitStoreIndex(*store) && (hold = {}, AppendTo(*store, 6)) &&
           FlushDBStore(*store);
  };
  StrikeAtEachStep(kFaultWrite, kFaultOnce, commitAndGoOn, [&](bool succeeded) {
    ExpectIntact({1, 2, 3, 4});
    if (succeeded) ExpectIntact({5, 6});
  });
}

TEST_F(RecordFaults, AFailedAllocationIsToldAndLeavesWhatWasCommitted) {
  StrikeAtEachStep(
      kFaultAllocation, kFaultOnce, [&] { return AppendBatch(5, 6); },
      [&](bool succeeded) {
        EXPECT_TRUE(succeeded || Z_GetLastError() != 0);
        const uint32_t highest = ZKF_GetDBDataMaxID(db_.OpenData().get());
        EXPECT_EQ(highest, succeeded ? 6U : 4U);
        EXPECT_EQ(db_.OwnedFiles().size(), highest);
        ExpectIntact({1, 2, 3, 4});
      });
  const auto change = [](ZKS_DBStore& store) {
    uint32_t id = 2;
    return UpdateRecord(store, id, RecordBuilder().Add(kTitle, "new").head, 0, true) && RemoveRecords(store, Words{3});
  };
  StrikeAtEachStep(
      kFaultAllocation, kFaultOnce, [&] { return Change(change); },
      [&](bool succeeded) {
        EXPECT_TRUE(succeeded || Z_GetLastError() != 0);
        ExpectIntact({1, 4});
        EXPECT_EQ(WalkIDs(db_.OpenData()), succeeded ? (Words{1, 2, 4}) : (Words{1, 2, 3, 4}));
      });
}

// A killed change leaves free space that later records can take without landing on a record or on one another, as a
// second process finds after each kill.
TEST_F(RecordFaults, AKilledChangeLeavesNoSpaceToBeTakenTwice) {
  ASSERT_TRUE(db_.Remove({2}));
  const auto change = [&](ZKS_DBStore& store) { return RemoveRecords(store, Words{3}) && AppendTo(store, 5); };
  StrikeAtEachStep(
      kFaultWrite | kFaultFlush, kFaultExit, [&] { return Change(change); },
      [&](bool) {
        EXPECT_TRUE(InAnotherProcess([&] {
          // The removed record and the new one are each there or not; the others always.
          Words readable = {1, 4};
          for (const uint32_t id : {3, 5}) {
            const RecordContents contents = db_.Read(id);
            if (contents == Expected(id)) readable.push_back(id);
            EXPECT_TRUE(contents == Expected(id) || contents == Failure(kErrRecordNotFound)) << id;
          }
          const uint32_t next = ZKF_GetDBDataMaxID(db_.OpenData().get()) + 1;
          EXPECT_TRUE(AppendBatch(next, next + 2)) << Z_GetLastError();
          for (uint32_t id = next; id <= next + 2; ++id) readable.push_back(id);
          ExpectIntact(readable);
          return true;
        }));
      });
}

// A merge that changes an image column of a record, short or longer than the file layer's buffer. After a kill at any
// write of it, a second process reads the record whole, old or new, and the record's column image agrees with it.
TEST_F(RecordFaults, AKilledMergeInPlaceLeavesTheRecordWholeOldOrNew) {
  std::mt19937 random(7);
  std::string title(70000, ' '), changed(70000, ' ');
  for (std::string* text : {&title, &changed}) std::ranges::generate(*text, [&] { return 'a' + random() % 26; });
  for (const std::string& before : {std::string("title 2"), title}) {
    SCOPED_TRACE(before.size());
    const std::string after = before.size() > 7 ? changed : "title Z";
    ASSERT_TRUE(db_.Merge(2, RecordBuilder().Add(kTitle, before)));
    ASSERT_EQ(db_.Read(2)[kTitle][0], before);
    const auto merge = [&](ZKS_DBStore& store) {
      uint32_t id = 2;
      return UpdateRecord(store, id, RecordBuilder().Add(kTitle, after).head, 0, true);
    };
    StrikeAtEachStep(
        kFaultWrite | kFaultFlush, kFaultExit, [&] { return Change(merge); },
        [&](bool) {
          EXPECT_TRUE(InAnotherProcess([&] {
            const std::vector<std::string> titles = db_.Read(2)[kTitle];
            const std::vector<std::string> imaged = Fetch(db_.OpenPrinted({kTitle}), 2)[kTitle];
            EXPECT_TRUE(titles == std::vector{before} || titles == std::vector{after});
            EXPECT_EQ(imaged, titles);
            return true;
          }));
        });
  }
}

// A record that one change updates twice keeps both updates, whether the first one moved it or not.
TEST_F(RecordFaults, ARecordUpdatedTwiceInOneChangeKeepsBoth) {
  for (const std::string title : {"first", "a title longer than before"}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(Change([&](ZKS_DBStore& store) {
      uint32_t id = 2;
      if (!UpdateRecord(store, id, RecordBuilder().Add(kTitle, title).head, 0, true)) return false;
      return UpdateRecord(store, id, RecordBuilder().Add(kNumber, NumberKey("8", 9)).head, 0, true);
    })) << Z_GetLastError();
    RecordContents expected = Expected(2);
    expected[kTitle] = {title};
    expected[kNumber] = {WithNul("8")};
    EXPECT_EQ(db_.Read(2), expected);
    EXPECT_EQ(Fetch(db_.OpenPrinted({kTitle}), 2)[kTitle], expected[kTitle]);
  }
}

TEST_F(RecordFaults, AFailedRebuildLosesNothing) {
  ASSERT_TRUE(db_.Delete({2, 4}));
  const Snapshot before = Save();
  const auto rebuild = [&] { return Guarded(false, [&] { return db_.Rebuild(); }); };
  for (const uint32_t kinds : {kFaultWrite | kFaultFlush | kFaultRename, kFaultRead | kFaultAllocation}) {
    StrikeAtEachStep(kinds, kFaultOnce, rebuild, [&](bool succeeded) {
      EXPECT_TRUE(succeeded || Z_GetLastError() != 0);
      ExpectIntact({1, 3});
      EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 3}));
      if (ZKF_GetDBDataMaxID(db_.OpenData().get()) == 3) {
        EXPECT_EQ(db_.OwnedFiles().size(), 2U);
        // The dropped identifier is handed out again, and no filter may hide its new record.
        EXPECT_TRUE(AppendBatch(4, 4));
        EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 3, 4}));
        return;
      }
      EXPECT_FALSE(succeeded);
      for (const auto& [name, bytes] : before) EXPECT_EQ(db_.dir.Read(name), bytes) << name;
    });
  }
}

// A kill is no failed write: nothing after it runs, so the old filter must be gone before the swap.
TEST_F(RecordFaults, AKilledRebuildLeavesNoFilterThatHidesNewRecords) {
  ASSERT_TRUE(db_.Delete({2, 4}));
  const Snapshot before = Save();
  StrikeAtEachStep(
      kFaultWrite | kFaultFlush | kFaultRead, kFaultExit, [&] { return db_.Rebuild(); },
      [&](bool) {
        if (ZKF_GetDBDataMaxID(db_.OpenData().get()) == 3) {
          ASSERT_TRUE(AppendBatch(4, 4));
          EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 3, 4}));
          ExpectIntact({1, 3, 4});
          return;
        }
        for (const auto& [name, bytes] : before) EXPECT_EQ(db_.dir.Read(name), bytes) << name;
        EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 3}));
      });
}

TEST_F(RecordFaults, AKilledRecoveryLeavesNoFilterThatHidesTheRecord) {
  ASSERT_TRUE(db_.Delete({2}));
  const auto recover = [](ZKS_DBStore& store) { return RecoverRecordEntry(store.index, 2) && (store.dirty = true); };
  StrikeAtEachStep(
      kFaultWrite | kFaultFlush | kFaultRead, kFaultExit, [&] { return Change(recover); },
      [&](bool) {
        const bool live = db_.Read(2) == Expected(2);
        EXPECT_EQ(WalkIDs(db_.OpenData()), live ? (Words{1, 2, 3, 4}) : (Words{1, 3, 4}));
      });
}

TEST_F(RecordFaults, ALongDeleteAndItsRebuildFlushOnTheWay) {
  constexpr uint32_t kLast = 140000;
  ASSERT_TRUE(Change([](ZKS_DBStore& store) {
    RecordBuilder record;
    record.Add(kTitle, "x");
    for (uint32_t id = 5; id < kLast; ++id) {
      if (AppendRecord(store, record.head, 0) != id) return false;
    }
    return AppendTo(store, kLast);
  }));
  ASSERT_TRUE(Change([](ZKS_DBStore& store) {
    return DeleteRecords(store, Words{3, 0, kLast - 1}) && store.index.headerWrites > 0;
  }));
  EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 2, kLast}));
  ASSERT_TRUE(db_.Rebuild());
  EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 2, kLast}));
  ExpectIntact({1, 2, kLast});
  EXPECT_EQ(db_.OwnedFiles().size(), 3U);
}

TEST_F(RecordFaults, ARebuildReportsProgressAndHeedsSpaceAndInterruption) {
  const TempDir work;
  Words percents;
  const RebuildRequest request{db_.kID, db_.dir.path(), work.path(), false, [&](uint32_t p) { percents.push_back(p); }};
  ASSERT_TRUE(RebuildDataFiles(request));
  EXPECT_EQ(std::exchange(percents, {}), Words{100});

  ASSERT_TRUE(db_.Delete({2}));
  const Snapshot before = Save();
  Z_SetFreeSpace(0);
  EXPECT_FALSE(RebuildDataFiles(request));
  EXPECT_EQ(ErrorPrompt(), work.path());
  EXPECT_EQ(TakeError(), 17028);
  EXPECT_TRUE(work.List().empty());
  Z_SetFreeSpace(-1);

  db_.host.interrupt = [&](int) { return percents.size() > 3; };
  EXPECT_FALSE(RebuildDataFiles(request));
  EXPECT_EQ(Save(), before);

  db_.host.interrupt = nullptr;
  percents.clear();
  ASSERT_TRUE(RebuildDataFiles(request));
  EXPECT_EQ(percents, (Words{0, 5, 10, 15, 20, 95, 100}));
  EXPECT_TRUE(work.List().empty());
  EXPECT_EQ(db_.OwnedFiles().size(), 3U);
  ExpectIntact({1, 3, 4});
}

TEST_F(RecordFaults, ARebuildDeletesADamagedRecordAndKeepsTheHeader) {
  ASSERT_TRUE(db_.Delete({1}));
  const std::string data = db_.dir.PathOf("ZUN_7.data");
  PatchFile<uint8_t>(data, ReadFile(data).find("title 3") - 2, 9);
  PatchFile<uint32_t>(data, 20, LoadLE<uint32_t>(&ReadFile(data)[20]) | kDataSerialStarted);
  PatchFile<uint32_t>(data, 64, kAddressLimit28);
  PatchFile<uint8_t>(data, 99, 0x42);
  const std::string tail = ReadFile(data).substr(64, 40);

  RebuildLosses losses;
  ASSERT_TRUE(db_.Rebuild(&losses));
  EXPECT_EQ(losses.unreadableIDs, (Words{3}));
  EXPECT_EQ(losses.firstUnreadableCode, kErrDamagedChunk);
  EXPECT_EQ(ReadFile(data).substr(64, 40), tail);
  EXPECT_TRUE(db_.OpenData()->smallAddresses);
  EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{2, 4}));
  EXPECT_EQ(db_.OwnedFiles().size(), 3U);
  ExpectIntact({2, 4});
}

TEST_F(RecordFaults, ARebuildFindsThePositionsThatOldVersionsLost) {
  constexpr size_t kEntryWidth = 10, kFourthPosition = 44 + 3 * kEntryWidth + 5;
  for (auto& [id, column] : db_.definition.columns) column.dict.imageColumn = column.dict.weighted = 0;
  db_.Create();  // Those versions had no column images.
  ASSERT_TRUE(AppendBatch(1, 4) && db_.Remove({2}));
  PatchFile<uint32_t>(db_.dir.PathOf("ZUN_7.IDX"), kFourthPosition, 2);
  PatchFile<float>(db_.dir.PathOf("ZUN_7.IDX"), 0, 4.5F);
  ASSERT_TRUE(db_.Rebuild());
  ExpectIntact({1, 3, 4});
}

// There are no checksums, so all that is asked is an answer; the sanitizers do the judging.
TEST_F(RecordFaults, CutAndFlippedFilesNeverCrash) {
  ASSERT_TRUE(db_.Delete({2}) && db_.Remove({3}));
  const Snapshot sound = Save();
  const auto useEverything = [&] {
    const ZKS_DATACtrl control = OpenControl();
    const ZKS_DATAFlt filter{nullptr, nullptr, nullptr, nullptr, kNumber, "1", 0, 0, kFilterEqual};
    if (const DescriptorPtr desc = db_.OpenData()) {
      for (const Words& columns : {Words{}, Words{kTitle}}) {
        Select(desc, &control, columns);
        for (const uint32_t id : {1, 4}) {
          (void)ZKF_GetDBDataRecord(desc.get(), id);
          (void)ZKF_GetDBDataWeight(desc.get(), id, 0);
        }
      }
      (void)ZKF_SetDBDataFilter(desc.get(), &filter);
      (void)ZKF_GetDBDataNextID(desc.get(), 0, 9, UINT32_MAX, nullptr);
    }
    if (const DBStorePtr store = db_.OpenStore()) {
      uint32_t id = 1;
      (void)UpdateRecord(*store, id, RecordBuilder().AddDocument(kBody, "new", kStoredInSideFile).head, 0, true);
      (void)RemoveRecords(*store, Words{4});
    }
    db_.Rebuild();
  };
  for (const char* name : {"ZUN_7.data", "ZUN_7.IDX", "ZUN_7.CEN", "ZUN_7.text", "ZUN_7.bit", "ZUN_7.IDX.FLT"}) {
    const std::string& bytes = sound.at(name);
    for (size_t offset = 0; offset < bytes.size(); offset += 2) {
      Snapshot damaged = sound;
      if (offset % 16 == 14) {
        damaged[name].resize(offset);
      } else {
        damaged[name][offset] ^= static_cast<char>(1 << offset % 7 << offset / 7 % 2);
      }
      Restore(damaged);
      useEverything();
    }
  }
}

// A write that fails once, or from then on, or a kill at it; or a write that fails and then every read and write, so
// that what runs after the failure meets failures too.
constexpr std::pair<int, uint32_t> kStrikes[] = {
    {kFaultOnce, 0}, {kFaultFromThenOn, 0}, {kFaultExit, 0}, {kFaultOnce, kFaultRead | kFaultWrite | kFaultFlush}};

// An update in place commits its records and then, once it has indexed them, gives their images their weights, which
// are rewritten where they lie. An image that the update makes longer moves, and the extent that it leaves stays out of
// use until the record index no longer points at it. A failure or a kill at any write leaves each record old or new
// with its image, and its weight old or new, for this process and another; and the files' space stays sound for the
// next batch.
TEST_F(RecordFaults, AnInterruptedUpdateAndWeightRebuildLeaveEachRecordOldOrNew) {
  const Words ids = {1, 2, 3, 4};
  const float kOldWeight = 1.0F;
  const auto newWeight = [](uint32_t id) { return 0.25F * static_cast<float>(id); };
  const auto rebuild = [&](ZKS_DBStore& store) {
    uint32_t grown = 2;
    if (!UpdateRecord(store, grown, RecordBuilder().Add(kTitle, std::string(300, 't')).head, 0, true) ||
        !FlushDBStore(store)) {
      return false;
    }
    if (!std::ranges::all_of(ids, [&](uint32_t id) { return GiveWeight(store, id, newWeight(id)); })) return false;
    if (CommitWeights(store)) return true;
    MarkDBStoreFailed(store);  // As a batch that fails there does.
    return false;
  };
  const std::map<uint32_t, Seen> before = SeenNow(ids);
  ASSERT_EQ(before.at(1).weights.at(kBody), kOldWeight);
  for (const auto& [action, thenKinds] : kStrikes) {
    SCOPED_TRACE(testing::Message() << action << " " << thenKinds);
    StrikeAtEachStep(
        kFaultWrite | kFaultFlush, action, [&] { return Change(rebuild); },
        [&](bool succeeded) {
          const std::map<uint32_t, Seen> seen = SeenNow(ids);
          for (const uint32_t id : ids) {
            SCOPED_TRACE(id);
            const Seen& now = seen.at(id);
            EXPECT_EQ(now.images.at(kTitle), now.record.at(kTitle));
            const float weight = now.weights.at(kBody);
            EXPECT_TRUE(weight == newWeight(id) || (!succeeded && weight == kOldWeight)) << weight;
            EXPECT_TRUE(id == 2 || now.record == before.at(id).record);
          }
          EXPECT_TRUE(InAnotherProcess([&] { return SeenNow(ids) == seen; }));
          EXPECT_TRUE(AppendBatch(5, 7));
          ExpectIntact({1, 3, 4, 5, 6, 7});
        },
        thenKinds);
  }
}

// A column that stops being an image column keeps its slot in the list that the column image file holds, which the
// first exclusive opening after the change stores anew; the old list's extent stays out of use until the record index
// is written. A failure or a kill at any write of that leaves a list that the next reader, of this process or another,
// takes the images apart by: each record's title from its image is the record's own, and its weight is there or gone.
TEST_F(RecordFaults, AnInterruptedRefreshOfTheImageColumnsLeavesAListThatReads) {
  ASSERT_TRUE(WeighBodiesNoMore());
  const Words ids = {1, 2, 3, 4};
  const std::map<uint32_t, Seen> before = SeenNow(ids);
  const auto listed = [&] {
    Words columns;
    const DBStorePtr store = db_.OpenStore();
    EXPECT_TRUE(store) << Z_GetLastError();
    for (const ZKS_ColumnEntry& column : store ? store->images.columns : ColumnTable())
      columns.push_back(column.columnID);
    return columns;
  };
  for (const auto& [action, thenKinds] : kStrikes) {
    SCOPED_TRACE(testing::Message() << action << " " << thenKinds);
    StrikeAtEachStep(
        kFaultWrite | kFaultFlush, action, [&] { return Change([](ZKS_DBStore&) { return true; }); },
        [&](bool succeeded) {
          const std::map<uint32_t, Seen> seen = SeenNow(ids);
          for (const uint32_t id : ids) {
            SCOPED_TRACE(id);
            const Seen& now = seen.at(id);
            EXPECT_EQ(now.record, before.at(id).record);
            EXPECT_EQ(now.images, before.at(id).images);
            EXPECT_TRUE(now.weights.contains(kBody) == (now.weights == before.at(id).weights));
            EXPECT_TRUE(!succeeded || !now.weights.contains(kBody));
          }
          EXPECT_TRUE(InAnotherProcess([&] { return SeenNow(ids) == seen; }));
          EXPECT_EQ(listed(), (Words{kTitle, 0}));
          EXPECT_TRUE(AppendBatch(5, 7));
          ExpectIntact({1, 2, 3, 4, 5, 6, 7});
        },
        thenKinds);
  }
}

// A commit of the weights alone writes the column images and the record index. Once a write of it has failed, the
// store takes no change of any kind, and its records stay as they were.
TEST_F(RecordFaults, AStoreWhoseWeightsFailedToCommitTakesNoChange) {
  const std::pair<const char*, std::function<bool(ZKS_DBStore&)>> changes[] = {
      {"append", [](ZKS_DBStore& store) { return AppendTo(store, 5); }},
      {"update",
       [](ZKS_DBStore& store) {
         uint32_t id = 2;
         return UpdateRecord(store, id, RecordBuilder().Add(kTitle, "new").head, 0, true);
       }},
      {"delete", [](ZKS_DBStore& store) { return DeleteRecords(store, Words{1}); }},
      {"remove", [](ZKS_DBStore& store) { return RemoveRecords(store, Words{3}); }},
  };
  const std::map<uint32_t, Seen> before = SeenNow({1, 2, 3, 4});
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const DBStorePtr store = db_.OpenStore();
    ASSERT_TRUE(store && GiveWeight(*store, 1, 0.5F));
    Z_ArmFault(kFaultWrite, 1, kFaultOnce);
    EXPECT_FALSE(CommitWeights(*store));
    ASSERT_TRUE(Z_DisarmFault());
    Z_ClearError();
    EXPECT_FALSE(change(*store));
    EXPECT_FALSE(FlushDBStore(*store));
  }
  EXPECT_EQ(SeenNow({1, 2, 3, 4}), before);
  EXPECT_EQ(WalkIDs(db_.OpenData()), (Words{1, 2, 3, 4}));
}

// A descriptor kept across another process's commit answers the weights as at its opening, from what it holds, or as
// the commit left them once a read of it finds the files changed, that read included: an entry of after never meets
// a list of image columns of before.
TEST_F(RecordFaults, KeptWeightsFollowACommitOfAnotherProcess) {
  constexpr uint32_t kLast = 200, kChanged = 150;  // Its entry and image lie far from those read first.
  ASSERT_TRUE(AppendBatch(5, kLast));
  const DescriptorPtr kept = db_.OpenPrinted();
  ASSERT_EQ(WeightsOf(kept, 1).at(kBody), 1.0F);
  // The body is weighed no more, which the first writer to open the store puts in the list of image columns; the
  // record's new image is laid out by that list.
  ASSERT_TRUE(InAnotherProcess([&] {
    return WeighBodiesNoMore() && Change([](ZKS_DBStore& store) {
             uint32_t id = kChanged;
             return UpdateRecord(store, id, RecordBuilder().Add(kTitle, std::string(300, 't')).head, 0, true);
           });
  }));
  Z_SetReadCacheLimit(0);  // The cache lets go of every page that no handle holds.
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
  const uint64_t changesBefore = Z_CountOutsideChanges();
  const std::map<uint32_t, float> weights = WeightsOf(kept, kChanged);
  ASSERT_GT(Z_CountOutsideChanges(), changesBefore) << "the read finds the change";
  EXPECT_EQ(weights, WeightsOf(db_.OpenPrinted(), kChanged));
  EXPECT_FALSE(weights.contains(kBody));
}

}  // namespace
}  // namespace qmv::test
