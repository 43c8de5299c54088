// Random changes of a database, compared with a map after every flush.

#include <zunkit/range.h>

#include <optional>
#include <random>
#include <set>

#include "record_test_support.h"

namespace qmv::test {
namespace {

// Drives a record database through seeded random changes and keeps in a map what each record must
// hold afterwards. New values go both into the request and into the model, so the two can be
// compared after every flush. One comparison reads contents through three descriptors, the other
// checks counts, listings and owned files. A record changes at most once between flushes, which
// the set of unflushed ids ensures. Columns are dropped and files rebuilt only while the store is
// closed.
struct ColumnKind {
  const char* type;
  uint8_t width;
  bool multiValue;
};

constexpr ColumnKind kColumns[] = {
    {"DATE", 0, false},    {"DATE", 0, true},      {"NUMBER", 2, false}, {"NUMBER", 9, true},   {"NUMBER", 18, false},
    {"NUMBER", 32, true},  {"NUMBER", 103, false}, {"CHAR", 20, false},  {"CHAR", 20, true},    {"PHRASE", 0, false},
    {"DOCUMENT", 0, true}, {"BIT", 0, false},      {"BIT", 0, true},     {"DOCUMENT", 0, true},
};
// Ids count from 1 in the order of kColumns, so these are the second DATE, the first NUMBER, the
// second CHAR and the PHRASE. CompareRecords selects them even when the images option is off.
const Words kImageColumns = {2, 3, 9, 10};

struct Options {
  uint32_t seed;
  bool images;
  bool reuseFreeSpace;
  bool recordStateMap;
  const char* byteMethod;
};

// The test names come from this text, as in "seed1", so two option sets must not share a seed.
void PrintTo(const Options& options, std::ostream* out) { *out << "seed" << options.seed; }

struct ModelRecord {
  RecordContents contents;
  std::map<uint32_t, size_t> ownedFiles;  // By column.
  uint32_t securityCode = 0;
  // A deleted record keeps its contents in the model, because it can be recovered and can still be
  // read raw.
  bool deleted = false;
};

class RecordModel : public testing::TestWithParam<Options> {
 protected:
  void SetUp() override {
    for (const ColumnKind& kind : kColumns) {
      ZKS_ColumnDict& column = db_.definition.AddColumn("c", kind.type, kind.width);
      column.multiValue = kind.multiValue;
      const bool isKeyImage = std::ranges::count(kImageColumns, uint32_t{column.columnId}) != 0;
      column.imageColumn = GetParam().images && (isKeyImage || column.columnId == 12);
      column.weighted = GetParam().images && (column.columnId == 10 || column.columnId == 11);
    }
    db_.Create();
    store_ = db_.OpenStore();
    ASSERT_TRUE(store_);
    SetFieldText(store_->data.tail.byteMethod, GetParam().byteMethod);
    store_->dirty = true;
  }

  // Yields 0 to limit - 1. The limit must not be 0, as it is the divisor.
  uint32_t Below(uint32_t limit) { return random_() % limit; }

  // Long ones compress when they are dull, and do not when they are noise.
  std::string RandomText(uint32_t longest) {
    std::string text(1 + Below(longest), '\0');
    // A third of the texts use 200 byte values from '0' up, the others just '0' to '2'. Neither
    // range reaches a zero byte, so a text made into a CHAR key cannot end early.
    const uint32_t letters = Below(3) == 0 ? 200 : 3;
    for (char& letter : text) letter = static_cast<char>('0' + Below(letters));
    return text;
  }

  std::string RandomKey(const ZKS_ColumnDict& column) {
    // Counting from 1 gives years 1991 to 2060, days up to 28, which exist in every month, and
    // numbers from -999 to 1000.
    const auto part = [&](uint32_t limit) { return static_cast<int32_t>(1 + Below(limit)); };
    switch (ColumnTypeOf(column)) {
      case ColumnType::kDate: return DateKey({1990 + part(70), part(12), part(28), -1, -1, -1});
      case ColumnType::kNumber: return NumberKey(std::to_string(part(2000) - 1000), column.widthCode);
      // At most 19 characters and the NUL just fill the CHAR width of 20.
      default: return WithNul(RandomText(19));
    }
  }

