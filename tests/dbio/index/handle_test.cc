#include <zunkit/fault.h>

#include <cmath>

#include <qmvkernel/errors.h>

#include "column_index.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

class IndexHandle : public ColumnIndexTest {
 protected:
  using Files = std::map<std::string, std::string>;

  Files ReadFiles() {
    Files files;
    for (const std::string& name : dir_.List()) files[name] = dir_.Read(name);
    return files;
  }
  // Files that are not among them go.
  void RestoreFiles(const Files& files) {
    for (const std::string& name : dir_.List()) {
      if (!files.contains(name)) {
        ASSERT_TRUE(Z_DeleteFile(dir_.PathOf(name).c_str()));
      }
    }
    for (const auto& [name, contents] : files) dir_.Write(name, contents);
  }

  // The undo file stays between changes, empty: an opening tells that there is nothing to take back by its size alone.
  bool HoldsAChange() const {
    const std::string undo = FileName(".IDX.UNDO");
    return dir_.Has(undo) && !dir_.Read(undo).empty();
  }

  // The key file's stamp on disk, which its header's write advances: once it has, the change stands.
  std::string KeyStamp() const { return dir_.Read(FileName(".IDX")).substr(kIndexStampOffset, kPackedDateSize); }

  static void AddMany(ZKS_IndexHandle& index, uint32_t firstID) {
    for (uint32_t i = 0; i < 400; ++i) {
      ASSERT_TRUE(AddRecords(index, ("key" + std::to_string(firstID + i)).c_str(), Consecutive(firstID, 1 + i % 7)));
    }
  }
  // A change over the keys that AddMany(1) left, whose save rewrites their pages and lists in place.
  static void ChangeMany(ZKS_IndexHandle& index) {
    AddMany(index, 300);
    for (int i = 1; i < 200; ++i) ASSERT_TRUE(RemoveIndexKey(index, ("key" + std::to_string(i)).c_str(), IDs{1, 0, 9}));
  }
};

TEST_F(IndexHandle, FirstWriterTakesTheSettings) {
  database_.dict.invertMode = 2;
  Create("DOCUMENT");
  const std::string created = dir_.Read(FileName(".IDX"));
  ASSERT_EQ(created.size(), 2048u);
  EXPECT_EQ(created.substr(704 + 8, 12), std::string("\x40\x01\0\0\0\0\0\0\x01\0\0\0", 12));
  EXPECT_EQ(created.substr(1024 + 8, 26), "\x12" + std::string(15, 0) + std::string(8, '\xFF') + std::string(2, 0));
  ASSERT_TRUE(OpenSearch());
  EXPECT_EQ(dir_.Read(FileName(".IDX")), created);

  ASSERT_TRUE(OpenWriter());
  const std::string settled = dir_.Read(FileName(".IDX"));
  EXPECT_EQ(settled[4], 4);
  EXPECT_EQ(LoadLE<uint32_t>(&settled[20]), 0x2007u);
  EXPECT_EQ(LoadLE<uint64_t>(&settled[32]), 2048u);
  EXPECT_EQ(LoadLE<uint32_t>(&settled[56]), uint32_t{kCharsetUTF8});
  EXPECT_EQ(LoadLE<uint16_t>(&settled[72]), host::kLexicalSign);
  EXPECT_EQ(settled[74], 1);

  database_.dict.invertMode = 0;
  EXPECT_EQ(OpenWriter()->postings->method, "NS3-2");
  EXPECT_EQ(dir_.Read(FileName(".IDX")), settled);
}

TEST_F(IndexHandle, WeightedColumnsGetWeightBytesAndTables) {
  SetSettings({.flushIndexToDisk = kFlushToSystem, .postingWeights = 1});
  Create("DOCUMENT", "POS");
  database_.dict.weightColumn = column_;
  database_.dict.invertMode = 0;
  const uint32_t values[] = {9, 0};
  const uint8_t position[] = {1, 0}, weight[] = {17};
  IndexPtr index = OpenWriter();
  index->postings->flags() |= 0x200;
  ASSERT_TRUE(AddIndexKey(*index, "term", ZKS_PostingsList{values, position, weight, {}, 0, 0, kStructurePlain}));
  index.reset();

  const DescPtr desc = OpenSearch();
  ASSERT_NE(ZKF_FindDBIndexFirst(desc.get(), "term", kFindExact, nullptr), nullptr);
  const ObjectPtr object(ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectBlocks, 0, nullptr));
  ZKS_INDEXInvert invert;
  ASSERT_EQ(ZKF_SeekDBIndexInvert(object.get(), 0, &invert), 1);
  EXPECT_FLOAT_EQ(desc->plainWeights[invert.weights[0]], 18);
  EXPECT_FLOAT_EQ(desc->scaledWeights[invert.weights[0]], std::log2(36));

  EXPECT_FLOAT_EQ(ScaleWeightValue(9, kWeightScaleRoot), 2.999991);
  EXPECT_FLOAT_EQ(ScaleWeightValue(9, kWeightScaleDampedRoot), 3);
  EXPECT_FLOAT_EQ(ScaleWeightValue(15, kWeightScaleFourthRoot), 2);
}

