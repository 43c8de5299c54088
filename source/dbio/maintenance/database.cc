// Creating and removing a database.

#include "maintenance/database.h"

#include <algorithm>
#include <string>

#include "foundation/errors.h"
#include "foundation/file_names.h"
#include "foundation/host.h"
#include "kit/failure.h"
#include "kit/owned.h"
#include "lexparse/environment.h"

namespace qmv {

ZKS_CreateDBColumn DefinitionOfColumn(const ZKS_ColumnDict& column) {
  ZKS_CreateDBColumn definition = {};
  definition.columnID = column.columnId;
  std::ranges::copy(column.typeName, definition.typeName);
  definition.width = column.widthCode;
  definition.multiValue = column.multiValue;
  definition.noIndex = column.noIndex;
  definition.indexPath = column.indexPath;
  return definition;
}

[[nodiscard]] bool CheckIndexDefinition(const ZKS_CreateDBColumn& column) {
  if (column.noIndex) return true;
  const bool isDocument = ColumnTypeOf(FieldText(column.typeName)) == ColumnType::kDocument;
  if (isDocument && !ZKF_FormatDBIndexFrame(column.frameText, nullptr)) return false;
  return TextOrEmpty(column.indexPath).empty() || Z_IsValidFilePath(column.indexPath, kErrNoSuchDirectory);
}

[[nodiscard]] bool CheckTextIndexSign(const ZKS_DatabaseDict& database, uint32_t columnID) {
  ZKS_WordParseEnv settings = database.wordParse;
  if (settings.charset != kCharsetUTF8) return true;
  return TuneSign(nullptr, settings) && CheckTunedSign(settings, "ID=" + std::to_string(columnID));
}

[[nodiscard]] bool CreateDefinedIndex(uint32_t databaseID, const char* dataDirectory, const ZKS_CreateDBColumn& column,
                                      uint32_t mark, const uint8_t* stamp) {
  if (!HasIndex(column)) return true;
  const std::string typeName(FieldText(column.typeName));
  const uint8_t numberKind = ColumnTypeOf(typeName) == ColumnType::kNumber ? NumberTypeOf(column.width).kind : 0;
  return CreateIndexFiles({databaseID, column.columnID, TextOr(column.indexPath, TextOr(dataDirectory, ""))},
                          FileVariant::kLive, {typeName.c_str(), column.frameText, mark, numberKind, stamp});
}

[[nodiscard]] bool CreateDatabaseFiles(const ZKS_CreateDB& request, const uint8_t* stamp) {
  return CreateDBFiles(request, FileVariant::kLive, stamp) &&
         std::ranges::all_of(HostArray(request.columns, request.columnCount), [&](const ZKS_CreateDBColumn& column) {
           return CreateDefinedIndex(request.databaseID, request.dataPath, column, 0, stamp);
         });
}

}  // namespace qmv

using namespace qmv;

namespace {

// A database that the host no longer knows has nothing left to list. Any other failed lookup would leave files behind,
// and so would a missing database hook, which reports the same code: without it nothing can be told of the database.
[[nodiscard]] bool ForgiveUnknownDatabase() {
  if (Z_GetLastError() != kErrNoSuchDatabase || !HasDatabaseHook()) return false;
  Z_ClearError();
  return true;
}

[[nodiscard]] bool RemoveColumnIndexes(uint32_t databaseID) {
  return ForEachIndexedColumn(
             databaseID, [&](const ZKS_ColumnDict& column) { return RemoveIndexFiles(IndexOf(databaseID, column)); }) ||
         ForgiveUnknownDatabase();
}

[[nodiscard]] bool RemoveDataFiles(uint32_t databaseID) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(databaseID, database)) return ForgiveUnknownDatabase();
  RemoveDBFiles(databaseID, database.dataPath);
  return true;
}

// The sign is the database's, so the first text column stands for all.
[[nodiscard]] bool CheckSignOfTextColumns(uint32_t databaseID, std::span<const ZKS_CreateDBColumn> columns) {
  const auto text = std::ranges::find_if(columns, HasTextIndex<ZKS_CreateDBColumn>);
  if (text == columns.end()) return true;
  ZKS_DatabaseDict database = {};
  return GetDatabase(databaseID, database) && CheckTextIndexSign(database, text->columnID);
}

// Creators of one database take turns by the names of its data folder, the one thing of it that is there before its
// files; its writers, and creators once it is there, also by its record index's lock. So no creator's files mix with
// another's, and none is made anew under a writer. The folder comes before the token, as for every holder of both,
// which a lexicon's alteration and move are. A folder that cannot be held, as on a file system without locks, leaves
// the creation to report what it meets.
[[nodiscard]] bool CreateInTurn(const ZKS_CreateDB& request) {
  const std::string_view directory = TextOrEmpty(request.dataPath);
  FolderLockPtr turn;
  {
    const ErrorLock keep;
    turn.reset(Z_LockFolderOf(MakeDBFileName(directory, request.databaseID, DBFileKind::kRecordIndex).c_str()));
  }
  const ExclusiveHold hold(request.databaseID, directory);
  return hold && CreateDatabaseFiles(request);
}

}  // namespace

ZKF_NODISCARD int ZKF_CreateDB(const ZKS_CreateDB* request) {
  return Guarded(false, [&] {
    if (!Require(request && request->databaseID != 0, BadRequest::kCreate)) return false;
    const auto columns = HostArray(request->columns, request->columnCount);
    return columns.empty() || (std::ranges::all_of(columns, CheckIndexDefinition) &&
                               CheckSignOfTextColumns(request->databaseID, columns) && CreateInTurn(*request));
  });
}

ZKF_NODISCARD int ZKF_RemoveDB(uint32_t databaseID) {
  return Guarded(false, [&] {
    if (!Require(databaseID != 0, BadRequest::kRemove)) return false;
    const ExclusiveHold hold(databaseID);
    // A failed lookup stops the removal with the data files in place, so that the database is still there to remove.
    return hold && RemoveColumnIndexes(databaseID) && RemoveDataFiles(databaseID);
  });
}
