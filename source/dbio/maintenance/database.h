// What all maintenance of a database shares: checking the request, the token, and the columns with their indexes.
#pragma once

#include <qmvkernel/maintenance.h>

#include <span>
#include <string_view>
#include <utility>

#include "foundation/column_type.h"
#include "foundation/host.h"
#include "foundation/writer_hold.h"
#include "index/dbidxkit.h"
#include "storage/data/schema.h"
#include "storage/record/value_printing.h"

namespace qmv {

// The marks of kErrMaintCheck for a request that lacks something, by operation.
enum class BadRequest : uint32_t {
  kCreate = 3000,
  kRemove = 3001,
  kAlter = 3002,
  kOptimize = 3003,
  kCreateIndices = 3004,
  kRemoveIndices = 3005,
  kValidateIndices = 3006,
  kIndicesStatus = 3007,
  kDifferFrame = 3008,
  kAlterFrame = 3009,
  kCheckAttributes = 3010,
  kEnumerateFiles = 3011,
  kReformFileName = 3012,
  kMaintDate = 3013,
  kMoveFiles = 3014,
  kRecover = 3015,
  kCountRecords = 3100,
  kInsert = 3103,
  kUpdate = 3104,
  kModify = 3105,
  kCopyFromLexicon = 3106,
  kCopy = 3107,
  kDelete = 3108,
  kRemoveRecords = 3109,
};

[[nodiscard]] inline bool Require(bool holds, BadRequest mark) {
  return holds || FailWithMark(kErrMaintCheck, static_cast<uint32_t>(mark));
}

// Keeps every other thread out of the database, writers and readers. Test the object: it is false when that failed.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(uint32_t databaseID) : ExclusiveHold(databaseID, HoldDatabaseWriter(databaseID)) {}
  // Of the database whose files lie in `dataDirectory`, whatever the host says of it.
  ExclusiveHold(uint32_t databaseID, std::string_view dataDirectory)
      : ExclusiveHold(databaseID, HoldDatabaseWriter(databaseID, dataDirectory)) {}
  explicit operator bool() const { return static_cast<bool>(commit_); }

 private:
  ExclusiveHold(uint32_t databaseID, TokenHold writer) : writer_(std::move(writer)) {
    if (writer_) commit_ = TokenHold(TokenHold::Kind::kCommit, databaseID);
  }

  TokenHold writer_, commit_;
};

[[nodiscard]] inline bool GetDatabase(uint32_t databaseID, ZKS_DatabaseDict& database) {
  return ZKF_GetDatabaseDict(databaseID, nullptr, nullptr, &database);
}

[[nodiscard]] inline bool GetColumn(uint32_t databaseID, uint32_t columnID, ZKS_ColumnDict& column) {
  return ZKF_GetColumnDict(databaseID, columnID, nullptr, 0, &column, nullptr);
}

[[nodiscard]] inline DBStorePtr OpenStoreForReading(const ZKS_DatabaseDict& database) {
  return OpenDBStore(database.dbId, database.dataPath, true, FileVariant::kLive, database.charset);
}

// A directory must fit the definitions that are to name it.
[[nodiscard]] inline bool CheckDirectoryLength(std::string_view directory) {
  return directory.size() < sizeof(ZKS_DatabaseDict::dataPath) || FailOnFile(kErrPathTooLong, std::string(directory));
}

[[nodiscard]] inline const char* TextOr(const char* text, const char* fallback) {
  return text && *text ? text : fallback;
}

// For a ZKS_ColumnDict or a ZKS_CreateDBColumn. A BIT column has none, whatever its flag says.
template <typename Column>
[[nodiscard]] bool HasIndex(const Column& column) {
  return !column.noIndex && ColumnTypeOf(FieldText(column.typeName)) != ColumnType::kBit;
}

// As ForEachColumn, for those with an index.
template <typename Visit>
[[nodiscard]] bool ForEachIndexedColumn(uint32_t databaseID, Visit visit) {
  return ForEachColumn(databaseID, [&](const ZKS_ColumnDict& column) { return !HasIndex(column) || visit(column); });
}

inline IndexLocation IndexOf(uint32_t databaseID, const ZKS_ColumnDict& column) {
  return {databaseID, column.columnId, column.indexPath};
}

[[nodiscard]] inline IndexPtr OpenIndexForReading(uint32_t databaseID, const ZKS_ColumnDict& column) {
  return OpenKeyIndexHandle(databaseID, column.columnId, column.indexPath, IndexAccess::kReader);
}

// The column as a request would have it, with the default frame. It points into `column`.
ZKS_CreateDBColumn DefinitionOfColumn(const ZKS_ColumnDict& column);

template <typename Column>
[[nodiscard]] bool HasTextIndex(const Column& column) {
  return HasIndex(column) && IsTextType(ColumnTypeOf(FieldText(column.typeName)));
}

// Whether a text index made now for the column may take the database's sign, which it keeps for good: UTF-8 text needs
// the lattice's. The dictionary that tunes the sign is read for a UTF-8 database alone.
[[nodiscard]] bool CheckTextIndexSign(const ZKS_DatabaseDict& database, uint32_t columnID);

// Whether the frame and the directory will do, for a column that is to have an index.
[[nodiscard]] bool CheckIndexDefinition(const ZKS_CreateDBColumn& column);

// Gives the column an empty index, if it is to have one. `mark` and `stamp` are as in NewIndex.
[[nodiscard]] bool CreateDefinedIndex(uint32_t databaseID, const char* dataDirectory, const ZKS_CreateDBColumn& column,
                                      uint32_t mark = 0, const uint8_t* stamp = nullptr);
// The data files and the empty indexes, stamped later than `stamp` (may be null).
[[nodiscard]] bool CreateDatabaseFiles(const ZKS_CreateDB& request, const uint8_t* stamp = nullptr);

}  // namespace qmv
