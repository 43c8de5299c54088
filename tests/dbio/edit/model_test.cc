// Random edits, after each of which the records and all indexes must be those of a simple model.

#include <random>
#include <set>

#include "edited_database.h"

namespace qmv::test {
namespace {

// A deleted record stays in the model with isLive false, while a removed one has no entry at all.
// isRecoverable is false for an old version that a new one replaced: bringing it back would make
// two live records with one code.
struct ModelRecord {
  Fields fields;
  bool isLive = true;
  bool isRecoverable = true;
};

struct EditModel : EditedDatabase, testing::WithParamInterface<uint32_t> {
  uint32_t Pick(uint32_t bound) { return random() % bound; }

  std::string RandomValue(uint32_t column) {
    constexpr const char* kWords[] = {"apple", "plum", "fig", "melon", "lime"};
    switch (column) {
      // The counter never goes back, so no two generated codes are equal and a duplicate arises
      // just where InsertDuplicate asks for one.
      case kCode: return "c" + std::to_string(++codeCount);
      case kTag: return "t" + std::to_string(Pick(3)) + (Pick(3) ? "" : ";u" + std::to_string(Pick(3)));
      case kPrice: return std::to_string(1 + Pick(6));
      case kDay: return "2020.01.1" + std::to_string(Pick(4));
      default: return std::string(kWords[Pick(5)]) + " " + kWords[Pick(5)];
    }
  }

  Fields RandomRecord() {
    Fields fields;
    // Draws again until a column is chosen, because an insertion without values stores nothing and
    // returns 0.
    while (fields.empty()) {
      for (uint32_t column = kCode; column <= kBody; ++column) {
        if (Pick(2)) fields[column] = RandomValue(column);
      }
    }
    return fields;
  }

  // Ascending. Some name records that are gone.
  IDs RandomIDs() {
    std::set<uint32_t> ids;
    const uint32_t highest = HighestID();
    for (uint32_t left = 1 + Pick(4); left > 0; --left)
      ids.insert(Pick(4) ? 1 + Pick(highest) : highest - Pick(std::min(highest, 2u)));
    return {ids.begin(), ids.end()};
  }

  bool IsLive(uint32_t id) const { return records.contains(id) && records.at(id).isLive; }
  int32_t LiveCount() const {
    return std::ranges::count_if(records, [](const auto& entry) { return entry.second.isLive; });
  }

  // Once no live record is left the database starts over: Compare then expects a highest
  // identifier of 0, and the next insertion gets 1.
  void ForgetAllIfEmpty() {
    if (LiveCount() == 0) records.clear();
  }

  // False for a record that is not live.
  bool Change(uint32_t id, const Values& values, bool isVersioned, uint32_t& highest) {
    if (!IsLive(id)) return false;
    Fields fields = records[id].fields;
    for (const auto& [column, value] : values)
      value.empty() ? void(fields.erase(column)) : void(fields[column] = value);
    if (fields.empty()) {
      // The old fields stay in the entry, so that Recover brings the record back with them.
      records[id].isLive = false;
    } else if (isVersioned) {
      records[id].isLive = records[id].isRecoverable = false;
      // New versions are numbered in the order of the calls: with highest 7, changing 2 and then 5
      // gives 8 and 9. Callers must therefore go through the identifiers in ascending order.
      records[++highest] = {fields};
    } else {
      records[id].fields = fields;
    }
    return true;
  }

  // The set sorts the columns, so back() is kBody exactly when BODY changes, which is what callers
  // test to expect new versions. CODE is allowed for a single record or when each record gets its
  // own value; one code for two records would fail the whole update.
  IDs RandomColumns(bool allowsCode) {
    std::set<uint32_t> columns;
    for (uint32_t left = 1 + Pick(3); left > 0; --left) columns.insert(allowsCode ? 1 + Pick(5) : 2 + Pick(4));
    return {columns.begin(), columns.end()};
  }

  Values RandomChanges(const IDs& columns) {
    Values values;
    for (const uint32_t column : columns) values.emplace_back(column, Pick(3) ? RandomValue(column) : "");
    return values;
  }

