// Which columns have images: following the host's definitions as far as the images that exist allow.

#include <zunkit/range.h>

#include "storage/columns/column_image_file.h"
#include "storage/store.h"

namespace qmv {
namespace {

[[nodiscard]] bool KeepsWeight(const ZKS_ColumnDict& definition, uint32_t weightColumnID) {
  return definition.weighted && definition.columnId != weightColumnID && IsTextType(ColumnTypeOf(definition));
}

ZKS_ColumnEntry ChooseImageEntry(ZKS_ColumnEntry entry, const ZKS_ColumnDict& definition, uint32_t weightColumnID) {
  const bool weighted = KeepsWeight(definition, weightColumnID);
  switch (entry.type) {
    case ColumnType::kPhrase:
      // An unweighted PHRASE column is listed only because imageColumn is set. So weighted and
      // chosen gives both, weighted alone the weight, and chosen alone the value.
      entry.numberCode = !weighted ? kImageValue : definition.imageColumn ? kImageWeightAndValue : kImageWeight;
      break;
    // A weight also tells that there is a document, so a weighted column needs no presence byte.
    // One weight or one byte stands for the whole column, so the entry is not multi-valued.
    case ColumnType::kDocument: entry.numberCode = weighted ? kImageWeight : kImageValue; [[fallthrough]];
    case ColumnType::kBit: entry.multiValue = 0; break;
    default: break;
  }
  return entry;
}

// The list that a database without records would get, in the order of its table.
[[nodiscard]] bool ListWantedColumns(const ZKS_DBStore& store, ColumnTable& wanted) {
  ZKS_DatabaseDict database{};
  if (!ZKF_GetDatabaseDict(store.databaseID, nullptr, nullptr, &database)) return false;
  for (const ZKS_ColumnEntry& column : store.data.columns) {
    if (column.columnID == 0) continue;
    ZKS_ColumnDict definition{};
    // One definition that cannot be had fails the whole list. Were the column skipped instead,
    // RefreshedList would take its identifier away.
    if (!ZKF_GetColumnDict(store.databaseID, column.columnID, nullptr, 0, &definition, nullptr)) return false;
    if (IsImageColumn(definition, database.weightColumn)) {
      wanted.push_back(ChooseImageEntry(column, definition, database.weightColumn));
    }
  }
  return true;
}

// Existing images are taken apart by the list, so with records an entry can only lose its identifier.
ColumnTable RefreshedList(ColumnTable list, const ColumnTable& wanted, bool hasRecords) {
  for (ZKS_ColumnEntry& entry : list) {
    const ZKS_ColumnEntry* now = FindColumnEntry(wanted, entry.columnID);
    if (now && !hasRecords) entry = *now;
    // An entry whose form has changed, say from weight to weight and value, is given up too, as
    // the images still have the old form. Without records the line above has already made the two
    // equal.
    if (!now || entry != *now) entry.columnID = 0;
  }
  // With 5, 7, 9 listed and 5, 9, 11 wanted, this returns 5, 0, 9; without records the result is
  // 5, 9, 11.
  if (hasRecords) return list;
  std::erase_if(list, [](const ZKS_ColumnEntry& entry) { return entry.columnID == 0; });
  for (const ZKS_ColumnEntry& entry : wanted) {
    if (!FindColumnEntry(list, entry.columnID)) list.push_back(entry);
  }
  return list;
}

[[nodiscard]] bool ChangeList(ZKS_ColumnImageFile& images, ColumnTable list) {
  return list == images.columns || SetImageColumns(images, std::move(list));
}

// The list must be in the file before the index tells of it. After a stop in between, the index
// still has its old flags, and the next opening takes the same step again.
[[nodiscard]] bool CommitImageFlags(ZKS_DBStore& store, uint32_t set, uint32_t clear) {
  TokenHold hold;
  if (!HoldForCommit(store.index, hold) || !FlushColumnImageFile(store.images)) return false;
  ChangeRecordIndexFlags(store.index, set, clear);
  return CommitStoreIndex(store);
}

[[nodiscard]] bool StartColumnImages(ZKS_DBStore& store) {
  if (store.data.columns.empty() || store.index.highestID != 0) return true;
  ColumnTable wanted;
  if (!ListWantedColumns(store, wanted)) return false;
  // With nothing wanted, no file is made and the flag stays clear, so the next opening asks again.
  return wanted.empty() || (CreateColumnImageFile(store.directory, store.databaseID, store.variant, wanted) &&
                            NeedColumnImageFile(store) && CommitImageFlags(store, kIndexHasImages, 0));
}

[[nodiscard]] bool RefreshColumnImages(ZKS_DBStore& store) {
  ColumnTable wanted;
  return ListWantedColumns(store, wanted) &&
         ChangeList(store.images, RefreshedList(store.images.columns, wanted, store.index.highestID != 0)) &&
         CommitImageFlags(store, 0, kIndexImagesStale);
}

}  // namespace

[[nodiscard]] bool IsImageColumn(const ZKS_ColumnDict& definition, uint32_t weightColumnID) {
  return definition.imageColumn || KeepsWeight(definition, weightColumnID);
}

[[nodiscard]] bool CheckColumnImages(ZKS_DBStore& store) {
  const uint32_t flags = store.index.header.flags;
  if (!(flags & kIndexHasImages)) return StartColumnImages(store);
  return NeedColumnImageFile(store) && (!(flags & kIndexImagesStale) || RefreshColumnImages(store));
}

[[nodiscard]] bool ForgetDroppedImageColumns(ZKS_DBStore& store, std::span<const uint32_t> removed) {
  if (!NeedColumnImageFile(store)) return false;
  ColumnTable list = store.images.columns;
  for (ZKS_ColumnEntry& entry : list) {
    // When column 7 is dropped and another is added as 7, the table has a 7 again, yet the images
    // hold the old one's bytes; the removed set tells the two apart.
    const bool wasRemoved = Z_CheckRangeNo(removed.data(), static_cast<uint32_t>(removed.size()), entry.columnID);
    if (wasRemoved || !FindColumnEntry(store.data.columns, entry.columnID)) entry.columnID = 0;
  }
  return ChangeList(store.images, std::move(list));
}

}  // namespace qmv
