// An index and a plain model of it, changed together and compared through the exported calls.
#pragma once

#include <gtest/gtest.h>
#include <qmvkernel/index.h>
#include <zunkit/range.h>

#include <map>
#include <random>
#include <ranges>
#include <set>

#include "fixtures/temp_dir.h"
#include "foundation/settings.h"
#include "host/memory_host.h"
#include "index/handle/index_keys.h"
#include "index/postings/position_codec.h"
#include "index/upkeep/optimization.h"
#include "index/upkeep/validation.h"

namespace qmv::test {

// Chooses what a ModelledIndex is built as. A null frame makes a CHAR column, and any other frame
// a DOCUMENT column that uses it.
struct IndexShape {
  uint8_t structure = kStructurePacked;
  const char* frame = "SEG;SEN;POS";  // Null for a CHAR column.
  bool weighted = false;
};

class ModelledIndex {
 public:
  static constexpr uint32_t kRecords = 9000;

  explicit ModelledIndex(IndexShape shape) : shape_(shape) {
    // The settings outlive the object, so they go in before any index file is made and the
    // destructor puts the defaults back. Two models alive at once would share them.
    SetSettings({.flushIndexToDisk = 0, .postingWeights = shape.weighted, .postingCatalogBytes = shape.weighted});
    const char* type = shape.frame ? "DOCUMENT" : "CHAR";
    host::Database& database = host.AddDatabase(1, dir.path());
    database.dict.invertMode = shape.structure == kStructurePlain ? 0 : shape.structure == kStructureCoded ? 2 : 1;
    database.AddColumn("column", type).weighted = shape.weighted;
    EXPECT_TRUE(CreateIndexFiles(where, FileVariant::kLive, {.typeName = type, .frameText = shape.frame}));
    // Rows have no invertMode of their own: they are asked for by storing 5.0 in the first four
    // bytes of each file just created. This must come before the record index is made, because
    // dir.List() would then name that file too and its header would be overwritten as well.
    for (const std::string& name : shape.structure == kStructureRows ? dir.List() : std::vector<std::string>()) {
      std::string bytes = dir.Read(name);
      StoreLE<float>(bytes.data(), 5.0F);
      dir.Write(name, bytes);
    }
    EXPECT_TRUE(CreateRecordIndex(MakeDBFileName(dir.path(), 1, DBFileKind::kRecordIndex), NewFileHeader(6.0F)));
    ChangeRecords([](ZKS_RecordIndex& records) {
      for (uint32_t id = 1; id <= kRecords; ++id) EXPECT_EQ(AppendRecordEntry(records, 0, 100 * id, 0, 0), id);
    });
  }
  ~ModelledIndex() { SetSettings({}); }

  template <typename Change>
  void ChangeRecords(Change change) {
    ZKS_RecordIndex records;
    ASSERT_TRUE(OpenRecordIndex(records, dir.path(), 1, false));
    change(records);
    ASSERT_TRUE(FlushRecordIndex(records));
  }

  // Tests count on the handle saving when it is dropped: `Add(*model.Open(), ...)` has no save of
  // its own. Drop a writer before Optimize if its changes are to be in the rebuilt index.
  IndexPtr Open(IndexAccess access = IndexAccess::kWriter) {
    return OpenKeyIndexHandle(1, 1, where.directory, access, FileVariant::kLive);
  }

  // Draws `count` times from lowest to highest, both included. Repeated draws fall together in the
  // set, so the result may be smaller than `count`.
  std::set<uint32_t> SomeIDs(size_t count, uint32_t lowest = 1, uint32_t highest = kRecords) {
    std::set<uint32_t> ids;
    while (count-- > 0) ids.insert(lowest + random() % (highest - lowest + 1));
    return ids;
  }

  // The records get random positions. An .AIDX is not modelled.
  bool Add(ZKS_IndexHandle& index, const std::string& key, const std::set<uint32_t>& ids) {
    const ListFormat format = GetListFormat(index);
    Postings fresh;
    for (const uint32_t id : ids) fresh[id] = SomePosting(format);
    PostingsBuffer buffer;
    // The two forms want opposite orders: rows go by rising record ID, one row for each position,
    // while the others go from the highest ID down, one entry for each record.
    if (format.HasRows()) {
      for (const auto& [id, posting] : fresh) AppendRows(format, id, posting, buffer);
    } else {
      for (const auto& [id, posting] : std::views::reverse(fresh)) AppendPair(format, id, posting, buffer);
    }
    // The list is encoded by now, which matters because merge moves entries out of `fresh`. An ID
    // that the key already has keeps its old posting, and the model changes even if the call below
    // fails.
    if (index.header.kind != IndexKind::kAux) model_[key].merge(fresh);
    return AddIndexKey(index, key.c_str(), ViewList(format, buffer));
  }

  bool Remove(ZKS_IndexHandle& index, const std::string& key, const std::set<uint32_t>& ids) {
    // Room for one word per ID. The IDs go in rising, each insertion returns the number of words
    // now in use, and only that part is handed on.
    std::vector<uint32_t> set(ids.size());
    uint32_t words = 0;
    for (const uint32_t id : ids) words = Z_InsertRangeNo(set.data(), words, id);
    Forget(key, ids);
    return RemoveIndexKey(index, key.c_str(), std::span(set).first(words));
  }

