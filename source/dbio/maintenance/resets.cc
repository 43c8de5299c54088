/*
 * Empties column indexes or a whole database by reading what has to survive and then creating the
 * files anew from it. Both ways take the exclusive hold first and use ReadIndexLegacy to fetch an
 * index's frame text and stamp. ResetColumnIndexes reads and replaces one column after another,
 * while ResetDatabase gathers the legacy of the whole database before it removes the first file.
 * Lexicons take neither way and are created again by ZKF_CreateLexicon.
 */
#include "maintenance/resets.h"

#include <qmvkernel/lexical.h>

#include <vector>

#include "index/postings/postings_frame.h"
#include "maintenance/database.h"
#include "storage/change_log.h"

namespace qmv {
namespace {

constexpr int32_t kFailed = -1;

// What an index passes on to its empty successor.
struct IndexLegacy {
  bool exists = false;
  std::string frameText;
  PackedDate stamp = {};
};

// An index that is missing or damaged leaves nothing, which is no failure.
[[nodiscard]] bool ReadIndexLegacy(uint32_t databaseID, const ZKS_ColumnDict& column, IndexLegacy& legacy) {
  const IndexPtr index = OpenIndexForReading(databaseID, column);
  if (!index) {
    // The error state separates the two cases: what Z_ExistError reports is a failure, and the
    // rest is cleared so that it does not linger after a successful return.
    if (Z_ExistError()) return false;
    Z_ClearError();
    return true;
  }
  legacy.exists = true;
  legacy.stamp = index->header.modified;
  // Frame text is read only for a DOCUMENT column whose index has postings. In the other cases it
  // stays empty, and the successor is created with an empty frame text.
  return ColumnTypeOf(column) != ColumnType::kDocument || !index->postings ||
         FrameToText(*index->postings, legacy.frameText);
}

[[nodiscard]] bool ResetColumnIndex(uint32_t databaseID, const ZKS_ColumnDict& column) {
  IndexLegacy legacy;
  if (HasIndex(column) && !ReadIndexLegacy(databaseID, column, legacy)) return false;
  // This also takes a damaged index: its remaining files go, and no empty index replaces them.
  if (!legacy.exists) return RemoveIndexFiles(IndexOf(databaseID, column));
  ZKS_CreateDBColumn definition = DefinitionOfColumn(column);
  // The definition only borrows the text, so `legacy` must live until CreateDefinedIndex has
  // returned.
  definition.frameText = legacy.frameText.c_str();
  return CreateDefinedIndex(databaseID, nullptr, definition, 0, legacy.stamp.data());
}

[[nodiscard]] bool HoldsScaledWeights(const ZKS_DatabaseDict& database, const ZKS_ColumnDict& column) {
  return IsTextType(ColumnTypeOf(column)) && (column.columnId == database.weightColumn || column.weighted);
}

[[nodiscard]] bool TakeWeightScaleOfOption(DataFile& data) {
  // Only the bits under kStorageModeBits are replaced; the other bits of the stored mode stay. The
  // file is saved only if the mode really changed.
  const uint32_t mode = (data.tail.storageMode & ~kStorageModeBits) | StorageModeByOption();
  return std::exchange(data.tail.storageMode, mode) == mode || SaveDataFile(data);
}

// What a database passes on to its empty successor.
struct DatabaseLegacy {
  struct Column {
    ZKS_ColumnDict definition;
    IndexLegacy index;
  };

  std::vector<Column> columns;
  std::string formatString;
  PackedDate stamp = {};  // The latest of all.
  uint32_t liveCount = 0;
};

[[nodiscard]] bool ReadDatabaseLegacy(const ZKS_DatabaseDict& database, DatabaseLegacy& legacy) {
  const DBStorePtr store = OpenStoreForReading(database);
  // The data file must be loaded before its format string is read.
  if (!store || !NeedDataFile(*store)) return false;
  legacy.formatString = store->data.formatString;
  legacy.stamp = store->index.header.modified;
  legacy.liveCount = store->index.liveCount;
  return ForEachColumn(database.dbId, [&](const ZKS_ColumnDict& column) {
    IndexLegacy index;
    if (HasIndex(column) && !ReadIndexLegacy(database.dbId, column, index)) return false;
    legacy.stamp = std::max(legacy.stamp, index.stamp);
    legacy.columns.push_back({column, std::move(index)});
    return true;
  });
}

[[nodiscard]] bool CreateSuccessor(const ZKS_DatabaseDict& database, const DatabaseLegacy& legacy) {
  std::vector<ZKS_CreateDBColumn> columns;
  for (const auto& [column, index] : legacy.columns) {
    if (!RemoveIndexFiles(IndexOf(database.dbId, column))) return false;
    // The pointers lead into `legacy`, not into `columns`, so they stay good while the vector
    // grows. `legacy` must not change before CreateDatabaseFiles returns.
    columns.emplace_back(DefinitionOfColumn(column)).frameText = index.frameText.c_str();
  }
  return CreateDatabaseFiles({database.dbId, database.dataPath, legacy.formatString.c_str(),
                              static_cast<int32_t>(columns.size()), columns.data()},
                             legacy.stamp.data());
}

[[nodiscard]] bool LogEmptying(const ZKS_DatabaseDict& database) {
  if (!database.changeLog) return true;
  const ChangeLogPtr log = BeginLogBlock(database, LogBlockKind::kEmpty);
  return log && CommitLogBlock(log.get());
}

}  // namespace

[[nodiscard]] bool ResetColumnIndexes(uint32_t databaseID, std::span<const uint32_t> columnIDs) {
  // Declared before the data file, the hold is destroyed after it, so the file is closed before
  // the database is given up.
  const ExclusiveHold hold(databaseID);
  ZKS_DatabaseDict database = {};
  DataFile data;
  if (!hold || !GetDatabase(databaseID, database) || !OpenDataFile(data, database.dataPath, databaseID, false))
    return false;

  // The scale can change only when no weight of the old scale is left.
  bool keepsScale = false;
  const bool allReset = ForEachColumn(databaseID, [&](const ZKS_ColumnDict& column) {
    if (IsColumnSelected(columnIDs, column.columnId)) return ResetColumnIndex(databaseID, column);
    // Example: columns 3 and 5 are weighted text and only 3 is reset. Column 5 still holds weights
    // of the old scale, so the stored mode stays. If both are reset, the mode follows the option.
    keepsScale |= HoldsScaledWeights(database, column);
    return true;
  });
  return allReset && (keepsScale || TakeWeightScaleOfOption(data));
}

[[nodiscard]] int32_t ResetDatabase(uint32_t databaseID) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(databaseID, database)) return kFailed;
  if (IsLexiconDatabase(database.dbType))
    return ZKF_CreateLexicon(databaseID, nullptr, 0, nullptr, 0) < 0 ? kFailed
                                                                     : static_cast<int32_t>(database.entryHint);

  const ExclusiveHold hold(databaseID);
  // ReadDatabaseLegacy closes its store on return, before CreateSuccessor replaces the files. The
  // live count has to come from this earlier reading, since the new database is empty.
  DatabaseLegacy legacy;
  const bool reset =
      hold && ReadDatabaseLegacy(database, legacy) && CreateSuccessor(database, legacy) && LogEmptying(database);
  return reset ? static_cast<int32_t>(legacy.liveCount) : kFailed;
}

}  // namespace qmv