TEST_F(IndexHandle, PostingsGrowFromTheEntryIntoTheFileAndGoWithTheLastRecord) {
  Create("CHAR");
  const IndexPtr index = OpenWriter();
  uint32_t single = 0;
  for (uint32_t id = 1; id <= 6; ++id) {
    ASSERT_TRUE(AddRecords(*index, "key", {id}));
    ASSERT_TRUE(LookupIndexKey(*index, "KEY", single));
    EXPECT_EQ(single, id == 1 ? 1u : 0u);
    EXPECT_EQ(dir_.Has(FileName(".INV")), id > 4);
    EXPECT_EQ(index->header.totalPositions, id);
  }
  ASSERT_TRUE(AddRecords(*index, "Other", {2, 5, 9}));
  ASSERT_TRUE(RemoveIndexKey(*index, "key", IDs{2, 0, 5}));
  ASSERT_TRUE(RemoveIndexKey(*index, "Other", IDs{2, 0, 5}));
  ASSERT_TRUE(RemoveIndexKey(*index, "absent", IDs{1}));
  ASSERT_TRUE(SaveIndexHandle(*index));
  EXPECT_EQ(ReadContents(), (Contents{{"Other", {9}}, {"key", {1, 6}}}));

  for (const char* key : {"key", "Other"}) ASSERT_TRUE(RemoveIndexKey(*index, key, IDs{1, 0, 9}));
  EXPECT_FALSE(LookupIndexKey(*index, "key", single));
  EXPECT_EQ(index->tree.keyCount, 0u);
  EXPECT_EQ(index->header.totalPositions, 0);
}

TEST_F(IndexHandle, LongTextsAreCutAndKeysBeyondTheDummySkipped) {
  Create("CHAR");
  const std::string text(400, 'x'), beyond(9, '\xFF');
  const IndexPtr index = OpenWriter();
  ASSERT_TRUE(AddRecords(*index, text.c_str(), Consecutive(1, 9)));
  ASSERT_TRUE(AddRecords(*index, beyond.c_str(), {1}));
  ASSERT_TRUE(RemoveIndexKey(*index, text.c_str() + 100, IDs{2, 0, 9}));
  uint32_t single;
  EXPECT_TRUE(LookupIndexKey(*index, text.c_str() + 1, single));
  ASSERT_TRUE(SaveIndexHandle(*index));
  EXPECT_EQ(ReadContents(), (Contents{{text.substr(0, 255), {1}}}));
  EXPECT_EQ(FindKeys(OpenSearch(), text.c_str()), Keys{text.substr(0, 255)});
}

TEST_F(IndexHandle, NothingReachesTheFilesBeforeTheSave) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  const Files before = ReadFiles();
  IndexPtr index = OpenWriter();
  AddMany(*index, 200);
  for (int i = 1; i < 200; ++i) ASSERT_TRUE(RemoveIndexKey(*index, ("key" + std::to_string(i)).c_str(), IDs{1, 0, 9}));
  EXPECT_EQ(ReadFiles(), before);
  DiscardIndexChanges(*index);
  EXPECT_FALSE(SaveIndexHandle(*index));
  index.reset();
  EXPECT_EQ(ReadFiles(), before);
}