  // Keys of all sizes, from single records to block tables.
  void Fill(size_t longest = 4000) {
    const IndexPtr index = Open();
    // The number of draws grows with the square of i: key0 to key6 get 1, key7 gets 1 + 49 / 40 =
    // 2 and key59 gets 1 + 3481 / 40 = 88.
    for (size_t i = 0; i < 60; ++i)
      ASSERT_TRUE(Add(*index, "key" + std::to_string(i), SomeIDs(1 + i * i / 40, 1, 4000)));
    for (const uint32_t lowest : {1, 4001}) ASSERT_TRUE(Add(*index, "long", SomeIDs(longest, lowest, lowest + 3999)));
    ASSERT_TRUE(SaveIndexHandle(*index));
  }

  // They leave the model at the next successful Optimize.
  void Delete(const std::set<uint32_t>& ids) {
    ChangeRecords([&](ZKS_RecordIndex& records) {
      for (const uint32_t id : ids) EXPECT_TRUE(DeleteRecordEntry(records, id));
    });
    deleted_.insert(ids.begin(), ids.end());
  }

  bool Optimize(ZKF_ProgressProc progress = nullptr) {
    // A failed call returns before the model is touched, so MatchesModel then still expects the
    // postings of the deleted records. `deleted_` is not emptied afterwards; forgetting an ID
    // twice changes nothing.
    if (!OptimizeIndex(where, {where.directory, work.path().c_str(), true, progress, "label"})) return false;
    for (const auto& key : Keys()) Forget(key, deleted_);
    return true;
  }
  bool Validate(ZKS_RecordFilter* filter = nullptr) { return ValidateIndexPostings(where, nullptr, filter, nullptr); }

  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.List()) files[name] = dir.Read(name);
    return files;
  }

  // Reads all there is. False at the first failure or difference.
  testing::AssertionResult MatchesModel() {
    // Walks the index and the model side by side, which works because the index is expected to
    // list its keys in the byte order that std::map gives strings: key1, key10, key2. The walk has
    // to end on an empty string, not on a further key or null.
    const int32_t keepCase = 1;
    const std::unique_ptr<ZKS_INDEXDesc, Closer<ZKF_CloseDBIndex>> desc(
        ZKF_OpenDBIndex(1, 1, where.directory, &keepCase, 0));
    if (!desc) return testing::AssertionFailure() << "open: " << Z_GetLastError();
    ZKS_INDEXInfo info;
    const char* key = ZKF_FindDBIndexFirst(desc.get(), "%", kFindPattern, &info);
    for (const auto& [expectedKey, postings] : model_) {
      if (!key || key != expectedKey) return testing::AssertionFailure() << "no key " << expectedKey;
      if (!HasCounts(desc->frameCode, info, postings)) return testing::AssertionFailure() << "counts of " << key;
      if (!HasRecords(desc.get(), postings)) return testing::AssertionFailure() << "records of " << key;
      if (!HasPositions(desc.get(), postings)) return testing::AssertionFailure() << "positions of " << key;
      key = ZKF_FindDBIndexNext(desc.get(), &info);
    }
    return key && !*key ? testing::AssertionSuccess() : testing::AssertionFailure() << "a key too many";
  }

  TempDir dir, work;
  host::MemoryHost host;
  const IndexLocation where{1, 1, dir.path().c_str()};
  std::mt19937 random{7};

 private:
  struct Posting {
    std::vector<uint32_t> words;
    uint8_t weight = 0;
  };
  using Postings = std::map<uint32_t, Posting>;
  using ObjectPtr = std::unique_ptr<IDXOBJECT, Closer<ZKF_FreeDBIndexObject>>;

  Posting SomePosting(ListFormat format) {
    const size_t width = PositionWordsOfCode(format.frameCode);
    std::set<std::vector<uint32_t>> positions;
    for (size_t left = 1 + random() % 4; left > 0; --left) {
      std::vector<uint32_t> position(width);
      for (size_t i = 0; i < width; ++i) {
        // Three draws in four give 0, 1 or 2, so that positions often share words. The rest use
        // the whole width: 16 bits for the first `shorts` words of a position, 32 bits for the
        // others.
        position[i] = random() % 4                                ? random() % 3
                      : i < LayoutOfCode(format.frameCode).shorts ? random() >> 16
                                                                  : random();
      }
      positions.insert(position);
    }
    Posting posting{.weight = static_cast<uint8_t>(random())};
    for (const auto& position : positions) posting.words.insert(posting.words.end(), position.begin(), position.end());
    return posting;
  }

  static size_t CountOf(uint8_t code, const Posting& posting) {
    return code == kFrameRecordsOnly ? 1 : posting.words.size() / PositionWordsOfCode(code);
  }

  static ByteVector BytesOf(ListFormat format, const Posting& posting) {
    const size_t count = CountOf(format.frameCode, posting);
    ByteVector bytes(MaxEncodedPositionBytes(format, count));
    bytes.resize(
        EncodePositions(format, posting.words.data(), count, PositionWordsOfCode(format.frameCode), bytes.data()));
    return bytes;
  }

  static void AppendRows(ListFormat format, uint32_t id, const Posting& posting, PostingsBuffer& out) {
    const size_t width = PositionWordsOfCode(format.frameCode);
    for (size_t i = 0; i < CountOf(format.frameCode, posting); ++i) {
      out.values.push_back(id);
      std::copy_n(posting.words.begin() + i * width, width, std::back_inserter(out.values));
    }
  }

  static void AppendPair(ListFormat format, uint32_t id, const Posting& posting, PostingsBuffer& out) {
    out.values.push_back(id);
    // The offset must be taken before the bytes are appended. If record 9 has 6 bytes and record 4
    // follows with 2, the values are 9, 0, 4, 6.
    if (format.HasPairs()) out.values.push_back(out.positions.size());
    AppendBytes(out.positions, BytesOf(format, posting));
    if (format.HasWeights()) out.weights.push_back(posting.weight);
    if (format.HasAttributes()) out.attributes.push_back(~posting.weight);
  }

  std::vector<std::string> Keys() const { return {std::views::keys(model_).begin(), std::views::keys(model_).end()}; }

  void Forget(const std::string& key, const std::set<uint32_t>& ids) {
    std::erase_if(model_[key], [&](const auto& entry) { return ids.contains(entry.first); });
    // A key goes with its last posting, as HasCounts needs at least one to read the highest ID
    // from. An unknown key is created by the lookup above and erased again here.
    if (model_[key].empty()) model_.erase(key);
  }

  static bool HasCounts(uint8_t code, const ZKS_INDEXInfo& info, const Postings& postings) {
    size_t positions = 0;
    for (const auto& [id, posting] : postings) positions += CountOf(code, posting);
    return info.positionCount == positions && info.recordCount == postings.size() &&
           info.highestRecordID == postings.rbegin()->first;
  }

  static bool HasRecords(ZKS_INDEXDesc* desc, const Postings& postings) {
    const ObjectPtr object(ZKF_MakeDBIndexObject(desc, nullptr, kObjectRecords, 0, nullptr));
    std::vector<uint32_t> ids;
    // Small enough that long lists take several calls. A positive count is a batch and 0 is the
    // end; -1 stays in place if no object could be made, so that this fails.
    uint32_t some[333];
    int32_t count = -1;
    while (object && (count = ZKF_GetDBIndexRecords(object.get(), some, std::size(some))) > 0) {
      ids.insert(ids.end(), some, some + count);
    }
    return count == 0 && std::ranges::equal(ids, std::views::keys(postings));
  }

  bool HasPosting(ZKS_INDEXDesc* desc, IDXOBJECT* object, ZKS_INDEXInvert invert, size_t entry,
                  const Posting& posting) {
    if (!invert.hasPositions) return !shape_.frame;
    // `invert` is the function's own copy. Only `entries` moves, so the call below looks at this
    // entry as number 0, while weights and attributes are still indexed by `entry`.
    invert.entries += entry;
    if (ZKF_GetDBIndexAttribs(object, &invert, 0) != static_cast<int32_t>(CountOf(desc->frameCode, posting)))
      return false;
    const ByteSpan bytes(static_cast<const uint8_t*>(invert.attributes), invert.attributeLength);
    if (!std::ranges::equal(bytes, BytesOf({desc->frameCode, kStructurePlain}, posting))) return false;
    return !shape_.weighted || (invert.weights && invert.secondAttributes && invert.weights[entry] == posting.weight &&
                                invert.secondAttributes[entry] == static_cast<uint8_t>(~posting.weight));
  }

  bool HasPositions(ZKS_INDEXDesc* desc, const Postings& postings) {
    const ObjectPtr object(ZKF_MakeDBIndexObject(desc, nullptr, random() % 2, random() % 2, nullptr));
    // Blocks come with the highest IDs first, so the model is read backwards, on through block
    // after block.
    auto expected = postings.rbegin();
    ZKS_INDEXInvert invert;
    int32_t count = -1;
    while (object && (count = ZKF_SeekDBIndexInvert(object.get(), 0, &invert)) > 0) {
      size_t entry = 0;
      for (const uint32_t group : std::span(invert.groups, invert.groupCount)) {
        // A group's low byte is its number of entries less one, and its other bits are the upper
        // part of their IDs. Group 0x0302 covers three entries; one whose low byte is 5 stands for
        // record 0x0305, or 773.
        for (const size_t end = entry + (group & 255) + 1; entry < end; ++entry, ++expected) {
          const uint32_t id = (group & ~255U) | (invert.entries[entry] & 255);
          if (expected == postings.rend() || id != expected->first) return false;
          if (!HasPosting(desc, object.get(), invert, entry, expected->second)) return false;
        }
      }
    }
    return count == 0 && expected == postings.rend();
  }

  IndexShape shape_;
  std::map<std::string, Postings> model_;
  std::set<uint32_t> deleted_;
};

}  // namespace qmv::test
