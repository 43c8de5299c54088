// Two databases of one definition: the first is filled on one thread, the second on a thread flow.
#pragma once

#include <qmvkernel/loading.h>

#include <random>

#include "fixtures/engine.h"

namespace qmv::test {

using FlowPtr = std::unique_ptr<S_ThreadFlow, Closer<Z_CloseThreadFlow>>;

// The values serve as the database IDs as well: LoadInto sends them as databaseID, and
// MakeIndexesAgain builds file names from them.
enum Twin : uint32_t { kSerial = 1, kParallel = 2 };
// The numbers follow the order of the AddColumn calls in TwinDatabases::Add, CODE being 1 and
// ASIDE 9. A column put in there needs its name at the same place here, or the readers below look
// at the wrong column.
enum TwinColumn : uint32_t {
  kCode = 1,
  kTitle,
  kBody,
  kPage,
  kDay,
  kTags,
  kSerialNumber,
  kNote,
  kAside,
  kLastColumn = kAside
};

// Makes the lang feature of span elements searchable, which ReadFeatures depends on. Creation and
// MakeIndexesAgain pass the same text, so that an index made again can equal the first.
constexpr const char* kPageFrame =
    "SEG;SEN;POS;<Holoindex Structure=ENTIRE><Element><Name>span</Name><Encode>FEATURE</Encode>"
    "<Feature><Name>lang</Name><Value>SYMBOL</Value></Feature></Element></Holoindex>";

// What a reader can learn of a database.
struct Contents {
  // Record `id` lies at `id - 1`. An ID without a record keeps its place as an empty optional, so
  // a gap in one twin shows up in the comparison.
  std::vector<std::optional<Fields>> records;
  // Runs parallel to `records`, with the weights in stored order and without their column IDs.
  std::vector<std::vector<float>> weights;
  std::map<uint32_t, KeyRecords> keys;
  std::map<uint32_t, KeyPositions> positions;
  std::map<uint32_t, uint32_t> marks;
  std::map<std::string, std::vector<uint8_t>> postingWeights;  // Of the weight column.
  std::map<uint32_t, std::vector<uint16_t>> features;
};

// A fatal assertion leaves only this function. ContentsOf then goes on with what was read so far,
// and the test counts as failed.
inline void ReadRecords(uint32_t dbId, Contents& contents) {
  const DataDescPtr data(ZKF_OpenDBData(nullptr, dbId));
  ASSERT_TRUE(data);
  const ZKS_DATACtrl control = {.skipAccessCheck = 1};
  const uint32_t weighted = kTitle;
  ASSERT_TRUE(ZKF_SetDBDataParams(data.get(), &control, &weighted, 1, kDataRaw));
  for (uint32_t id = 1; id <= ZKF_GetDBDataMaxID(data.get()); ++id) {
    contents.records.push_back(FetchRecord(dbId, id));
    std::vector<float>& weights = contents.weights.emplace_back();
    // The pair with column ID 0 ends the list but carries a weight too, so it is taken before the
    // walk stops: (2, x), (0, y) gives {x, y}. A null list gives an empty vector.
    for (const ZKS_DATAWeight* pair = ZKF_GetDBDataWeight(data.get(), id, 0); pair;
         pair = pair->columnID ? pair + 1 : nullptr) {
      weights.push_back(float{pair->weight});
    }
  }
}

inline void ReadPostingWeights(uint32_t dbId, Contents& contents) {
  ForEachKey(dbId, kBody, [&](ZKS_INDEXDesc* index, const std::string& key) {
    const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectBlocks, 0, nullptr));
    // The lookup makes an entry even if no byte follows, so a key without weights still differs
    // from a key that is missing.
    std::vector<uint8_t>& bytes = contents.postingWeights[key];
    // The block starts zeroed and is filled anew by each seek; a result of 0 or less ends the key.
    for (ZKS_INDEXInvert block = {}; ZKF_SeekDBIndexInvert(object.get(), 0, &block) > 0;) {
      // The pointer checks belong to the loop condition, so a block that lacks either array adds
      // nothing instead of being read through null.
      for (uint32_t i = 0; block.weights && block.secondAttributes && i < block.entryCount; ++i) {
        // Two bytes a posting, alternating: weights 5, 7 with second attributes 1, 2 become 5, 1,
        // 7, 2.
        bytes.insert(bytes.end(), {block.weights[i], block.secondAttributes[i]});
      }
    }
  });
}