TEST_F(IndexHandle, PositiveBudgetLeavesTheKeyFileToTheCloseWhichReportsAFailure) {
  Create("CHAR");
  AddMany(*OpenWriter(), 1);
  const Files before = ReadFiles();
  for (const bool fails : {true, false}) {
    RestoreFiles(before);
    IndexPtr index = OpenWriter();
    index->tree.cacheBudget = 1 << 20;
    for (int i = 2; i <= 400; ++i)
      ASSERT_TRUE(RemoveIndexKey(*index, ("key" + std::to_string(i)).c_str(), IDs{1, 0, 9}));
    ASSERT_TRUE(SaveIndexHandle(*index));
    EXPECT_EQ(dir_.Read(FileName(".IDX")), before.at(FileName(".IDX")));

    if (fails) Z_ArmFault(kFaultWrite, 1, kFaultOnce);
    EXPECT_EQ(ReturnIndexToCache(std::move(index)), !fails);
    Z_DisarmFault();
  }
  EXPECT_EQ(ReadContents(), (Contents{{"key1", {1}}}));
}

TEST_F(IndexHandle, AFailedWriteIsReportedAndIsTheLast) {
  SetSettings({});
  Create("DOCUMENT", "POS;<Holoindex><Element><Name>e</Name></Element></Holoindex>");
  AddMany(*OpenWriter(), 1);
  const Files before = ReadFiles();
  const Contents old = ReadContents();
  uint64_t standingFrom = 0;
  for (uint64_t nth = 1;; ++nth) {
    RestoreFiles(before);
    IndexPtr index = OpenWriter();
    ChangeMany(*index);
    ASSERT_TRUE(AttachAuxIndex(*index) && AddRecords(*index->aux, "2.0", {1, 2}));

    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    const bool saved = SaveIndexHandle(*index);
    ASSERT_EQ(saved, !Z_DisarmFault()) << nth;
    if (saved) {
      // Read while the writer is open, so what is there would survive a kill.
      EXPECT_EQ(ReadContents().size(), 500u);
      EXPECT_GT(nth, 6u);
      return;
    }
    const Files torn = ReadFiles();
    const bool stamped = KeyStamp() != before.at(FileName(".IDX")).substr(kIndexStampOffset, kPackedDateSize);
    EXPECT_FALSE(AddRecords(*index, "more", {1}));
    EXPECT_FALSE(SaveIndexHandle(*index));
    EXPECT_FALSE(CloseIndexHandle(index.release()));
    ASSERT_TRUE(ReadFiles() == torn) << nth;
    // A disk that filled, even while the undo file was written, leaves the keys as they were for the next opening,
    // unless the header that makes the change count had reached the system: then the change stands, as it does after
    // every later failure.
    const Contents found = ReadContents();
    if (found == old) {
      EXPECT_EQ(standingFrom, 0u) << nth;
      EXPECT_FALSE(stamped) << nth;
    } else {
      EXPECT_EQ(found.size(), 500u) << nth;
      if (standingFrom == 0) standingFrom = nth;
    }
  }
}

// A page keeps its own offset as it was last in memory, which no reading believes, so a file may hold any there. A
// change that failed at any write before it counted is taken back to the key file's very bytes, those fields too.
TEST_F(IndexHandle, AChangeTakenBackLeavesTheKeyFileByteForByte) {
  Create("CHAR");
  AddMany(*OpenWriter(), 1);
  const std::string keyFile = FileName(".IDX");
  std::string keys = dir_.Read(keyFile);
  const uint64_t base = OpenWriter()->tree.base;
  // Pages fill the file behind the tree's base, up to its end.
  constexpr char kOffsetChange = 0x5A;
  for (uint64_t page = keys.size() - kKeyPageSize; page > base; page -= kKeyPageSize)
    keys[page] = static_cast<char>(keys[page] ^ kOffsetChange);
  dir_.Write(keyFile, keys);
  const Files before = ReadFiles();
  const Contents old = ReadContents();
  uint32_t takenBack = 0;
  for (uint64_t nth = 1;; ++nth) {
    RestoreFiles(before);
    IndexPtr index = OpenWriter();
    ChangeMany(*index);
    Z_ArmFault(kFaultWrite | kFaultFlush, nth, kFaultOnce);
    const bool saved = SaveIndexHandle(*index);
    (void)Z_DisarmFault();
    (void)CloseIndexHandle(index.release());
    if (saved) break;
    if (ReadContents() != old) continue;
    ++takenBack;
    EXPECT_TRUE(dir_.Read(keyFile) == before.at(keyFile)) << "failed at write " << nth;
  }
  EXPECT_GT(takenBack, 5u);
}

