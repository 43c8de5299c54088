// A database with a column of each kind, and the edits as a host would call them.
#pragma once

#include <qmvkernel/editing.h>
#include <zunkit/fault.h>

#include <deque>

#include "fixtures/engine.h"
#include "foundation/errors.h"

namespace qmv::test {

// The numbers follow the order in which DefineColumns adds the columns, and they index
// kColumnNames, whose empty first entry fills the unused 0.
enum Column : uint32_t { kCode = 1, kTag, kPrice, kDay, kBody };
constexpr const char* kColumnNames[] = {"", "CODE", "TAG", "PRICE", "DAY", "BODY"};

using IDs = std::vector<uint32_t>;
using Values = std::vector<std::pair<uint32_t, std::string>>;

// An empty text becomes a node without a value.
class ValueChain {
 public:
  // The nodes point into values_, so the chain must outlive the call that reads it.
  explicit ValueChain(Values values) : values_(std::move(values)) {
    for (auto& [column, text] : values_) {
      // push_back on a deque leaves references to earlier nodes valid, so last can still be linked
      // afterwards; a vector could move the nodes and break the chain.
      ZKS_DBColumn* last = nodes_.empty() ? nullptr : &nodes_.back();
      // The length counts the closing zero: "apple" gives 6.
      nodes_.push_back({.columnId = column,
                        .length = text.empty() ? 0 : uint32_t(text.size() + 1),
                        .data = text.empty() ? nullptr : text.data()});
      if (last) last->next = &nodes_.back();
    }
  }
  ZKS_DBColumn* first() { return nodes_.empty() ? nullptr : &nodes_.front(); }

 private:
  Values values_;
  std::deque<ZKS_DBColumn> nodes_;
};

// Pairs may be a Fields map or a Values list. An empty value still gets its line, which is how
// Modify is told to clear a column.
template <typename Pairs>
std::string RawRecord(const std::string& head, const Pairs& values) {
  std::string text = "<REC>" + head + "\n";
  for (const auto& [column, value] : values) text += "<" + std::string(kColumnNames[column]) + ">=" + value + "\n";
  return text;
}

inline std::string RawRecord(uint32_t number, const Values& values) {
  return RawRecord("ID=" + std::to_string(number), values);
}

struct Access {
  uint32_t securityCode, groupID;
  std::string password;
  bool operator==(const Access&) const = default;
};

struct EditedDatabase : Engine, testing::Test {
  // The flags win over values in the same request, so an edit of columns leaves the stored access
  // as it was.
  static constexpr ZKS_UpdateDBRec kKeepAccess = {.keepsSecurityCode = 1, .keepsGroup = 1, .keepsPassword = 1};
  static constexpr ZKS_ModifyDBRec kModifyKeepingAccess = {.keepsSecurityCode = 1, .keepsGroup = 1, .keepsPassword = 1};

