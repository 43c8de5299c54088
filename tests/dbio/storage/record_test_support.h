// Shorthands for the tests of records.
#pragma once

#include <algorithm>
#include <numeric>

#include "file_test_support.h"
#include "fixtures/stored_records.h"
#include "storage/rebuild/rebuild.h"

namespace qmv::test {

// How ContentsOf shows a failed fetch.
inline RecordContents Failure(int32_t code) { return {{0, {"error " + std::to_string(code)}}}; }

// Printed values, whole documents and no access check.
inline ZKS_DATACtrl OpenControl() {
  ZKS_DATACtrl control{};
  control.skipAccessCheck = 1;
  return control;
}

inline bool Select(const DescriptorPtr& desc, const ZKS_DATACtrl* control, const Words& columns = {},
                   int mode = kDataPrinted) {
  return ZKF_SetDBDataParams(desc.get(), control, columns.data(), static_cast<int32_t>(columns.size()), mode);
}

inline RecordContents Fetch(const DescriptorPtr& desc, uint32_t id) {
  return ContentsOf(ZKF_GetDBDataRecord(desc.get(), id));
}

inline Words WalkIDs(const DescriptorPtr& desc) {
  Words ids;
  int done = 0;
  for (uint32_t id = 0; (id = ZKF_GetDBDataNextID(desc.get(), id, 0, UINT32_MAX, &done)) != 0;) ids.push_back(id);
  EXPECT_TRUE(done);
  return ids;
}

struct RecordDatabase : TestDatabase {
  // Each of these opens the store and commits.
  uint32_t Append(const RecordBuilder& record) const { return AppendRecord(*OpenStore(), record.head, 0); }
  bool Merge(uint32_t id, const RecordBuilder& record) const {
    return UpdateRecord(*OpenStore(), id, record.head, 0, true);
  }
  bool Delete(const Words& ids) const { return DeleteRecords(*OpenStore(), ids); }
  bool Remove(const Words& ids) const { return RemoveRecords(*OpenStore(), ids); }

  void DropColumn(uint32_t columnID) {
    ZKS_AlterDB request{};
    request.databaseID = kID;
    request.removedCount = 1;
    request.removedColumns = &columnID;
    ASSERT_TRUE(AlterDBColumns(request, dir.path(), nullptr));
    definition.columns.erase(columnID);
  }

  bool Rebuild(RebuildLosses* losses = nullptr) const {
    return RebuildDataFiles({kID, dir.path(), dir.path(), false, nullptr}, losses);
  }

  DescriptorPtr OpenPrinted(const Words& columns = {}) const {
    DescriptorPtr desc = OpenData();
    const ZKS_DATACtrl control = OpenControl();
    EXPECT_TRUE(desc && Select(desc, &control, columns));
    return desc;
  }
  RecordContents Read(uint32_t id) const { return Fetch(OpenPrinted(), id); }

  std::vector<std::string> OwnedFiles() const {
    std::vector<std::string> names = dir.List();
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("ZUN_7_"); });
    return names;
  }
};

// One descriptor reads records whose texts lie in the side file and in the image, one or several to a record, of
// lengths on both sides of what the block that a set keeps for its next value may hold, after sets whose text the host
// replaced by a block of its own: each record comes as it is stored, and a value never outgrows its block.
inline void ReadTextsWholeAfterSetsOfOtherSizes() {
  enum : uint32_t { kTexts = 1 };
  RecordDatabase db;
  db.definition.AddColumn("texts", "DOCUMENT").multiValue = 1;
  db.Create();
  std::vector<RecordContents> stored;
  uint32_t id = 0;
  for (const size_t length : {700, 1, 511, 512, 513, 9000, 16 * 1024, 20000, 2, 0, 3000}) {
    const std::string text(length, static_cast<char>('a' + ++id % 26));
    RecordBuilder record;
    record.AddDocument(kTexts, text, kStoredInSideFile).head.uncompressed = 1;
    if (id % 3 == 0) record.AddDocument(kTexts, text.substr(length / 2)).AddDocument(kTexts, "x", kStoredInSideFile);
    ASSERT_EQ(db.Append(record), id);
    stored.push_back(db.Read(id));
    ASSERT_EQ(stored.back().empty(), length == 0);
  }
  const DescriptorPtr desc = db.OpenPrinted();
  std::vector<uint32_t> order(id);
  std::iota(order.begin(), order.end(), 1);
  for (const bool hostReplaces : {false, true}) {
    for (const uint32_t read : order) {
      auto* set = const_cast<ZKS_DATARecord*>(ZKF_GetDBDataRecord(desc.get(), read));
      ASSERT_EQ(ContentsOf(set), stored[read - 1]) << read;
      if (!hostReplaces || set->columnCount == 0) continue;
      const std::string given(read * 1000 % 7001, 'h');
      auto* block = static_cast<char*>(Z_MemAlloc(given.size(), 0));
      given.copy(block, given.size());
      ASSERT_TRUE(ZKF_ReferDBDataRecord(set, 0, host::kText, block, given.size(), kCharsetUTF8)) << read;
    }
    std::ranges::reverse(order);
  }
}

}  // namespace qmv::test