// A writer killed at any write of its save leaves the index as it was before the save or as after it, every key with
// its whole list, and an index that its next writer opens and writes. The save splits pages, empties some so that
// they are freed, takes freed pages again, and merges records into the blocks of long lists and takes a block's
// records out, so that blocks are rewritten in place, moved behind forwarders, or given up. It meets a key file with a
// chain of freed pages, and one without, which it makes longer.
TEST_F(IndexHandle, AKilledSaveLeavesTheIndexAsBeforeOrAfterForTheNextWriter) {
  constexpr int kLongLists = 4, kBlocks = 5;
  constexpr uint32_t kBlockBase = 1000, kBlockStride = 100, kBlockRecords = 20;
  const auto longKey = [](int list) { return "long" + std::to_string(list); };
  Create("DOCUMENT");
  {
    const IndexPtr index = OpenWriter();
    AddMany(*index, 1);
    for (int list = 0; list < kLongLists; ++list) {
      for (uint32_t block = 0; block < kBlocks; ++block) {
        const IDs ids = Consecutive(kBlockBase + block * kBlockStride, kBlockRecords);
        ASSERT_TRUE(AddRecords(*index, longKey(list).c_str(), ids));
      }
    }
  }
  const Files unchained = ReadFiles();
  {
    const IndexPtr index = OpenWriter();
    for (int i = 2; i < 200; ++i)
      ASSERT_TRUE(RemoveIndexKey(*index, ("key" + std::to_string(i)).c_str(), IDs{1, 0, 9}));
  }
  const Files chained = ReadFiles();
  const auto save = [&] {
    IndexPtr index = OpenWriter();
    AddMany(*index, 1000);
    for (int i = 250; i < 350; ++i) {
      if (!RemoveIndexKey(*index, ("key" + std::to_string(i)).c_str(), IDs{1, 0, 9})) return false;
    }
    for (int list = 0; list < kLongLists; ++list) {
      IDs between;
      for (uint32_t block = 0; block < kBlocks; ++block)
        between.push_back(kBlockBase + block * kBlockStride + kBlockRecords + list);
      const uint32_t gone = kBlockBase + list * kBlockStride;
      if (!AddRecords(*index, longKey(list).c_str(), between) ||
          !RemoveIndexKey(*index, longKey(list).c_str(), IDs{gone, 0, gone + kBlockRecords - 1})) {
        return false;
      }
    }
    return CloseIndexHandle(index.release());
  };
  constexpr uint32_t kNextKeys = 300, kNextID = 5000;
  const auto nextKey = [](uint32_t i) { return "next" + std::to_string(i); };

  for (const Files* before : {&chained, &unchained}) {
    SCOPED_TRACE(before == &chained ? "with a chain" : "without a chain");
    RestoreFiles(*before);
    const Contents old = ReadContents();
    ASSERT_TRUE(save());
    const Contents fresh = ReadContents();
    ASSERT_NE(old, fresh);

    uint64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      RestoreFiles(*before);
      if (!KilledAtWrite(nth, save)) break;
      const bool stamped = KeyStamp() != before->at(FileName(".IDX")).substr(kIndexStampOffset, kPackedDateSize);
      ASSERT_TRUE(InAnotherProcess([&] {
        const Contents found = ReadContents();
        EXPECT_TRUE(stamped ? found == fresh : found == old || found == fresh);
        IndexPtr index = OpenWriter();
        EXPECT_TRUE(index);
        for (uint32_t i = 0; index && i < kNextKeys; ++i)
          EXPECT_TRUE(AddRecords(*index, nextKey(i).c_str(), {kNextID + i}));
        EXPECT_TRUE(CloseIndexHandle(index.release()));
        Contents expected = found;
        for (uint32_t i = 0; i < kNextKeys; ++i) expected[nextKey(i)] = {kNextID + i};
        EXPECT_EQ(ReadContents(), expected);
        return true;
      }));
    }
    EXPECT_GT(nth, 15u);
  }
}