  void InsertOne() {
    const Fields fields = RandomRecord();
    const uint32_t id = HighestID() + 1;
    ASSERT_EQ(Insert({fields.begin(), fields.end()}), id);
    records[id] = {fields};
  }

  void InsertDuplicate() {
    for (const auto& [id, record] : records) {
      if (!record.isLive || !record.fields.contains(kCode)) continue;
      EXPECT_EQ(Insert({{kCode, record.fields.at(kCode)}}), -1);
      EXPECT_EQ(Z_GetLastError(), kErrDuplicateKey);
      return;
    }
  }

  void UpdateSome() {
    const IDs ids = RandomIDs(), columns = RandomColumns(ids.size() == 1);
    const Values values = RandomChanges(columns);
    uint32_t highest = HighestID(), count = 0;
    for (const uint32_t id : ids) count += Change(id, values, columns.back() == kBody, highest);
    EXPECT_EQ(Update(ids, values), count);
    EXPECT_EQ(report.failedCount, ids.size() - count);
    EXPECT_EQ(report.errorCode, 0);
  }

  void ModifySome() {
    const IDs ids = RandomIDs(), columns = RandomColumns(true);
    uint32_t highest = HighestID(), count = 0;
    std::string input;
    for (const uint32_t id : ids) {
      const Values values = RandomChanges(columns);
      // Each record goes in front, so the input descends while the model changes in ascending
      // order. New versions must be numbered by old identifier, not by place in the input.
      input.insert(0, RawRecord(id, values));
      count += Change(id, values, columns.back() == kBody, highest);
    }
    EXPECT_EQ(Modify(input), count) << input;
    EXPECT_EQ(report.failedCount, ids.size() - count);
    EXPECT_EQ(report.errorCode, 0);
  }

  void CopySome() {
    ASSERT_TRUE(Create(2));
    uint32_t highest = HighestID();
    for (int i = 0; i < 3; ++i) {
      const Fields& fields = (records[++highest] = {RandomRecord()}).fields;
      ASSERT_GT(Insert({fields.begin(), fields.end()}, {.databaseID = 2}), 0);
    }
    // One copy in four does not ask for all indexes; Compare allows for that by reading how far
    // each index reaches.
    ZKS_CopytoDBRec request = {.targetID = 1, .sourceID = 2, .indexesAll = Pick(4) != 0};
    EXPECT_EQ(ZKF_CopytoDBRecords(&request, &report, 1, 0), 3);
  }

  void DeleteSome() {
    const IDs ids = RandomIDs();
    int32_t count = 0;
    // The test for a live record comes first, so that records[id] cannot create an entry for a
    // record that is gone.
    for (const uint32_t id : ids) count += IsLive(id) && std::exchange(records[id].isLive, false);
    EXPECT_EQ(Delete(ids), count);
    EXPECT_EQ(liveCount, LiveCount());
  }

  void RemoveSome() {
    const IDs ids = RandomIDs();
    // Counted before the erasure. Deleted records are erased too but do not count.
    const auto count = std::ranges::count_if(ids, [&](uint32_t id) { return IsLive(id); });
    for (const uint32_t id : ids) records.erase(id);
    EXPECT_EQ(Remove(ids), count);
  }

  void Recover() {
    int32_t count = 0;
    for (auto& [id, record] : records) count += record.isRecoverable && !std::exchange(record.isLive, true);
    EXPECT_EQ(ZKF_RecoverDBRecords(1, 0), count);
  }

  void Optimize() {
    const ZKS_OptimizeDB request = {1};
    ASSERT_TRUE(ZKF_OptimizeDB(&request));
    // Live records keep their identifiers, but the highest falls when the last ones were deleted:
    // with 4 live and 5 deleted it becomes 4.
    std::erase_if(records, [](const auto& entry) { return !entry.second.isLive; });
  }