inline void ReadFeatures(uint32_t dbId, Contents& contents) {
  const IndexDescPtr index(ZKF_OpenDBIndex(dbId, kPage, nullptr, nullptr, 0));
  ZKS_INDEXLimit limit = {};
  // A database without an English span is no failure here: the map stays empty, and the twins must
  // then agree on that.
  if (!index || ZKF_FindDBIndexLimit(index.get(), "span", "lang", "en", &limit) <= 0) return;
  const IndexObjectPtr object(
      ZKF_ObjectDBIndexLimit(index.get(), nullptr, limit.elementRank, limit.featureRank, nullptr));
  ASSERT_TRUE(object);
  for (ZKS_INDEXInvert block = {}; ZKF_SeekDBIndexInvert(object.get(), 0, &block) > 0;)
    ReadBlockPositions(object.get(), block, contents.features);
}

inline Contents ContentsOf(uint32_t dbId) {
  Contents contents;
  ReadRecords(dbId, contents);
  for (uint32_t column = kCode; column <= kLastColumn; ++column) {
    contents.keys[column] = IndexedRecords(dbId, column);
    contents.marks[column] = IndexMark(dbId, column);
  }
  // Positions are read for these three columns only; NOTE and ASIDE are compared by their keys and
  // marks.
  for (uint32_t column : {kTitle, kBody, kPage}) contents.positions[column] = IndexedPositions(dbId, column);
  ReadPostingWeights(dbId, contents);
  ReadFeatures(dbId, contents);
  return contents;
}

// Expectations rather than assertions, so that one run shows every part in which the twins differ.
inline void ExpectSameContents(const Contents& one, const Contents& other) {
  EXPECT_EQ(one.records, other.records);
  EXPECT_EQ(one.weights, other.weights);
  EXPECT_EQ(one.keys, other.keys);
  EXPECT_EQ(one.positions, other.positions);
  EXPECT_EQ(one.marks, other.marks);
  EXPECT_EQ(one.postingWeights, other.postingWeights);
  EXPECT_EQ(one.features, other.features);
}

// The lists of `keys` cut after the record `last`; a key left with none is gone.
inline KeyRecords UpTo(KeyRecords keys, uint32_t last) {
  // `keys` is the function's own copy. With `last` 4, {a: 1 4 6, b: 5} is first cut to {a: 1 4, b:
  // none}; only then can the next line see that b has become empty.
  for (auto& [key, ids] : keys) std::erase_if(ids, [&](uint32_t id) { return id > last; });
  std::erase_if(keys, [](const auto& key) { return key.second.empty(); });
  return keys;
}

// Tagged records with seeded texts.
struct RecordMaker {
  // Gives 1 to `most` words, so `most` has to be at least 1: it is a divisor.
  std::string Words(int most) {
    std::string text;
    // The inner draw bounds the outer one at 1 to 60, which makes low words such as w0 frequent
    // across records and high ones rare. About one word in nine ends a sentence.
    for (int left = 1 + random() % most; left > 0; --left)
      text += "w" + std::to_string(random() % (1 + random() % 60)) + (random() % 9 ? " " : ". ");
    return text;
  }

  // `extra` has further tag lines.
  std::string Record(uint32_t documentNumber, const std::string& code, const std::string& extra = "") {
    // DAY and SERIAL get no line: the first stays empty unless `extra` brings it, and the second
    // has a built value in the definition.
    std::string text = "<REC>ID=" + std::to_string(documentNumber) + "\n<CODE>=" + code + "\n<TITLE>=" + Words(4);
    text += "\n<BODY>=" + Words(40);
    text += "\n<PAGE FMT=HTML>=<p>one <span lang=" + std::string(random() % 2 ? "en>" : "fr>");
    text += Words(3) + "</span></p>\n<TAGS>=t" + std::to_string(random() % 7);
    // The tag "all" stands in each record, which gives one key that lists them all beside seven
    // that share them out.
    text += ";all\n<NOTE>=" + Words(2);
    return text + "\n<ASIDE>=aside\n" + extra;
  }

  // Both ends are included, and `first` above `last` gives an empty text. The codes differ by
  // number, as CODE is a column indexed at load, where a repeated value would be rejected.
  std::string Records(uint32_t first, uint32_t last) {
    std::string text;
    for (uint32_t number = first; number <= last; ++number) text += Record(number, "c" + std::to_string(number));
    return text;
  }