// An index and its companion change as one: a kill at any write of a save of both leaves both as before the save, or
// both as after it, for the next search, which takes back what needs it as it opens them.
TEST_F(IndexHandle, AKilledSaveLeavesTheCompanionAsBeforeOrAfterWithItsIndex) {
  constexpr uint16_t kNote = 3, kLanguage = 1;
  Create("DOCUMENT",
         "POS;<Holoindex><Element><Name>chapter</Name><Encode>SEQUENCE</Encode></Element><Element><Name>note</Name>"
         "<Encode>FEATURE</Encode><Feature><Name>lang</Name><Value>SYMBOL</Value></Feature></Element></Holoindex>");
  AddMany(*OpenWriter(), 1);
  const Files before = ReadFiles();
  const Contents old = ReadContents();
  const std::string companion = FileName(".AIDX");
  const auto save = [&] {
    IndexPtr index = OpenWriter();
    ChangeMany(*index);
    return AttachAuxIndex(*index) && AddRecords(*index->aux, "3.1", {1, 2}) && CloseIndexHandle(index.release());
  };
  ASSERT_TRUE(save());
  const Contents fresh = ReadContents();
  uint64_t nth = 1;
  for (;; ++nth) {
    RestoreFiles(before);
    if (!KilledAtWrite(nth, save)) break;
    EXPECT_TRUE(InAnotherProcess([&] {
      const DescPtr desc = OpenSearch();
      // Opens the companion.
      (void)ObjectPtr(ZKF_ObjectDBIndexLimit(desc.get(), nullptr, kNote, kLanguage, nullptr));
      const Contents found = ReadContents();
      const bool companionAsBefore = dir_.Read(companion) == before.at(companion);
      return found == old ? companionAsBefore : found == fresh && !companionAsBefore;
    })) << "killed at write "
        << nth;
  }
  EXPECT_GT(nth, 15u);
}

// A rollback killed at any of its writes is made again by the next opening, which finds the index as before the
// change: the blocks go back, the files are cut to their old sizes and the undo file is emptied.
TEST_F(IndexHandle, AKilledRollbackIsMadeAgainByTheNextOpening) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  const Contents old = ReadContents();
  const Files before = ReadFiles();
  const std::string undo = FileName(".IDX.UNDO");
  const auto save = [&] {
    IndexPtr index = OpenWriter();
    AddMany(*index, 300);
    for (int i = 1; i < 200; ++i) {
      if (!RemoveIndexKey(*index, ("key" + std::to_string(i)).c_str(), IDs{1, 0, 9})) return false;
    }
    return CloseIndexHandle(index.release());
  };
  // The last kill whose files read as before only by their undo file.
  Files torn;
  for (uint64_t nth = 1;; ++nth) {
    RestoreFiles(before);
    if (!KilledAtWrite(nth, save)) break;
    Files left = ReadFiles();
    if (!HoldsAChange()) continue;
    ASSERT_TRUE(Z_DeleteFile(dir_.PathOf(undo).c_str()));
    if (InAnotherProcess([&] { return ReadContents() == old; })) continue;
    RestoreFiles(left);
    if (InAnotherProcess([&] { return ReadContents() == old; })) torn = std::move(left);
  }
  ASSERT_FALSE(torn.empty());
  const auto open = [&] { return OpenSearch() != nullptr; };
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("rollback killed at write " + std::to_string(nth));
    RestoreFiles(torn);
    const bool killed = KilledAtWrite(nth, open);
    EXPECT_EQ(ReadContents(), old);
    EXPECT_FALSE(HoldsAChange());
    if (!killed) break;
  }
}

// A change under way is its writer's: readers of the writer's process and of others read beside it and take nothing of
// it back, even while the writer's tree defers its pages and the lists that it has saved wait for them.
TEST_F(IndexHandle, ReadersTakeNothingBackOfAChangeUnderWay) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  const Contents before = ReadContents();
  Peer writer([&](const Turns& turns) {
    IndexPtr index = OpenWriter();
    index->tree.cacheBudget = 1 << 20;
    for (uint32_t id = 1; id <= 400; ++id) EXPECT_TRUE(AddRecords(*index, ("key" + std::to_string(id)).c_str(), {500}));
    EXPECT_TRUE(SaveIndexHandle(*index));
    EXPECT_TRUE(HoldsAChange());
    EXPECT_EQ(ReadContents(), before);
    return turns.Tell(true) && turns.Hear() && CloseIndexHandle(index.release());
  });
  ASSERT_TRUE(writer.turns.Hear());
  EXPECT_EQ(ReadContents(), before);
  EXPECT_TRUE(HoldsAChange());
  ASSERT_TRUE(writer.turns.Tell(true) && writer.Finished());
  EXPECT_FALSE(HoldsAChange());
  Contents after = before;
  for (auto& [key, ids] : after) ids.push_back(500);
  EXPECT_EQ(ReadContents(), after);
}

