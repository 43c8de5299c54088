// A small database with a column of every type, and ways to look at all of it.
#pragma once

#include <zunkit/fault.h>

#include <random>

#include "fixtures/engine.h"
#include "foundation/errors.h"
#include "storage/record/record_changes.h"

namespace qmv::test {

// CreateBooks adds the columns in this same order, so a new column must go at the same place in
// both.
enum : uint32_t { kCode = 1, kPrice, kDay, kTitle, kBody, kBlob };

// The load leaves the indexes to ZKF_CreateDBIndices, but for the unique code's.
constexpr char kWithoutIndexing[] = "SYNC_CREATE_INDEX = FALSE\n";

// Records `first` to `last` as tagged text. Each depends on its number alone; every fourth has only a code.
inline std::string Books(uint32_t first, uint32_t last) {
  std::string text;
  for (uint32_t number = first; number <= last; ++number) {
    // The seed comes from the number, not from the call, so a book has the same text in whichever
    // range it is loaded. That lets a test compare a database filled in pieces with LoadedBooks.
    std::minstd_rand random(number * 7919);
    const auto pick = [&](int count) { return std::to_string(1 + random() % count); };
    text += "<REC>\n<code>=b" + std::to_string(number) + "\n";
    if (number % 4 == 0) continue;
    text += "<price>=" + pick(20) + "\n<day>=2020.01.0" + pick(9) + "\n<title>=t" + pick(5) + " u" + pick(50);
    text += "\n<blob>=bits\n<body>=common";
    // Up to 11 words follow "common", which each body holds, so that key lists each record with a
    // body. The count runs down and a sentence ends where it is a multiple of 5: of 11 words,
    // after the second and the seventh.
    for (int words = random() % 12; words > 0; --words) text += " w" + pick(200) + (words % 5 ? "" : ". ");
    text += "\n";
  }
  return text;
}

struct Contents {
  std::map<uint32_t, Fields> records;
  std::map<uint32_t, KeyRecords> keys;
  std::map<uint32_t, KeyPositions> positions;

  bool operator==(const Contents&) const = default;

  // Turns expected contents into those after the record's deletion and an optimisation. A key that
  // loses its last record goes too, since an empty list left behind would make the comparison
  // fail.
  void Drop(uint32_t id) {
    records.erase(id);
    const auto dropFrom = [&](auto& indexes, auto drop) {
      for (auto& [column, index] : indexes) {
        for (auto& [key, list] : index) drop(list);
        std::erase_if(index, [](const auto& entry) { return entry.second.empty(); });
      }
    };
    dropFrom(keys, [&](auto& list) { std::erase(list, id); });
    dropFrom(positions, [&](auto& list) { list.erase(id); });
  }
};

// The contents of a folder's database files, by name.
inline std::map<std::string, std::string> FilesOf(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.List()) {
    if (name.starts_with("ZUN_")) files[name] = dir.Read(name);
  }
  return files;
}

inline std::string ElementFrame(const std::string& elements, const std::string& units = "POS;") {
  return units + "<Holoindex Structure=ENTIRE>" + elements + "</Holoindex>";
}
inline std::string Element(const std::string& name, const std::string& more = "") {
  return "<Element><Name>" + name + "</Name>" + more + "<Encode>BOOLEAN</Encode></Element>";
}

// Database 1.
struct Library : Engine {
  explicit Library(uint32_t books = 0, const char* control = "", const std::string& frame = "") {
    CreateBooks(1, frame);
    if (books) Add(1, books, control);
  }
  // The clock, the free space and the character set belong to the whole process; unless put back,
  // they would reach the next test.
  ~Library() {
    Z_SetFreeSpace(-1);
    Z_SetClock(0);
    Z_SetLocaleCharset(kCharsetUTF8);
  }

  void CreateBooks(uint32_t dbId, const std::string& frame = "") {
    host::Database& database = Define(dbId);
    database.AddColumn("code", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("price", "NUMBER", 9);
    database.AddColumn("day", "DATE");
    database.AddColumn("title", "PHRASE");
    database.AddColumn("body", "DOCUMENT");
    database.AddColumn("blob", "BIT");
    EXPECT_TRUE(Create(dbId, {{kBody, frame}})) << Z_GetLastError();
  }

  ZKS_DatabaseDict& database() { return host.databases.at(1).dict; }
  ZKS_ColumnDict& column(uint32_t columnID) { return host.databases.at(1).columns.at(columnID).dict; }

  void Add(uint32_t first, uint32_t last, const char* control = "") {
    // The load must return the number of books: Add(101, 106) expects 6.
    EXPECT_EQ(Load(Books(first, last), control), static_cast<int32_t>(last - first + 1)) << Z_GetLastError();
  }

  void StartCache() {
    ZKS_MaintDBOption options = DefaultOptions();
    options.cacheCapacity = 16;
    options.cacheKeepSeconds = 3600;
    EXPECT_TRUE(ZKF_SetDBMaintOption(&options));
  }

  // In the storage alone: the indexes keep their postings.
  void Delete(const std::vector<uint32_t>& ids, decltype(DeleteRecords) change = DeleteRecords) {
    // For DeleteRecords a 0 between two identifiers makes a range of them: {1, 30, 0, 70, 99}
    // names 41 + 2 = 43 records. The flush comes only once the change has succeeded. `change` may
    // also be RemoveRecords, or a function that brings records back.
    const DBStorePtr store = OpenDBStore(1, database().dataPath, false);
    EXPECT_TRUE(store && change(*store, ids) && FlushDBStore(*store));
  }

  Contents Read() {
    Contents contents;
    uint32_t highestID = 0;
    EXPECT_GE(ZKF_GetDBIndicesStatus(1, kBlob, &highestID), 0);
    // Deleted records leave gaps, for which FetchRecord gives nothing, so the walk goes on to the
    // highest identifier instead of stopping at the first one missing.
    for (uint32_t id = 1; id <= highestID; ++id) {
      if (const auto fields = FetchRecord(1, id)) contents.records[id] = *fields;
    }
    for (const uint32_t id : {kCode, kPrice, kDay}) contents.keys[id] = IndexedRecords(1, id);
    for (const uint32_t id : {kTitle, kBody}) contents.positions[id] = IndexedPositions(1, id);
    return contents;
  }

  static bool CreateIndices(ZKS_CreateDBIndex request = {}) {
    // The request is the caller's copy, so a test fills in just the fields that it is about.
    request.databaseID = 1;
    return ZKF_CreateDBIndices(&request);
  }
  static bool RemoveIndices(uint32_t startID, const std::vector<uint32_t>& columns = {}) {
    const ZKS_RemoveDBIndex request = {1, startID, static_cast<int32_t>(columns.size()), columns.data()};
    return ZKF_RemoveDBIndices(&request);
  }
  static bool Validate() {
    const ZKS_ValidateDBIndex request = {.databaseID = 1};
    return ZKF_ValidateDBIndices(&request);
  }
  static bool Optimize(ZKS_OptimizeDB request = {}) {
    request.databaseID = 1;
    return ZKF_OptimizeDB(&request);
  }
};

// What a load of so many books gives. No other host may be alive.
inline Contents LoadedBooks(uint32_t count) { return Library(count).Read(); }

}  // namespace qmv::test