  // The fixed seed makes runs repeatable, but each call moves the state on. Input meant for both
  // twins has to be made once and kept, since a second call gives other text.
  std::mt19937 random{7};
};

struct TwinDatabases : Engine {
  // Without weights a flow leaves the adding of the body's terms to the next batch.
  explicit TwinDatabases(bool weighted = true) {
    ZKS_MaintDBOption options = DefaultOptions();
    options.postingWeights = options.postingCatalogBytes = 1;
    EXPECT_TRUE(ZKF_SetDBMaintOption(&options));
    Add(kSerial, weighted);
    Add(kParallel, weighted);
  }

  // More text columns than a flow has workers.
  void Add(uint32_t dbId, bool weighted = true) {
    // The order of the columns below must match TwinColumn.
    host::Database& database = Define(dbId);
    if (weighted) database.dict.weightColumn = kBody;
    database.AddColumn("CODE", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("TITLE", "PHRASE").weighted = weighted;
    database.AddColumn("BODY", "DOCUMENT");
    database.AddColumn("PAGE", "DOCUMENT");
    database.AddColumn("DAY", "DATE");
    database.AddColumn("TAGS", "CHAR", 20).multiValue = 1;
    database.AddColumn("SERIAL", "NUMBER", 9).valueHook = 1;
    database.columns[kSerialNumber].builtValue = "$CODE";
    database.AddColumn("NOTE", "PHRASE");
    database.AddColumn("ASIDE", "DOCUMENT");
    EXPECT_TRUE(Create(dbId, {{kPage, kPageFrame}})) << Z_GetLastError();
  }

  HZTFLOW FlowOf(uint32_t twin) const { return twin == kSerial ? nullptr : flow.get(); }

  // Sets the database and the flow itself, whatever `request` holds there; its other fields pass
  // through.
  int32_t LoadInto(uint32_t twin, std::string_view input, std::string_view control = "", ZKS_LoadDBRec request = {}) {
    request.databaseID = twin;
    request.threadFlow = FlowOf(twin);
    return Load(input, control, request);
  }

  // Runs `operation(twin)` on both, and expects the same result, report and contents. Returns the latter.
  template <typename Operation>
  Contents ExpectAlike(Operation operation) {
    // Everything is read straight after the operation because both twins share one `report`, which
    // the second load overwrites.
    const auto outcomeOf = [&](uint32_t twin) {
      const int32_t result = operation(twin);
      std::vector<uint32_t> ids = LoadedIDs();
      // A rejected record is listed as 0. Without the zeros the stored IDs are compared, in their
      // order.
      std::erase(ids, 0);
      return std::tuple(result, +report.loadedCount, +report.failedCount, +report.errorCode, ReadFile(report.errorFile),
                        ids);
    };
    const auto serialOutcome = outcomeOf(kSerial);
    EXPECT_EQ(serialOutcome, outcomeOf(kParallel));
    const Contents contents = ContentsOf(kParallel);
    ExpectSameContents(ContentsOf(kSerial), contents);
    return contents;
  }

  // A host's remedy after a failed or killed load: the indexes made again from the stored records, and validated.
  void MakeIndexesAgain(uint32_t twin) const {
    for (const std::string& name : dir.List()) {
      // The underscore after the number limits this to the column files: for twin 1, ZUN_1_4.IDX
      // goes while ZUN_1.data with the records stays.
      if (name.starts_with("ZUN_" + std::to_string(twin) + "_")) std::filesystem::remove(dir.PathOf(name));
    }
    const ZKS_CreateDBIndexColumn columns[] = {{kPage, kPageFrame}};
    // The page's index comes first, in a request of its own that brings its frame; the second
    // request names no columns.
    ZKS_CreateDBIndex page = {.databaseID = twin, .columnCount = 1, .columns = columns}, all = {.databaseID = twin};
    ASSERT_TRUE(ZKF_CreateDBIndices(&page) && ZKF_CreateDBIndices(&all)) << Z_GetLastError();
    const ZKS_ValidateDBIndex validation = {.databaseID = twin};
    ASSERT_TRUE(ZKF_ValidateDBIndices(&validation)) << Z_GetLastError();
  }

  FlowPtr flow{Z_CreateThreadFlow(kFlowStages)};
  RecordMaker maker;
};

}  // namespace qmv::test