// A writer's handle kept without its token, as the cache keeps one, leaves alone the undo file that a writer of another
// process is using when it closes.
TEST_F(IndexHandle, AKeptHandleLeavesAnotherWritersUndoFile) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  Peer kept([&](const Turns& turns) {
    IndexPtr index = OpenWriter();
    EXPECT_TRUE(AddRecords(*index, "key1", {500}) && SaveIndexHandle(*index));
    ReleaseIndexTokens(*index);
    return turns.Tell(true) && turns.Hear() && CloseIndexHandle(index.release()) && turns.Tell(true);
  });
  ASSERT_TRUE(kept.turns.Hear());
  IndexPtr index = OpenWriter();
  index->tree.cacheBudget = 1 << 20;
  for (uint32_t id = 1; id <= 400; ++id) ASSERT_TRUE(AddRecords(*index, ("key" + std::to_string(id)).c_str(), {600}));
  ASSERT_TRUE(SaveIndexHandle(*index));
  ASSERT_TRUE(kept.turns.Tell(true) && kept.turns.Hear() && kept.Finished());
  EXPECT_TRUE(HoldsAChange());
  EXPECT_TRUE(CloseIndexHandle(index.release()));
  EXPECT_FALSE(HoldsAChange());
}

// A writer's handle that another process keeps between its changes, its undo file open, does not keep this process
// from taking back a change that failed at any write before it counted: the index reads as before or as after.
TEST_F(IndexHandle, AKeptHandleBetweenChangesLeavesAChangeLeftHalfDoneToBeTakenBack) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  Peer kept([&](const Turns& turns) {
    IndexPtr index = OpenWriter();
    EXPECT_TRUE(AddRecords(*index, "key1", {500}) && SaveIndexHandle(*index));
    ReleaseIndexTokens(*index);
    return turns.Tell(true) && turns.Hear() && CloseIndexHandle(index.release());
  });
  ASSERT_TRUE(kept.turns.Hear());
  const Files before = ReadFiles();
  const Contents old = ReadContents();
  const auto change = [&](uint64_t failAt) {
    IndexPtr index = OpenWriter();
    ChangeMany(*index);
    if (failAt != 0) Z_ArmFault(kFaultWrite | kFaultFlush, failAt, kFaultOnce);
    const bool saved = SaveIndexHandle(*index);
    (void)Z_DisarmFault();
    (void)CloseIndexHandle(index.release());
    return saved;
  };
  ASSERT_TRUE(change(0));
  const Contents fresh = ReadContents();
  for (uint64_t nth = 1;; ++nth) {
    RestoreFiles(before);
    if (change(nth)) break;
    const Contents found = ReadContents();
    EXPECT_TRUE(found == old || found == fresh) << "failed at write " << nth;
  }
  ASSERT_TRUE(kept.turns.Tell(true) && kept.Finished());
}

// A save that rewrites megabytes of pages keeps only a bounded part of the old blocks that it copies in memory: the
// rest waits in the undo file for the sync.
TEST_F(IndexHandle, ASaveKeepsLittleOfWhatItsUndoCopiesInMemory) {
  constexpr uint32_t kKeys = 30000;
  constexpr size_t kKeptAtMost = 256 * 1024;
  const auto addToEach = [](ZKS_IndexHandle& index, uint32_t id) {
    for (uint32_t i = 0; i < kKeys; ++i) ASSERT_TRUE(AddRecords(index, ("key" + std::to_string(i)).c_str(), {id}));
  };
  Create("DOCUMENT");
  addToEach(*OpenWriter(), 1);
  IndexPtr index = OpenWriter();
  addToEach(*index, 2);
  ASSERT_TRUE(SaveIndexHandle(*index));
  ASSERT_GT(dir_.Read(FileName(".IDX")).size(), 4 * kKeptAtMost);
  ASSERT_TRUE(index->undo);
  EXPECT_LT(index->undo->pending.capacity(), kKeptAtMost);
}

// A child of fork() is another process: a change that was under way in its parent when it was made, and that the
// parent then gives up half done, is one that the child takes back, to the files' very bytes.
TEST_F(IndexHandle, AChildTakesBackAChangeThatItsParentGaveUpHalfDone) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  const Files before = ReadFiles();
  IndexPtr index = OpenWriter();
  index->tree.cacheBudget = 1 << 20;  // The lists are saved, and the change waits for the keys.
  ChangeMany(*index);
  ASSERT_TRUE(SaveIndexHandle(*index));
  ASSERT_TRUE(HoldsAChange());
  Peer child([&](const Turns& turns) {
    if (!turns.Hear()) return false;
    EXPECT_TRUE(OpenSearch());
    EXPECT_FALSE(HoldsAChange());
    for (const std::string& file : {FileName(".IDX"), FileName(".INV")})
      EXPECT_TRUE(dir_.Read(file) == before.at(file)) << file;
    return true;
  });
  DiscardIndexChanges(*index);
  (void)CloseIndexHandle(index.release());
  ASSERT_TRUE(HoldsAChange());
  ASSERT_TRUE(child.turns.Tell(true) && child.Finished());
}

