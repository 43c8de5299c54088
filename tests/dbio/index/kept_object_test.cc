// Postings objects kept across commits of their own thread, each compared with an object of a descriptor opened after
// the commit: blocks newest first go on below the lowest record of the last block handed out, records ascending above
// the last one given, and a seek to a wanted record reads what a fresh object's seek reads.
#include "kit/ascii.h"
#include "upkeep/modelled_index.h"

namespace qmv::test {
namespace {

constexpr char kKey[] = "long";
// A feature of the companion, and its key there.
constexpr uint16_t kNote = 3, kLanguage = 1;
constexpr char kFeatureKey[] = "3.1";
constexpr char kFeatureFrame[] =
    "POS;<Holoindex Structure=BRIEF><Element><Name>chapter</Name><Encode>SEQUENCE</Encode></Element>"
    "<Element><Name>note</Name><Encode>FEATURE</Encode><Feature><Name>lang</Name><Value>SYMBOL</Value></Feature>"
    "</Element></Holoindex>";
constexpr uint32_t kBatches = 6;
constexpr uint32_t kBatchSpan = 1000;  // Each batch gives the list its even records of a span of its own.
constexpr uint32_t kHighest = kBatches * kBatchSpan;

using IDs = std::vector<uint32_t>;
using DescPtr = std::unique_ptr<ZKS_INDEXDesc, Closer<ZKF_CloseDBIndex>>;
using ObjectPtr = std::unique_ptr<IDXOBJECT, Closer<ZKF_FreeDBIndexObject>>;

// What an object hands out of one record.
struct Given {
  std::vector<uint8_t> positions;
  int weight = -1;
  int secondAttribute = -1;
  bool operator==(const Given&) const = default;
};
using GivenRecords = std::map<uint32_t, Given>;

// Of the last block read.
struct Reached {
  uint32_t lowest = UINT32_MAX;
  uint32_t highest = 0;
};

// Reads one block whole into `given`; returns the seek's result.
int32_t ReadBlock(IDXOBJECT* object, uint32_t wantedID, GivenRecords& given, Reached& reached) {
  ZKS_INDEXInvert invert;
  const int32_t result = ZKF_SeekDBIndexInvert(object, wantedID, &invert);
  if (result <= 0) return result;
  reached = {};
  size_t entry = 0;
  for (const uint32_t group : std::span(invert.groups, invert.groupCount)) {
    for (const size_t end = entry + (group & 255) + 1; entry < end; ++entry) {
      const uint32_t id = (group & ~255U) | (invert.entries[entry] & 255);
      reached = {std::min(reached.lowest, id), std::max(reached.highest, id)};
      Given& record = given[id];
      if (invert.weights) record.weight = invert.weights[entry];
      if (invert.secondAttributes) record.secondAttribute = invert.secondAttributes[entry];
      if (!invert.hasPositions) continue;
      ZKS_INDEXInvert one = invert;
      one.entries += entry;
      if (ZKF_GetDBIndexAttribs(object, &one, 0) < 0) return -1;
      const auto* bytes = static_cast<const uint8_t*>(one.attributes);
      record.positions.assign(bytes, bytes + one.attributeLength);
    }
  }
  return result;
}

// From a seek to `wantedID` (0: the next block) to the end; "failed" when a step fails.
testing::AssertionResult ReadBlocksToEnd(IDXOBJECT* object, uint32_t wantedID, GivenRecords& given) {
  Reached reached;
  int32_t result = 0;
  for (; (result = ReadBlock(object, wantedID, given, reached)) > 0; wantedID = 0) {
  }
  if (result == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed: " << Z_GetLastError();
}

IDs ReadRecordsToEnd(IDXOBJECT* object) {
  IDs ids;
  uint32_t some[50];
  int32_t count = 0;
  while ((count = ZKF_GetDBIndexRecords(object, some, std::size(some))) > 0) ids.insert(ids.end(), some, some + count);
  EXPECT_EQ(count, 0) << Z_GetLastError();
  return ids;
}

// How the list changes, around the block or record that the kept object reached.
// kRebuilt: records around the one reached are deleted, and the optimisation puts new files in place of the index's.
enum class Change {
  kBelow,
  kAbove,
  kInside,
  kRemovedAround,
  kShortForm,
  kShortFormAndBack,
  kKeyGone,
  kOtherKey,
  kRebuilt
};

struct Step {
  int32_t mode;
  bool seekBelow = false;  // The first read after the change seeks a record below the one reached.
  bool seekAbove = false;  // Above it: only a seekable object goes back for it.
};

// The list of a key of the column's index, or of a feature in its companion.
class KeptObject : public testing::TestWithParam<IndexShape> {
 protected:
  // The list that the test changes: the key's, or the feature's in the companion.
  ZKS_IndexHandle& Lists(ZKS_IndexHandle& writer) {
    EXPECT_TRUE(!companion || AttachAuxIndex(writer)) << Z_GetLastError();
    return companion ? *writer.aux : writer;
  }
  const char* ListKey() const { return companion ? kFeatureKey : kKey; }

  ObjectPtr MakeObject(ZKS_INDEXDesc* desc, int32_t mode, uint32_t positionsOnDemand = 0) {
    ObjectPtr object(companion ? ZKF_ObjectDBIndexLimit(desc, nullptr, kNote, kLanguage, nullptr)
                               : ZKF_MakeDBIndexObject(desc, nullptr, mode, positionsOnDemand, nullptr));
    EXPECT_TRUE(object) << Z_GetLastError();
    return object;
  }

  // Whether a fresh descriptor finds the list in the postings file.
  bool ListInFile() {
    const DescPtr desc = OpenOnKey();
    auto& index = *static_cast<ZKS_IndexHandle*>(desc->handle);
    return companion ? MakeObject(desc.get(), kObjectBlocks) && index.aux->keyPostings.InFile()
                     : index.keyPostings.InFile();
  }

  // Each case has an index of its own.
  void Build() {
    holder.reset();  // Its host and settings are the process's.
    holder = std::make_unique<ModelledIndex>(GetParam());
    const IndexPtr writer = model().Open();
    ASSERT_TRUE(writer) << Z_GetLastError();
    for (uint32_t batch = 0; batch < kBatches; ++batch) {
      std::set<uint32_t> ids;
      for (uint32_t id = batch * kBatchSpan + 2; id <= (batch + 1) * kBatchSpan; id += 2) ids.insert(id);
      ASSERT_TRUE(model().Add(Lists(*writer), ListKey(), ids));
      ASSERT_TRUE(SaveIndexHandle(*writer)) << Z_GetLastError();
    }
  }

  DescPtr OpenOnKey() {
    const int32_t keepCase = 1;
    DescPtr desc(ZKF_OpenDBIndex(1, 1, model().where.directory, &keepCase, 0));
    EXPECT_TRUE(desc) << Z_GetLastError();
    if (desc) {
      EXPECT_TRUE(ZKF_FindDBIndexFirst(desc.get(), kKey, kFindExact, nullptr)) << Z_GetLastError();
    }
    return desc;
  }

  // Odd records, which the list does not have yet, of [from, to).
  void AddOdd(ZKS_IndexHandle& writer, uint32_t from, uint32_t to) {
    std::set<uint32_t> ids;
    for (uint32_t id = from | 1; id < to; id += 2) ids.insert(id);
    ASSERT_TRUE(ids.empty() || model().Add(Lists(writer), ListKey(), ids));
  }

  void RemoveAllBut(ZKS_IndexHandle& writer, std::set<uint32_t> kept) {
    std::set<uint32_t> ids;
    for (uint32_t id = 1; id <= kHighest + kBatchSpan; ++id) {
      if (!kept.contains(id)) ids.insert(id);
    }
    ASSERT_TRUE(model().Remove(Lists(writer), ListKey(), ids));
  }

  // A list leaves the postings file only with its last record: the key comes back with one, in its entry where its
  // random positions are few enough to fit there, which some layouts never give.
  void ToShortForm(ZKS_IndexHandle& writer, uint32_t id) {
    constexpr int kTries = 20;
    bool inFile = true;
    for (int tries = 0; inFile && tries < kTries; ++tries) {
      ASSERT_NO_FATAL_FAILURE(RemoveAllBut(writer, {}));
      ASSERT_TRUE(SaveIndexHandle(writer)) << Z_GetLastError();
      ASSERT_TRUE(model().Add(Lists(writer), ListKey(), {id}));
      ASSERT_TRUE(SaveIndexHandle(writer)) << Z_GetLastError();
      inFile = ListInFile();
    }
  }

  void Apply(Change change, Reached reached) {
    if (change == Change::kRebuilt) {
      constexpr uint32_t kBelowReached = 1500;
      const uint32_t from = reached.lowest > kBelowReached ? reached.lowest - kBelowReached : 1;
      model().Delete(model().SomeIDs(300, from, reached.highest + 500));
      ASSERT_TRUE(model().Optimize()) << Z_GetLastError();
      return;
    }
    IndexPtr writer = model().Open();
    ASSERT_TRUE(writer) << Z_GetLastError();
    const uint32_t low = reached.lowest, high = reached.highest;
    switch (change) {
      case Change::kBelow: AddOdd(*writer, low - 601, low); break;
      case Change::kAbove:
        AddOdd(*writer, high + 1, high + 301);
        AddOdd(*writer, kHighest + 1, kHighest + 201);
        break;
      case Change::kInside: AddOdd(*writer, low + 1, high); break;
      case Change::kRemovedAround: {
        std::set<uint32_t> ids;
        for (uint32_t id = low - 500; id <= high + 500; id += 6) ids.insert(id);
        ids.insert(low);
        ASSERT_TRUE(model().Remove(Lists(*writer), ListKey(), ids));
        break;
      }
      case Change::kShortForm:
      case Change::kShortFormAndBack:
        ASSERT_NO_FATAL_FAILURE(ToShortForm(*writer, low - 100));
        if (change == Change::kShortFormAndBack) AddOdd(*writer, 1, kHighest);
        break;
      case Change::kKeyGone: RemoveAllBut(*writer, {}); break;
      case Change::kOtherKey: ASSERT_TRUE(model().Add(*writer, "other", {low, high})); break;
      case Change::kRebuilt: break;
    }
    ASSERT_TRUE(CloseIndexHandle(writer.release())) << Z_GetLastError();
  }

  ObjectPtr Truth(ZKS_INDEXDesc* kept, ZKS_INDEXDesc* fresh, int32_t mode);
  void GoOnAfterEachChange(std::span<const Step> steps);
  void FollowChangeAfterChange(std::span<const int32_t> modes);

  ModelledIndex& model() { return *holder; }

  std::unique_ptr<ModelledIndex> holder;
  bool companion = false;
};

class KeptCompanionObject : public KeptObject {
 protected:
  KeptCompanionObject() { companion = true; }
};

// What a fresh object gives from the record reached on: blocks below its lowest, each cut to what lies below it.
std::vector<GivenRecords> BlocksBelow(IDXOBJECT* fresh, uint32_t lowest) {
  std::vector<GivenRecords> blocks;
  Reached reached;
  for (uint32_t wanted = lowest - 1;; wanted = 0) {
    GivenRecords block;
    const int32_t result = ReadBlock(fresh, wanted, block, reached);
    EXPECT_GE(result, 0) << Z_GetLastError();
    if (result <= 0) return blocks;
    std::erase_if(block, [&](const auto& r) { return r.first >= lowest; });
    if (!block.empty()) blocks.push_back(std::move(block));
  }
}

const Step kAllSteps[] = {{kObjectBlocks},
                          {kObjectBlocks, true},
                          {kObjectSeekableBlocks},
                          {kObjectSeekableBlocks, true},
                          {kObjectSeekableBlocks, false, true},
                          {kObjectRecords}};
const Step kBlockSteps[] = {{kObjectBlocks}, {kObjectBlocks, true}};

// The truth, an object of a descriptor opened after the change; none when the key has gone. What the kept descriptor
// finds is what the fresh one finds.
ObjectPtr KeptObject::Truth(ZKS_INDEXDesc* kept, ZKS_INDEXDesc* fresh, int32_t mode) {
  ZKS_INDEXInfo keptInfo, freshInfo;
  if (companion) {
    EXPECT_TRUE(ObjectPtr(ZKF_ObjectDBIndexLimit(kept, nullptr, kNote, kLanguage, &keptInfo)));
    ObjectPtr truth(ZKF_ObjectDBIndexLimit(fresh, nullptr, kNote, kLanguage, &freshInfo));
    EXPECT_EQ(keptInfo.recordCount, freshInfo.recordCount);
    return truth;
  }
  const std::string found(TextOrEmpty(ZKF_FindDBIndexFirst(kept, kKey, kFindExact, &keptInfo)));
  EXPECT_EQ(found, TextOrEmpty(ZKF_FindDBIndexFirst(fresh, kKey, kFindExact, &freshInfo)));
  EXPECT_EQ(keptInfo.recordCount, freshInfo.recordCount);
  return found.empty() ? nullptr : MakeObject(fresh, mode);
}

// The kept object reads two blocks, or two reads of records, before each change, and the rest after it.
void KeptObject::GoOnAfterEachChange(std::span<const Step> steps) {
  const Change changes[] = {Change::kBelow,         Change::kAbove,     Change::kInside,
                            Change::kRemovedAround, Change::kShortForm, Change::kShortFormAndBack,
                            Change::kKeyGone,       Change::kOtherKey,  Change::kRebuilt};
  for (const Change change : changes) {
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << "change " << static_cast<int>(change) << ", mode " << step.mode << ", seek "
                                      << step.seekBelow << step.seekAbove);
      ASSERT_NO_FATAL_FAILURE(Build());
      const DescPtr kept = OpenOnKey();
      const ObjectPtr object = MakeObject(kept.get(), step.mode, model().random() % 2);
      ASSERT_TRUE(object);
      Reached reached;
      GivenRecords before;
      if (step.mode == kObjectRecords) {
        uint32_t some[kBatchSpan];  // Half the list, in two reads.
        for (int read = 0; read < 2; ++read)
          ASSERT_EQ(ZKF_GetDBIndexRecords(object.get(), some, kBatchSpan), kBatchSpan);
        reached = {some[kBatchSpan - 1], some[kBatchSpan - 1]};
      } else {
        for (int block = 0; block < 2; ++block) ASSERT_GT(ReadBlock(object.get(), 0, before, reached), 0);
      }
      ASSERT_GT(reached.lowest, 1000u) << "the list has too few blocks";
      ASSERT_NO_FATAL_FAILURE(Apply(change, reached));

      const DescPtr fresh = OpenOnKey();
      const ObjectPtr truth = Truth(kept.get(), fresh.get(), step.mode);
      if (step.mode == kObjectRecords) {
        IDs expected = truth ? ReadRecordsToEnd(truth.get()) : IDs();
        std::erase_if(expected, [&](uint32_t id) { return id <= reached.highest; });
        EXPECT_EQ(ReadRecordsToEnd(object.get()), expected);
        continue;
      }
      const uint32_t wanted = step.seekBelow ? reached.lowest - 700 : step.seekAbove ? reached.highest + 500 : 0;
      GivenRecords after, expected;
      ASSERT_TRUE(ReadBlocksToEnd(object.get(), wanted, after));
      ASSERT_TRUE(!truth || ReadBlocksToEnd(truth.get(), wanted ? wanted : reached.lowest - 1, expected));
      const bool leadsBack = step.mode == kObjectSeekableBlocks && wanted != 0;
      if (!leadsBack) std::erase_if(expected, [&](const auto& r) { return r.first >= reached.lowest; });
      EXPECT_EQ(after.size(), expected.size());
      EXPECT_TRUE(after == expected);
    }
  }
}

// Changes one after another, each after a few steps: every step gives what a fresh object gives of the list as the
// last commit left it.
void KeptObject::FollowChangeAfterChange(std::span<const int32_t> modes) {
  const Change changes[] = {Change::kBelow,         Change::kAbove,    Change::kInside,
                            Change::kRemovedAround, Change::kOtherKey, Change::kRebuilt};
  for (const int32_t mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    ASSERT_NO_FATAL_FAILURE(Build());
    const DescPtr kept = OpenOnKey();
    const ObjectPtr object = MakeObject(kept.get(), mode, model().random() % 2);
    ASSERT_TRUE(object);
    std::vector<GivenRecords> blocks;
    IDs records;
    size_t next = 0;
    Reached reached;
    for (int step = 0; step < 40; ++step) {
      const bool change = step > 0 && model().random() % 3 == 0 && reached.lowest > 700;
      if (change) {
        ASSERT_NO_FATAL_FAILURE(Apply(changes[model().random() % std::size(changes)], reached));
      }
      if (change || step == 0) {
        const DescPtr fresh = OpenOnKey();
        const ObjectPtr truth = Truth(kept.get(), fresh.get(), mode);
        ASSERT_TRUE(truth);
        next = 0;
        if (mode == kObjectRecords) {
          records = ReadRecordsToEnd(truth.get());
          std::erase_if(records, [&](uint32_t id) { return id <= reached.highest; });
        } else {
          blocks = BlocksBelow(truth.get(), reached.lowest);
        }
      }
      SCOPED_TRACE(testing::Message() << "step " << step);
      if (mode == kObjectRecords) {
        uint32_t some[150];
        const int32_t count = ZKF_GetDBIndexRecords(object.get(), some, 1 + model().random() % std::size(some));
        ASSERT_GE(count, 0) << Z_GetLastError();
        const size_t expected = std::min<size_t>(count ? count : 1, records.size() - next);
        ASSERT_EQ(IDs(some, some + count), IDs(records.begin() + next, records.begin() + next + expected));
        next += expected;
        if (count == 0) break;
        reached = {some[count - 1], some[count - 1]};
      } else {
        GivenRecords block;
        const int32_t result = ReadBlock(object.get(), 0, block, reached);
        ASSERT_GE(result, 0) << Z_GetLastError();
        ASSERT_EQ(result == 0, next == blocks.size());
        if (result == 0) break;
        EXPECT_TRUE(block == blocks[next]) << block.size() << " records given of " << blocks[next].size();
        ++next;
      }
    }
  }
}

TEST_P(KeptObject, GoesOnAsAFreshObjectReads) { GoOnAfterEachChange(kAllSteps); }
TEST_P(KeptObject, FollowsChangeAfterChange) {
  FollowChangeAfterChange(std::array<int32_t, 3>{kObjectBlocks, kObjectSeekableBlocks, kObjectRecords});
}

// A feature's list lies in the companion, which the index's commit saves.
TEST_P(KeptCompanionObject, GoesOnAsAFreshObjectReads) { GoOnAfterEachChange(kBlockSteps); }
TEST_P(KeptCompanionObject, FollowsChangeAfterChange) {
  FollowChangeAfterChange(std::array<int32_t, 1>{kObjectBlocks});
}

constexpr char kWithElement[] = "SEG;SEN;POS;<Holoindex Structure=BITS><Element><Name>a</Name></Element></Holoindex>";

// Rows are the layout of indexes older than 6.0.
const IndexShape kShapes[] = {
    {kStructureRows, nullptr},
    {kStructureRows, "POS"},
    {kStructurePlain, "SEG"},
    {kStructurePacked, nullptr},
    {kStructurePacked, "SEG;SEN"},
    {kStructurePacked, "POS", true},
    {kStructureCoded, kWithElement, true},
};

std::string ShapeName(const testing::TestParamInfo<IndexShape>& shape) {
  return "Structure" + std::to_string(shape.param.structure) + "_" + std::to_string(shape.index);
}

INSTANTIATE_TEST_SUITE_P(Shapes, KeptObject, testing::ValuesIn(kShapes), ShapeName);

const IndexShape kCompanionShapes[] = {
    {kStructureRows, kFeatureFrame},
    {kStructurePacked, kFeatureFrame},
    {kStructureCoded, kFeatureFrame, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, KeptCompanionObject, testing::ValuesIn(kCompanionShapes), ShapeName);

}  // namespace
}  // namespace qmv::test