  void AddDocuments(const ZKS_ColumnDict& column, RecordBuilder& record, ModelRecord& model) {
    constexpr uint16_t kKinds[] = {kStoredInline, kStoredInSideFile, kStoredInOwnFile, kStoredAsLink, kStoredAsNull};
    const uint32_t id = column.columnId;
    for (uint32_t count = column.multiValue ? 1 + Below(3) : 1; count > 0; --count) {
      // Below(4) leaves out the last kind, so a BIT column never gets kStoredAsNull.
      const uint16_t kind = kKinds[Below(ColumnTypeOf(column) == ColumnType::kBit ? 4 : 5)];
      const uint16_t format = Below(4) == 0 ? host::kHtml : host::kText;
      const std::string content = RandomText(900);
      if (kind < kStoredAsLink && Below(4) == 0) {
        record.AddFile(id, inputs_.Write(std::to_string(random_()) + ".in", content), kind, format);
      } else {
        record.AddDocument(id, content, kind, format);
      }
      model.contents[id].push_back(kind == kStoredAsNull ? "<null>" : content);
      // The comparison adds 1 for a document in a file of its own and 0 for the others.
      model.ownedFiles[id] += kind == kStoredInOwnFile;
    }
  }

  // Gives some columns new values and clears some; `model` holds what the others keep.
  void Fill(RecordBuilder& record, ModelRecord& model) {
    record.head.uncompressed = Below(5) == 0;
    // When no code is given, a merge keeps the old code and a new or replaced record stays at 0.
    record.head.securityCode = Below(2) ? kAttributeNotGiven : Below(3);
    if (record.head.securityCode != kAttributeNotGiven) model.securityCode = record.head.securityCode;
    for (const auto& [id, defined] : db_.definition.columns) {
      const ZKS_ColumnDict& column = defined.dict;
      const uint32_t choice = id == 1 ? 0 : Below(8);  // No record is ever empty.
      if (choice > 3) continue;
      // Erased before the choice is carried out: a cleared column must have no entry, and
      // AddDocuments appends to the list it finds, so old values would survive a merge.
      model.contents.erase(id);
      model.ownedFiles.erase(id);
      if (choice == 3) {
        record.Add(id, "");
      } else if (IsKeyType(ColumnTypeOf(column))) {
        const uint32_t count = column.multiValue ? 1 + Below(3) : 1;
        // Several keys travel as one string with a count beside it, and the model holds them as
        // that one string too.
        std::string keys;
        for (uint32_t i = 0; i < count; ++i) keys += RandomKey(column);
        record.Add(id, keys, count);
        model.contents[id] = {keys};
      } else if (ColumnTypeOf(column) == ColumnType::kPhrase) {
        model.contents[id] = {RandomText(500)};
        record.Add(id, model.contents[id][0]);
      } else {
        AddDocuments(column, record, model);
      }
    }
  }

  void Append() {
    RecordBuilder record;
    Fill(record, model_[++highestID_]);
    ASSERT_EQ(AppendRecord(*store_, record.head, 0), highestID_);
    unflushed_.insert(highestID_);
  }

  void Update(uint32_t id, bool merge) {
    const auto found = model_.find(id);
    const bool live = found != model_.end() && !found->second.deleted;
    // Fill works on a copy, so a refused update leaves the model untouched. A replacement starts
    // from an empty record, a merge from the old one.
    ModelRecord changed = live && merge ? found->second : ModelRecord{};
    RecordBuilder record;
    Fill(record, changed);
    ASSERT_EQ(UpdateRecord(*store_, id, record.head, 0, merge), live);
    if (live) {
      found->second = changed;
    } else {
      EXPECT_EQ(TakeError(), 18004);
    }
  }