  host::Database& DefineColumns(uint32_t dbId = 1) {
    host::Database& database = Define(dbId);
    database.AddColumn("CODE", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("TAG", "CHAR", 20).multiValue = 1;
    database.AddColumn("PRICE", "NUMBER", 9);
    database.AddColumn("DAY", "DATE");
    database.AddColumn("BODY", "DOCUMENT").multiValue = 1;
    return database;
  }

  // DAY is left out, so a DAY that a test reads back must come from an edit.
  static Fields Original(uint32_t id) {
    return {{kCode, "c" + std::to_string(id)},
            {kTag, id % 2 ? "odd" : "even"},
            {kPrice, std::to_string(id)},
            {kBody, "apple"}};
  }

  // Database 1 with so many Original records, which the log does not mention. A mirror's sources are 101, 102, ...
  enum Notes { kNoNotes, kLogged, kMirrored };
  void Populate(uint32_t count, Notes notes = kNoNotes, const std::string& head = "") {
    host.databases.erase(1);
    DefineColumns();
    ASSERT_TRUE(Create());
    std::string input;
    for (uint32_t id = 1; id <= count; ++id) input += RawRecord("ID=" + std::to_string(100 + id) + head, Original(id));
    ASSERT_EQ(Load(input, "", {.isMirror = notes == kMirrored}), count) << Z_GetLastError();
    // Waits until the load is done, so that the log holds nothing but the edits of the test.
    host.databases[1].dict.changeLog = notes == kLogged;
  }

  // Returns the new identifier, 0 when no column has a value, or -1 on failure. Database 0 stands
  // for 1, so a request names its database just for another one.
  int32_t Insert(Values values, ZKS_InsertDBRec request = {}) {
    ValueChain chain(std::move(values));
    if (request.databaseID == 0) request.databaseID = 1;
    request.columns = chain.first();
    return ZKF_InsertDBRecord(&request, 1, 0);
  }

  // A 0 between two identifiers makes a run: {2, 0, 10'050} names 10,049 records. The database,
  // identifiers and columns of the request are overwritten here.
  int32_t Update(IDs ids, Values values, ZKS_UpdateDBRec request = kKeepAccess) {
    ValueChain chain(std::move(values));
    request.databaseID = 1;
    request.idCount = ids.size();
    request.ids = ids.data();
    request.columns = chain.first();
    return ZKF_UpdateDBRecords(&request, &report, 1, 0);
  }

  int32_t Modify(std::string_view input, ZKS_ModifyDBRec request = kModifyKeepingAccess) {
    const std::string path = dir.Write("changes", input);
    request.databaseID = 1;
    request.dataPath = path.c_str();
    return ZKF_ModifyDBRecords(&request, &report, 1, 0);
  }

  // With isMirror the identifiers are sources, such as 102 for record 2 after a mirrored Populate.
  // The result counts what was deleted; liveCount receives what remains live.
  int32_t Delete(IDs ids, bool isMirror = false) {
    ZKS_DeleteDBRec request = {1, uint32_t(ids.size()), ids.data(), isMirror};
    return ZKF_DeleteDBRecords(&request, 0, 0, &liveCount);
  }

  int32_t Remove(IDs ids, bool isMirror = false) {
    ZKS_RemoveDBRec request = {1, uint32_t(ids.size()), ids.data(), isMirror};
    return ZKF_RemoveDBRecords(&request, &liveCount);
  }

  static uint32_t HighestID(uint32_t dbId = 1) {
    // The temporary descriptor lives to the end of the full expression, so it is still open during
    // the call.
    return ZKF_GetDBDataMaxID(DataDescPtr(ZKF_OpenDBData(nullptr, dbId)).get());
  }

  static Access AccessOf(uint32_t id, uint32_t dbId = 1) {
    const DataDescPtr data(ZKF_OpenDBData(nullptr, dbId));
    const ZKS_DATARecord* record = ZKF_GetDBDataRecord(data.get(), id);
    return record ? Access{record->securityCode, record->groupID, record->password} : Access{0, 0, "unreadable"};
  }

  // The file of database 1 with this ending; empty when there is none.
  std::string PathEndingIn(std::string_view ending) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().string().ends_with(ending)) return entry.path();
    }
    return "";
  }

  // The file of a database with this ending.
  std::string FileOf(uint32_t dbId, std::string_view ending) const {
    return dir.PathOf("ZUN_" + std::to_string(dbId) + std::string(ending));
  }

  std::string Log(uint32_t dbId = 1) const { return ReadFile(FileOf(dbId, ".LOG")); }

  // Source to local identifier.
  std::map<uint32_t, uint32_t> Mirror(uint32_t dbId = 1) const {
    // The file is an array of four-byte local identifiers in which 0 means no local record. Source
    // n lies at (n - 1) * 4, so source 102 is read from byte 404.
    const std::string bytes = ReadFile(FileOf(dbId, ".IDX.MIR"));
    std::map<uint32_t, uint32_t> map;
    for (uint32_t source = 1; source <= bytes.size() / 4; ++source) {
      uint32_t local = 0;
      std::memcpy(&local, &bytes[(source - 1) * 4], 4);
      if (local != 0) map[source] = local;
    }
    return map;
  }

  uint32_t liveCount = 0;
};

}  // namespace qmv::test