  void MakeIndexLag() {
    // Draws from TAG to BODY, never CODE, whose index Compare requires to reach the highest
    // record.
    const uint32_t column = 2 + Pick(4);
    const ZKS_RemoveDBIndex request = {1, 1 + Pick(HighestID()), 1, &column};
    ASSERT_TRUE(ZKF_RemoveDBIndices(&request));
  }

  void CatchUp() {
    const ZKS_CreateDBIndexColumn columns[] = {{kTag}, {kPrice}, {kDay}, {kBody}};
    ZKS_CreateDBIndex request = {1, 0, 4, columns};
    ASSERT_TRUE(ZKF_CreateDBIndices(&request));
    for (const auto& column : columns) EXPECT_EQ(IndexMark(1, column.columnID), HighestID());
  }

  KeyRecords ExpectedKeys(uint32_t column, uint32_t mark) const {
    KeyRecords keys;
    for (const auto& [id, record] : records) {
      if (!record.isLive || id > mark || !record.fields.contains(column)) continue;
      std::istringstream items(record.fields.at(column));
      for (std::string key; std::getline(items, key, column == kBody ? ' ' : ';');) {
        // Lists each record once per key, as "fig fig" would otherwise name it twice. Looking at
        // the last entry is enough because records are visited one by one.
        if (keys[key].empty() || keys[key].back() != id) keys[key].push_back(id);
      }
    }
    return keys;
  }

  // Deleted records may stay in an index unless it is unique; removed ones may not.
  void Compare() {
    const uint32_t highest = HighestID();
    ASSERT_EQ(highest, records.empty() ? 0 : records.rbegin()->first);
    ASSERT_EQ(ZKF_CountDBRecords(1, nullptr), LiveCount());
    for (uint32_t id = 1; id <= highest; ++id) {
      ASSERT_EQ(FetchRecord(1, id), IsLive(id) ? std::optional(records[id].fields) : std::nullopt) << "record " << id;
    }
    ASSERT_EQ(IndexMark(1, kCode), highest);
    for (uint32_t column = kCode; column <= kBody; ++column) {
      const uint32_t mark = IndexMark(1, column);
      ASSERT_LE(mark, highest);
      KeyRecords keys = IndexedRecords(1, column);
      for (auto& [key, ids] : keys)
        std::erase_if(ids, [&](uint32_t id) { return column != kCode && records.contains(id) && !IsLive(id); });
      std::erase_if(keys, [](const auto& entry) { return entry.second.empty(); });
      ASSERT_EQ(keys, ExpectedKeys(column, mark)) << kColumnNames[column] << " up to " << mark;
    }
  }

  std::mt19937 random{GetParam()};
  std::map<uint32_t, ModelRecord> records;
  uint32_t codeCount = 0;
};

TEST_P(EditModel, RecordsAndIndexesFollowEveryEdit) {
  using M = EditModel;
  // Repeated entries weigh the draw: UpdateSome has 3 chances in 16. InsertOne must stay first, as
  // step 0 is taken when the model is empty and other steps need a record.
  constexpr void (M::*kSteps[])() = {&M::InsertOne,  &M::InsertOne,  &M::InsertDuplicate, &M::UpdateSome,
                                     &M::UpdateSome, &M::UpdateSome, &M::ModifySome,      &M::ModifySome,
                                     &M::CopySome,   &M::DeleteSome, &M::RemoveSome,      &M::RemoveSome,
                                     &M::Recover,    &M::Optimize,   &M::MakeIndexLag,    &M::CatchUp};
  DefineColumns(1);
  DefineColumns(2);
  ASSERT_TRUE(Create());
  for (int round = 0; round < 150 && !HasFailure(); ++round) {
    const uint32_t step = records.empty() ? 0 : Pick(std::size(kSteps));
    SCOPED_TRACE(testing::Message() << "round " << round << ", action " << step);
    (this->*kSteps[step])();
    EXPECT_FALSE(HasFailure()) << Z_GetLastError() << " " << LastErrorPrompt();
    // Must come before Compare, which takes the highest identifier from the model.
    ForgetAllIfEmpty();
    Compare();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, EditModel, testing::Range(1u, 5u));

}  // namespace
}  // namespace qmv::test