  void ChangeOneRecord() {
    const uint32_t id = 1 + Below(highestID_);
    if (!unflushed_.insert(id).second) return;
    const auto found = model_.find(id);
    const uint32_t choice = Below(10);
    // Of the ten choices, 0 to 2 merge, 3 and 4 replace, 5 and 6 delete, 7 and 8 recover and 9
    // removes. The id may have no live record: an update must then be refused, while the other
    // calls must still succeed.
    if (choice < 5) {
      Update(id, choice < 3);
    } else if (choice < 7) {
      ASSERT_TRUE(DeleteRecords(*store_, Words{id}));
      if (found != model_.end()) found->second.deleted = true;
    } else if (choice < 9) {
      ASSERT_TRUE(RecoverRecordEntry(store_->index, id));
      // The recovery is given only the index, so the store is marked as changed here.
      store_->dirty = true;
      if (found != model_.end()) found->second.deleted = false;
    } else {
      ASSERT_TRUE(RemoveRecords(*store_, Words{id}));
      model_.erase(id);
    }
  }

  void Flush() {
    ASSERT_TRUE(FlushDBStore(*store_));
    unflushed_.clear();
    // Removing the last records lowers the highest id, but only at the flush: once 5 is removed
    // from 1 to 5, the next append gets 5 again. Deleted records still count.
    highestID_ = model_.empty() ? 0 : model_.rbegin()->first;
  }

  void DropColumn(uint32_t id) {
    db_.DropColumn(id);
    for (auto& [recordID, record] : model_) {
      record.contents.erase(id);
      record.ownedFiles.erase(id);
    }
  }

  void Rebuild() {
    RebuildLosses losses;
    ASSERT_TRUE(db_.Rebuild(&losses));
    const bool dropped = losses.highestIDFell;
    std::erase_if(model_, [](const auto& record) { return record.second.deleted; });
    const uint32_t before = std::exchange(highestID_, model_.empty() ? 0 : model_.rbegin()->first);
    // If 5 of the records 1 to 5 was deleted, the rebuild lowers the highest id to 4 and must
    // report it. Losing a deleted record in the middle does not.
    EXPECT_EQ(dropped, highestID_ < before);
  }

  // `documents` chooses between the columns that are compared as printed and those that are compared raw.
  RecordContents PartOf(RecordContents contents, bool documents) {
    // Key 0 carries the error text from Failure, so it stays in both halves.
    std::erase_if(contents, [&](const auto& column) { return column.first != 0 && (column.first > 10) != documents; });
    return contents;
  }

  void CompareRecords() {
    const DescriptorPtr raw = db_.OpenData(), printed = db_.OpenPrinted(), images = db_.OpenData();
    Words imageColumns = kImageColumns;
    std::erase_if(imageColumns, [&](uint32_t id) { return !db_.definition.columns.contains(id); });
    ASSERT_TRUE(Select(raw, nullptr) && Select(images, nullptr, imageColumns));
    for (uint32_t id = 1; id <= highestID_ + 1; ++id) {
      SCOPED_TRACE(id);
      const auto found = model_.find(id);
      const RecordContents stored = found == model_.end() ? Failure(18005) : found->second.contents;
      const bool live = found != model_.end() && !found->second.deleted;
      // A deleted record still reads raw with its contents, while the printed descriptor answers
      // with the error for a missing one.
      ASSERT_EQ(PartOf(Fetch(raw, id), false), PartOf(stored, false));
      ASSERT_EQ(PartOf(Fetch(printed, id), true), live ? PartOf(stored, true) : Failure(18005));
      if (!live) continue;
      EXPECT_EQ(uint32_t{ZKF_GetDBDataRecord(raw.get(), id)->securityCode}, found->second.securityCode);
      RecordContents brief = stored;
      std::erase_if(brief, [](const auto& column) { return !std::ranges::count(kImageColumns, column.first); });
      ASSERT_EQ(Fetch(images, id), brief);
    }
  }

