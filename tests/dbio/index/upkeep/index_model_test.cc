/*
 * Drives an index with random adds, removals, saves and rebuilds next to a model of what it should
 * hold, and compares the two after each batch. The parameterized tests run once per entry of the
 * shape table near the end, one on sound files and one on files with flipped bits. The two reader
 * tests instead use a fixed packed shape and go through the public reading calls, since they
 * depend on what a reader had left unread when its memory or its list changed.
 */
#include "modelled_index.h"

namespace qmv::test {
namespace {

constexpr char kWithElement[] = "SEG;SEN;POS;<Holoindex Structure=BITS><Element><Name>a</Name></Element></Holoindex>";
constexpr char kWideWithElement[] = "POS4;<Holoindex><Element><Name>a</Name></Element></Holoindex>";

class IndexModel : public testing::TestWithParam<IndexShape> {};

// New IDs step by 3, so no two rounds share a starting ID: from 8001, round 149 starts at 8448. A
// third of the rounds on average go to "long", the others to one of twelve keys, "key0" to "key66"
// in steps of 6.
void ChangeAtRandom(ModelledIndex& model, uint32_t firstNewID) {
  IndexPtr index = model.Open();
  for (uint32_t round = 0; round < 150; ++round) {
    const std::string key = model.random() % 3 ? "key" + std::to_string(model.random() % 12 * 6) : "long";
    const uint32_t newID = firstNewID + 3 * round;
    const uint32_t from = 1 + model.random() % 8000;
    const uint32_t span = 1 << model.random() % 10;
    switch (model.random() % 6) {
      case 0:
      case 1: ASSERT_TRUE(model.Add(*index, key, model.SomeIDs(2, newID, newID + 2))); break;
      case 2: ASSERT_TRUE(model.Add(*index, key, model.SomeIDs(1 + model.random() % 9, 1, newID))); break;
      // Asks for four times as many IDs as the span is wide, to thin out a whole run: a span of 8
      // from 100 asks for 32 IDs between 100 and 108.
      case 3: ASSERT_TRUE(model.Remove(*index, key, model.SomeIDs(4 * span, from, from + span))); break;
      case 4: ASSERT_TRUE(model.Remove(*index, key, model.SomeIDs(90, newID - 40, newID))); break;
      // Saves only in rounds divisible by 3, about 8 times in 150, so changes pile up between
      // saves.
      default: ASSERT_TRUE(round % 3 || SaveIndexHandle(*index));
    }
  }
  // Releasing the pointer lets the result of the close be asserted; its deleter would drop it.
  ASSERT_TRUE(CloseIndexHandle(index.release()));
  ASSERT_TRUE(model.MatchesModel());
  ASSERT_TRUE(model.Validate()) << Z_GetLastError();
}

TEST_P(IndexModel, HoldsThroughUpdatesAndRebuilds) {
  ModelledIndex model(GetParam());
  model.Fill(GetParam().frame ? 2500 : 6000);
  // Without this the shape could quietly test another structure than the one it names.
  ASSERT_EQ(GetPostingsStructure(*model.Open()), GetParam().structure);
  // A pass takes fewer than 500 new IDs, so the second starts above all of the first's.
  for (const uint32_t firstNewID : {8001, 8501}) {
    // A failed ASSERT in the helper only returns from the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(ChangeAtRandom(model, firstNewID));
    model.Delete(model.SomeIDs(400, 1, firstNewID));
    ASSERT_TRUE(model.Optimize()) << Z_GetLastError();
    ASSERT_TRUE(model.MatchesModel());
    ASSERT_TRUE(model.Validate()) << Z_GetLastError();
  }
  EXPECT_TRUE(model.work.List().empty());
}

TEST_P(IndexModel, FlippedBytesNeverCrashOrHang) {
  ModelledIndex model(GetParam());
  model.Fill(100);
  const auto sound = model.Files();
  int noticed = 0;
  for (int round = 0; round < 30; ++round) {
    // Every round starts from sound files again, because the removals and the rebuild below may
    // change them.
    for (const auto& [name, bytes] : sound) model.dir.Write(name, bytes);
    std::string bytes = sound.at("ZUN_1_1.INV");
    // Flips start at offset 96, so the bytes before it stay intact. Two flips may hit the same bit
    // and cancel out.
    for (int flips = 0; flips < 6; ++flips) bytes[96 + model.random() % (bytes.size() - 96)] ^= 1 << model.random() % 8;
    model.dir.Write("ZUN_1_1.INV", bytes);
    noticed += !model.Validate();
    // A wrong answer is acceptable on damaged files; only returning at all counts.
    static_cast<void>(model.MatchesModel());
    if (const IndexPtr index = model.Open()) {
      const uint32_t ids[] = {1, 0, 2000};
      for (int key = 20; key < 60; ++key) (void)RemoveIndexKey(*index, ("key" + std::to_string(key)).c_str(), ids);
    }
    (void)OptimizeIndex(model.where, {model.where.directory, model.work.path().c_str()});
  }
  EXPECT_GT(noticed, 0);
}

// A reader takes over the memory of the last one freed on its thread. After one that left a block's positions unread,
// the readers of every list, short lists in their keys' entries among them, give what the model holds.
TEST(IndexReaders, FollowingOneThatLeftPositionsUnreadReadTheirOwn) {
  ModelledIndex model({kStructurePacked, "POS"});
  model.Fill(3000);
  ASSERT_TRUE(model.Optimize()) << Z_GetLastError();  // Lists of block tables, whose positions wait to be asked for.
  const int32_t keepCase = 1;
  const std::unique_ptr<ZKS_INDEXDesc, Closer<ZKF_CloseDBIndex>> desc(
      ZKF_OpenDBIndex(1, 1, model.where.directory, &keepCase, 0));
  ASSERT_TRUE(desc) << Z_GetLastError();
  for (const int32_t mode : {kObjectBlocks, kObjectSeekableBlocks}) {
    ASSERT_STREQ(ZKF_FindDBIndexFirst(desc.get(), "long", kFindExact, nullptr), "long");
    IDXOBJECT* const halfRead = ZKF_MakeDBIndexObject(desc.get(), nullptr, mode, 1, nullptr);
    ZKS_INDEXInvert invert;
    ASSERT_GT(ZKF_SeekDBIndexInvert(halfRead, 0, &invert), 0);
    // Proves that positions are still unread, without which the test would show nothing.
    EXPECT_FALSE(invert.complete);
    // Freed here, on this thread, so that the readers made by MatchesModel can take over its
    // memory.
    ZKF_FreeDBIndexObject(halfRead);
    EXPECT_TRUE(model.MatchesModel());
  }
}

// A reader kept while a commit moves its list from a block table, whose positions it had yet to read, into the key's
// entry reads the list there, with its positions.
TEST(IndexReaders, KeptOneWhoseListMovesIntoItsKeysEntryReadsItThere) {
  ModelledIndex model({kStructurePacked, "POS"});
  model.Fill(3000);
  ASSERT_TRUE(model.Optimize()) << Z_GetLastError();
  const int32_t keepCase = 1;
  // Uses EXPECT because ASSERT can't return from a lambda that gives back a value.
  const auto openOnLong = [&] {
    std::unique_ptr<ZKS_INDEXDesc, Closer<ZKF_CloseDBIndex>> desc(
        ZKF_OpenDBIndex(1, 1, model.where.directory, &keepCase, 0));
    EXPECT_TRUE(desc && ZKF_FindDBIndexFirst(desc.get(), "long", kFindExact, nullptr)) << Z_GetLastError();
    return desc;
  };
  const auto desc = openOnLong();
  ASSERT_TRUE(desc);
  const std::unique_ptr<IDXOBJECT, Closer<ZKF_FreeDBIndexObject>> kept(
      ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectBlocks, 1, nullptr));
  ZKS_INDEXInvert invert;
  ASSERT_GT(ZKF_SeekDBIndexInvert(kept.get(), 0, &invert), 0);
  ASSERT_FALSE(invert.complete);

