/*
 * Creates a database's record files and rebuilds its column table when columns are added, removed
 * or changed. Both ways meet in BuildColumnTable, which turns the stored entries back into
 * definitions, edits those and makes a new table of them. ChangeAndFlush runs each such edit under
 * the store's busy flag. AlterDBColumns makes its checks on index keys and existing records before
 * it changes anything in the store.
 */
#include "storage/data/schema.h"

#include <qmvkernel/foundation.h>
#include <zunkit/range.h>
#include <zunkit/token.h>

#include <algorithm>
#include <vector>

#include "foundation/errors.h"

namespace qmv {
namespace {

constexpr float kNewFileVersion = 6.0F;

constexpr uint32_t kMarkChangedTwice = 3200;
constexpr uint32_t kMarkAddedIDTaken = 3201;

using Definitions = std::vector<ZKS_CreateDBColumn>;

// Runs `change` on an exclusive store and flushes it. A failure leaves the store refusing to write.
template <typename Change>
[[nodiscard]] bool ChangeAndFlush(ZKS_DBStore& store, Change change) {
  // An early return leaves this set, and FlushHeadedFile refuses a busy file. For the same reason
  // it must be cleared before the flush below.
  store.data.headed.busy = true;
  if (!change()) return false;
  store.data.headed.busy = false;
  store.dirty = true;
  return FlushDBStore(store);
}

[[nodiscard]] bool StoreFirstDefinitions(const ZKS_CreateDB& request, FileVariant variant) {
  const std::string_view format = TextOrEmpty(request.formatString);
  const ColumnChanges changes{.added = HostArray(request.columns, request.columnCount), .removed = {}, .changed = {}};
  // CreateDataFile has already made a file without columns or format string, so there is nothing
  // to open the store for.
  if (format.empty() && changes.added.empty()) return true;

  const DBStorePtr store = OpenDBStore(request.databaseID, TextOrEmpty(request.dataPath), false, variant);
  return store && ChangeAndFlush(*store, [&] {
           return SetFormatString(store->data, format) && BuildColumnTable(*store, false, changes);
         });
}

Definitions RemainingDefinitions(const ColumnTable& table, bool keepRemovedSlots, std::span<const uint32_t> removed) {
  Definitions definitions;
  // Each entry is a copy, so zeroing its identifier leaves the store's table alone. With columns
  // 5, 7 and 9 and 7 removed, the result is 5, 0, 9 when slots are kept and 5, 9 otherwise. Slots
  // emptied by earlier removals are kept or dropped in the same way.
  for (ZKS_ColumnEntry entry : table) {
    if (Z_CheckRangeNo(removed.data(), static_cast<uint32_t>(removed.size()), entry.columnID)) entry.columnID = 0;
    if (entry.columnID != 0 || keepRemovedSlots) definitions.push_back(DefinitionOfEntry(entry));
  }
  return definitions;
}

[[nodiscard]] ZKS_CreateDBColumn* FindDefinition(Definitions& definitions, uint32_t columnID) {
  const auto found = std::ranges::find(definitions, columnID, &ZKS_CreateDBColumn::columnID);
  // Identifier 0 may stand in several removed slots, so it never counts as a match.
  return columnID == 0 || found == definitions.end() ? nullptr : &*found;
}

[[nodiscard]] bool ApplyChange(uint32_t databaseID, const ZKS_AlterDBColumn& change, ZKS_CreateDBColumn& definition) {
  if (change.typeChanges) {
    std::ranges::copy(change.typeName, definition.typeName);
    // The stored settings were the old type's.
    if (!change.widthChanges || !change.multiValueChanges) {
      ZKS_ColumnDict column{};
      if (!ZKF_GetColumnDict(databaseID, change.columnID, nullptr, 0, &column, nullptr)) return false;
      definition.width = column.widthCode;
      definition.multiValue = column.multiValue;
    }
  }
  if (change.widthChanges) definition.width = change.width;
  if (change.multiValueChanges) definition.multiValue = change.multiValue;
  return true;
}

[[nodiscard]] bool ApplyChanges(uint32_t databaseID, std::span<const ZKS_AlterDBColumn> changes,
                                Definitions& definitions) {
  std::vector<bool> changed(definitions.size());
  for (const ZKS_AlterDBColumn& change : changes) {
    ZKS_CreateDBColumn* definition = FindDefinition(definitions, change.columnID);
    // A change to a column that the table lacks, or that the same request removes, is passed over
    // without an error.
    if (!definition) continue;
    // The slot marks which definitions have been changed. The vector does not grow in this loop,
    // so the pointer stays good.
    const size_t slot = definition - definitions.data();
    if (changed[slot]) return FailWithMark(kErrMaintCheck, kMarkChangedTwice);
    changed[slot] = true;
    if (!ApplyChange(databaseID, change, *definition)) return false;
  }
  return true;
}

// The columns of an empty table are taken as they come.
[[nodiscard]] bool AppendAdded(std::span<const ZKS_CreateDBColumn> added, Definitions& definitions) {
  // Settled before the loop, so a table that starts empty stays unchecked throughout. Removed
  // slots that were kept make it count as not empty.
  const bool checked = !definitions.empty();
  for (const ZKS_CreateDBColumn& column : added) {
    // The search also covers columns appended earlier in this loop, so adding one identifier twice
    // fails as well.
    if (checked && (column.columnID == 0 || FindDefinition(definitions, column.columnID))) {
      return FailWithMark(kErrMaintCheck, kMarkAddedIDTaken);
    }
    definitions.push_back(column);
  }
  return true;
}

[[nodiscard]] bool ChangesStoredForm(const ZKS_AlterDBColumn& change) {
  return change.columnID != 0 && (change.typeChanges || change.widthChanges || change.multiValueChanges);
}

// An index can be redefined only while it is empty. From a change of stored form on there is no need to ask, since the
// whole database must then be.
[[nodiscard]] bool CheckRedefinedIndexes(uint32_t databaseID, std::span<const ZKS_AlterDBColumn> changes,
                                         const IndexKeyCounter& countKeys) {
  for (const ZKS_AlterDBColumn& change : changes) {
    if (ChangesStoredForm(change)) break;
    if (change.columnID == 0 || !change.indexChanges || change.noIndex) continue;
    const int64_t keys = countKeys(databaseID, change.columnID);
    // A negative count returns false without calling Fail, which leaves the counter's own error in
    // place.
    if (keys != 0) return keys > 0 && Fail(kErrIndexNotEmpty);
  }
  return true;
}

}  // namespace

[[nodiscard]] bool CreateDBFiles(const ZKS_CreateDB& request, FileVariant variant, const uint8_t* after) {
  const std::string_view directory = TextOrEmpty(request.dataPath);
  const auto pathOf = [&](DBFileKind kind) { return MakeDBFileName(directory, request.databaseID, kind, variant); };
  if (variant == FileVariant::kLive) RemoveDBFiles(request.databaseID, directory);

  // All four files get this one header, so they start with the same version and stamps.
  const FileHeader header = NewFileHeader(kNewFileVersion, after);
  // A writer that held the record index deleted above holds the new one, which other processes' writers wait for.
  const std::string recordIndex = pathOf(DBFileKind::kRecordIndex);
  // The chain stops at the first failure. StoreFirstDefinitions opens the store, so it comes after
  // the record index and the data file have been made.
  return CreateRecordIndex(recordIndex, header) && Z_CarryProcessLock(recordIndex.c_str(), recordIndex.c_str()) &&
         CreateDataFile(pathOf(DBFileKind::kData), header) && StoreFirstDefinitions(request, variant) &&
         CreateHeadedFile(pathOf(DBFileKind::kText), header) && CreateHeadedFile(pathOf(DBFileKind::kBit), header);
}

[[nodiscard]] bool BuildColumnTable(ZKS_DBStore& store, bool keepRemovedSlots, const ColumnChanges& changes) {
  // Removal comes before addition, so a request can remove a column and add another under the same
  // identifier: the old slot already has identifier 0 when AppendAdded looks.
  Definitions definitions = RemainingDefinitions(store.data.columns, keepRemovedSlots, changes.removed);
  if (!ApplyChanges(store.databaseID, changes.changed, definitions) || !AppendAdded(changes.added, definitions)) {
    return false;
  }
  // The new table is completed apart from the store's, so a refused definition leaves the present
  // columns as they were.
  ColumnTable table(definitions.size());
  for (size_t slot = 0; slot < table.size(); ++slot) {
    if (!MakeColumnEntry(definitions[slot], table[slot])) return false;
  }
  if (!SetColumnTable(store.data, std::move(table))) return false;

  if (!(store.index.header.flags & kIndexHasImages)) return true;
  ChangeRecordIndexFlags(store.index, kIndexImagesStale);
  return ForgetDroppedImageColumns(store, changes.removed);
}

[[nodiscard]] bool AlterDBColumns(const ZKS_AlterDB& request, std::string_view directory,
                                  const IndexKeyCounter& countKeys, uint32_t* highestID) {
  const ColumnChanges changes = ColumnChangesOf(request);
  if (!CheckRedefinedIndexes(request.databaseID, changes.changed, countKeys)) return false;

  // Adding or removing columns is allowed with records present; a new type, width or multi-value
  // setting, path or format string is not. A request that only redefines indexes ends below
  // without opening the store, and `highestID` stays unset.
  const bool formChanges = std::ranges::any_of(changes.changed, ChangesStoredForm);
  const bool tableChanges = formChanges || !changes.added.empty() || !changes.removed.empty();
  const bool mustBeEmpty = formChanges || request.pathChanges || request.formatChanges;
  if (!tableChanges && !mustBeEmpty) return true;

  const DBStorePtr store = OpenDBStore(request.databaseID, directory, false);
  if (!store) return false;
  // Set before the check for records, so the caller gets it even when the request is then refused.
  if (highestID) *highestID = store->index.highestID;
  const bool hasRecords = store->index.highestID > 0;
  if (hasRecords && mustBeEmpty) return Fail(kErrDatabaseNotEmpty);

  return ChangeAndFlush(*store, [&] {
    if (tableChanges && !BuildColumnTable(*store, hasRecords, changes)) return false;
    return !request.formatChanges || SetFormatString(store->data, TextOrEmpty(request.formatString));
  });
}

}  // namespace qmv