  void CompareIdentifiers() {
    Words live, all, validated;
    size_t ownedFiles = 0;
    for (uint32_t id = 1; id <= highestID_ + 2; ++id) {
      const auto found = model_.find(id);
      const bool isLive = found != model_.end() && !found->second.deleted;
      all.push_back(id);
      validated.push_back(isLive ? id : 0);
      if (isLive) live.push_back(id);
      if (found == model_.end()) continue;
      // This comes after the check for a missing record but not for a live one: deleted records
      // still own their files.
      for (const auto& [column, count] : found->second.ownedFiles) ownedFiles += count;
    }
    const DescriptorPtr desc = db_.OpenData();
    EXPECT_EQ(ZKF_GetDBDataMaxID(desc.get()), highestID_);
    EXPECT_EQ(ZKF_GetDBDataCount(desc.get()), live.size());
    EXPECT_EQ(WalkIDs(desc), live);
    // The call also overwrites each id without a live record with 0, which the next comparison
    // relies on.
    EXPECT_EQ(ZKF_ValidateDBDataIDs(desc.get(), 1, all.data(), all.size(), 1), all.size() - live.size());
    EXPECT_EQ(all, validated);
    EXPECT_EQ(ListInBatches(desc, 1 + Below(8)), live);
    EXPECT_EQ(db_.OwnedFiles().size(), ownedFiles);
  }

  static Words ListInBatches(const DescriptorPtr& desc, uint32_t capacity) {
    Words ids, words(capacity);
    uint32_t covered = 0;
    // Each call goes on after the last id listed so far, and 0 words end the loop.
    while (const uint32_t used =
               ZKF_CompressDBDataIDs(desc.get(), words.data(), capacity, ids.empty() ? 0 : ids.back(), &covered)) {
      const size_t before = ids.size();
      for (uint32_t id = 0, cursor = 0; Z_GetNextRangeNo(words.data(), used, &id, &cursor);) ids.push_back(id);
      EXPECT_EQ(ids.size() - before, covered);
    }
    return ids;
  }

  // Members are destroyed in reverse order, so the store closes before its database goes, and both
  // settings outlast them.
  ScopedSetting reuse_{&EngineSettings::reuseFreeSpace, GetParam().reuseFreeSpace};
  ScopedSetting map_{&EngineSettings::recordStateMap, GetParam().recordStateMap};
  std::mt19937 random_{GetParam().seed};
  TempDir inputs_;
  RecordDatabase db_;
  DBStorePtr store_;
  std::map<uint32_t, ModelRecord> model_;  // Without removed records.
  uint32_t highestID_ = 0;
  std::set<uint32_t> unflushed_;
};

TEST_P(RecordModel, AgreesThroughChangesFlushesReopeningAndRebuilds) {
  for (int round = 1; round <= 24 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    // The test for 0 must come first, since ChangeOneRecord would otherwise call Below(0).
    for (int change = 0; change < 14; ++change) highestID_ == 0 || Below(5) == 0 ? Append() : ChangeOneRecord();
    Flush();
    // Every third round reopens the store and every sixth rebuilds, so the drops in rounds 12 and
    // 18 are each followed by a rebuild before anything is compared.
    if (round % 3 == 0) {
      store_.reset();
      if (round == 12) DropColumn(9);
      if (round == 18) DropColumn(11);
      if (round % 6 == 0) Rebuild();
      store_ = db_.OpenStore();
      ASSERT_TRUE(store_);
    }
    CompareRecords();
    CompareIdentifiers();
  }
}

INSTANTIATE_TEST_SUITE_P(Options, RecordModel,
                         testing::Values(Options{1, false, true, false, "GZIP"}, Options{2, true, true, true, "QLZ"},
                                         Options{3, true, false, false, "LZSS"},
                                         Options{4, false, false, true, "LZWV"}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace qmv::test