  // One record's random positions fit in the entry only when they are few.
  constexpr int kTries = 20;
  std::set<uint32_t> every;
  for (uint32_t id = 1; id <= ModelledIndex::kRecords; ++id) every.insert(id);
  bool inFile = true;
  // Each try empties the list and adds record 1 again with new random positions, until a newly
  // opened descriptor finds the list out of the file.
  for (int tries = 0; inFile && tries < kTries; ++tries) {
    const IndexPtr writer = model.Open();
    ASSERT_TRUE(writer) << Z_GetLastError();
    ASSERT_TRUE(model.Remove(*writer, "long", every));
    ASSERT_TRUE(model.Add(*writer, "long", {1}));
    ASSERT_TRUE(SaveIndexHandle(*writer)) << Z_GetLastError();
    const auto fresh = openOnLong();
    ASSERT_TRUE(fresh);
    inFile = static_cast<ZKS_IndexHandle*>(fresh->handle)->keyPostings.InFile();
  }
  ASSERT_FALSE(inFile);

  // The kept reader is neither reopened nor told of the commits; its seek must find the new list
  // by itself.
  ASSERT_EQ(ZKF_SeekDBIndexInvert(kept.get(), 0, &invert), 1) << Z_GetLastError();
  EXPECT_TRUE(invert.complete);
  EXPECT_GT(ZKF_GetDBIndexAttribs(kept.get(), &invert, 0), 0) << Z_GetLastError();
}

const IndexShape kShapes[] = {
    {kStructureRows, nullptr},       {kStructureRows, "POS"},
    {kStructureRows, kWithElement},  {kStructurePlain, nullptr},
    {kStructurePlain, "SEG"},        {kStructurePlain, kWithElement, true},
    {kStructurePacked, nullptr},     {kStructurePacked, "SEG;SEN"},
    {kStructurePacked, "POS", true}, {kStructurePacked, kWideWithElement},
    {kStructureCoded, nullptr},      {kStructureCoded, kWithElement, true},
    {kStructureCoded, "POS4"},
};

// The index keeps test names unique, as several shapes share a structure.
INSTANTIATE_TEST_SUITE_P(Shapes, IndexModel, testing::ValuesIn(kShapes), [](const auto& shape) {
  return "Structure" + std::to_string(shape.param.structure) + "_" + std::to_string(shape.index);
});

}  // namespace
}  // namespace qmv::test
