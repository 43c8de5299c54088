// One column's index in a folder of its own, with a host: written through a handle, read through the exports.
#pragma once

#include <gtest/gtest.h>
#include <qmvkernel/index.h>

#include <map>

#include "fixtures/temp_dir.h"
#include "foundation/settings.h"
#include "host/memory_host.h"
#include "index/dbidxkit.h"
#include "index/upkeep/index_files.h"
#include "kit/ascii.h"

namespace qmv::test {

using Keys = std::vector<std::string>;
using IDs = std::vector<uint32_t>;
using DescPtr = std::unique_ptr<ZKS_INDEXDesc, Closer<ZKF_CloseDBIndex>>;
using ObjectPtr = std::unique_ptr<IDXOBJECT, Closer<ZKF_FreeDBIndexObject>>;

inline std::string LastPrompt() {
  char prompt[kMaxErrorPrompt];
  Z_GetLastErrorPrompt(prompt, sizeof prompt);
  return prompt;
}

// Gives each record, in ascending order, one position whose numbers all are the record's own.
inline bool AddRecords(ZKS_IndexHandle& index, const void* key, const IDs& ids) {
  const ListFormat format = GetListFormat(index);
  PostingsBuffer list;
  // Walks `ids` from the back, so the list holds records in descending order: {1, 2} is stored
  // with 2 first.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    list.values.push_back(*id);
    if (!format.HasPositions()) continue;
    // The offset where this record's positions begin, so it must be taken before AppendBytes makes
    // `list.positions` longer. The first record stored gets 0.
    list.values.push_back(list.positions.size());
    const uint32_t words[] = {*id, *id, *id, *id};
    uint8_t stored[32];
    AppendBytes(list.positions, {stored, EncodePositions(format, words, 1, std::size(words), stored)});
  }
  return AddIndexKey(index, key, ViewList(format, list));
}

inline IDs Consecutive(uint32_t first, uint32_t count) {
  IDs ids;
  while (ids.size() < count) ids.push_back(first++);
  return ids;
}

// `first` and what follows it, with "(failed)" for a failure.
inline Keys ListKeys(ZKS_INDEXDesc* desc, const char* first) {
  Keys keys;
  // Null means failure and an empty string means the end, so both stop the loop. Each key is
  // copied into `keys` before the next call is made.
  for (; first && *first; first = ZKF_FindDBIndexNext(desc, nullptr)) keys.push_back(first);
  if (!first) keys.push_back("(failed)");
  return keys;
}

inline Keys FindKeys(const DescPtr& desc, const char* text, int32_t mode = kFindPattern) {
  return ListKeys(desc.get(), ZKF_FindDBIndexFirst(desc.get(), text, mode, nullptr));
}

inline Keys FindKeys(const DescPtr& desc, const ZKS_INDEXFindEx& range) {
  return ListKeys(desc.get(), ZKF_FindDBIndexFirstEx(desc.get(), &range, nullptr));
}

// A few at a time.
inline IDs ReadRecords(IDXOBJECT* object) {
  IDs all;
  uint32_t ids[3];
  // With 7 records the calls give 3, 3, 1 and then 0. A negative count ends the loop as well,
  // leaving what was read so far.
  for (int32_t count; (count = ZKF_GetDBIndexRecords(object, ids, 3)) > 0;) all.insert(all.end(), ids, ids + count);
  return all;
}

// Of the current key.
inline IDs ReadRecords(ZKS_INDEXDesc* desc) {
  const ObjectPtr object(ZKF_MakeDBIndexObject(desc, nullptr, kObjectRecords, 0, nullptr));
  return ReadRecords(object.get());
}

class ColumnIndexTest : public testing::Test {
 protected:
  static constexpr uint32_t kDatabase = 7;
  using Contents = std::map<std::string, IDs>;

  // The body runs after the members are built, so `host_` and `database_` already exist when the
  // settings change. The destructor puts back the defaults before those members go.
  ColumnIndexTest() { SetSettings({.flushIndexToDisk = kFlushToSystem}); }
  ~ColumnIndexTest() override { SetSettings({}); }

  // Adds a column, whose index the other calls then mean.
  void Create(const char* typeName, const char* frameText = nullptr, uint8_t widthCode = 0, uint8_t numberKind = 0) {
    // The name uses the previous column's id, so the first column is "C0". Only then does
    // `column_` take the new id.
    column_ = database_.AddColumn("C" + std::to_string(column_), typeName, widthCode).columnId;
    ASSERT_TRUE(CreateIndexFiles({kDatabase, column_, dir_.path().c_str()}, FileVariant::kLive,
                                 {.typeName = typeName, .frameText = frameText, .numberKind = numberKind}));
  }
  IndexPtr OpenWriter() { return OpenKeyIndexHandle(kDatabase, column_, dir_.path(), IndexAccess::kWriter); }
  DescPtr OpenSearch() { return DescPtr(ZKF_OpenDBIndex(kDatabase, column_, nullptr, nullptr, 0)); }

  // The n-th key gets record n.
  void AddKeys(const Keys& keys) {
    // One writer serves all the keys and is released on return, before a caller can open a search.
    const IndexPtr index = OpenWriter();
    uint32_t id = 0;
    for (const std::string& key : keys) ASSERT_TRUE(AddRecords(*index, key.c_str(), {++id}));
  }

  Contents ReadContents() {
    const DescPtr desc = OpenSearch();
    Contents contents;
    const char* key = ZKF_FindDBIndexFirst(desc.get(), "", kFindPattern, nullptr);
    // ReadRecords works on the current key, so it has to run before ZKF_FindDBIndexNext moves on.
    for (; key && *key; key = ZKF_FindDBIndexNext(desc.get(), nullptr)) contents[key] = ReadRecords(desc.get());
    // Indexing alone inserts the entry with no records, which makes a failed walk differ from an
    // empty index.
    if (!key) contents["(failed)"];
    return contents;
  }

  // The 7 is `kDatabase` written out, so the two must change together.
  std::string FileName(const char* suffix) const { return "ZUN_7_" + std::to_string(column_) + suffix; }

  // Declared before `host_` and `database_` because the database takes its path. Members are
  // destroyed in reverse, so the folder outlives the host.
  TempDir dir_;
  host::MemoryHost host_;
  host::Database& database_ = host_.AddDatabase(kDatabase, dir_.path());
  uint32_t column_ = 0;
};

}  // namespace qmv::test