// An undo file that holds no whole record of a change begun from the key file as it stands takes nothing back, whether
// none is there, it is empty, cut short or damaged, or its change is another: the index reads as it is, in another
// process and in this one, and the next change of its writer leaves the file empty.
TEST_F(IndexHandle, AnUndoFileWithoutAWholeRecordOfTheChangeTakesNothingBack) {
  Create("DOCUMENT");
  AddMany(*OpenWriter(), 1);
  const Files before = ReadFiles();
  const Contents old = ReadContents();
  const std::string undo = FileName(".IDX.UNDO");
  const std::string mark("ZKUNDO2", 8), change = mark + KeyStamp() + '\0';
  std::string other = KeyStamp();
  other[0] = static_cast<char>(other[0] ^ 1);
  // A record of the key file's first 4 bytes, with a sum that is no record's.
  const std::string record = std::string{'\0'} + std::string(8, '\0') + std::string("\4\0\0\0XXXX", 8) + "SUM?";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"none", std::nullopt},
      {"empty", ""},
      {"short", "ZK"},
      {"damaged", std::string(100, '\x5A')},
      {"mark alone", mark},
      {"change alone", change},
      {"record cut short", change + record.substr(0, 12)},
      {"record with a wrong sum", change + record},
      {"another change", mark + other + '\0' + record},
  };
  for (const auto& [name, contents] : cases) {
    SCOPED_TRACE(name);
    RestoreFiles(before);
    if (contents) {
      dir_.Write(undo, *contents);
    } else if (dir_.Has(undo)) {
      ASSERT_TRUE(Z_DeleteFile(dir_.PathOf(undo).c_str()));
    }
    EXPECT_TRUE(InAnotherProcess([&] { return ReadContents() == old; }));
    EXPECT_EQ(ReadContents(), old);
    EXPECT_TRUE(dir_.Read(FileName(".IDX")) == before.at(FileName(".IDX")));
    AddKeys({"new"});
    EXPECT_FALSE(HoldsAChange());
    EXPECT_EQ(ReadContents()["new"], IDs{1});
  }
}

// A removal whose deletes fail leaves the postings file of the index it removed, which the key file made in its place
// does not name. The new index's first save takes that file only if its lists are of the new index's kind: one of
// positions, left by a document index, is made anew, and either way the keys read as they were written.
TEST_F(IndexHandle, APostingsFileLeftByARemovedIndexIsTakenOnlyIfItsListsAreAlike) {
  for (const char* removedType : {"DOCUMENT", "CHAR"}) {
    SCOPED_TRACE(removedType);
    Create(removedType);
    AddKeys({"old", "old", "old", "old", "old", "old"});
    ASSERT_TRUE(dir_.Has(FileName(".INV")));
    Z_ArmFault(kFaultDelete, 2, kFaultFromThenOn);  // All but the key file's.
    const bool made =
        CreateIndexFiles({kDatabase, column_, dir_.path().c_str()}, FileVariant::kLive, {.typeName = "CHAR"});
    (void)Z_DisarmFault();
    ASSERT_TRUE(made && dir_.Has(FileName(".INV")));
    AddKeys({"new", "new", "new", "new", "new", "new"});
    EXPECT_EQ(ReadContents(), (Contents{{"new", Consecutive(1, 6)}}));
  }
}

TEST_F(IndexHandle, AFailedChangeFailsTheSaveOfACleanHandle) {
  Create("DOCUMENT");
  AddKeys({"a"});
  const IndexPtr index = OpenWriter();
  const uint32_t row[] = {1, 1, 1, 1};
  EXPECT_FALSE(AddIndexKey(*index, "b", ZKS_PostingsList{.values = row, .structure = kStructureRows}));
  EXPECT_EQ(Z_GetLastError(), 18112);
  EXPECT_FALSE(SaveIndexHandle(*index));
}

}  // namespace
}  // namespace qmv::test
