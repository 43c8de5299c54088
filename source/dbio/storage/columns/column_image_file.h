// The column image file (".CEN"): for each record a compact copy of a few chosen columns and their weights
// (column_image.h), so that these can be had without the record.
//
//    0  40   as in every headed file (headed_file.h)
//   40  u64  number of image columns
//   48  u64  position of their list, 0 for none
//
// The list has the form of a column table, except that a PHRASE or DOCUMENT entry has its image mode in the place of
// the number code, and that only DATE, NUMBER and CHAR entries are ever multi-valued. Identifier 0 marks a former
// image column whose bytes still stand in the images.
#pragma once

#include <qmvkernel/foundation.h>

#include <string_view>

#include "foundation/file_names.h"
#include "storage/data/column_table.h"
#include "storage/headed_file.h"

namespace qmv {

struct ZKS_DBStore;

// What the image of a PHRASE or DOCUMENT column holds. The "value" of a DOCUMENT column is a presence byte.
enum ImageMode : uint8_t { kImageWeight = 0, kImageValue = 1, kImageWeightAndValue = 2 };

struct ZKS_ColumnImageFile {
  HeadedFile headed;
  uint64_t listPosition = 0;
  ColumnTable columns;
};

[[nodiscard]] inline bool IsColumnImageFileOpen(const ZKS_ColumnImageFile& images) {
  return images.headed.file != nullptr;
}

// A failure leaves no file.
[[nodiscard]] bool CreateColumnImageFile(std::string_view directory, uint32_t databaseID, FileVariant variant,
                                         const ColumnTable& columns);
// A failure leaves the object closed.
[[nodiscard]] bool OpenColumnImageFile(ZKS_ColumnImageFile& images, std::string_view directory, uint32_t databaseID,
                                       bool readOnly, FileVariant variant = FileVariant::kLive);
[[nodiscard]] bool FlushColumnImageFile(ZKS_ColumnImageFile& images);
// Writes nothing.
void CloseColumnImageFile(ZKS_ColumnImageFile& images);
// Queues a new list for the next flush.
[[nodiscard]] bool SetImageColumns(ZKS_ColumnImageFile& images, ColumnTable columns);

// Opens the store's file unless it is open.
[[nodiscard]] bool NeedColumnImageFile(ZKS_DBStore& store);

// Choosing the image columns

// `weightColumnID` is the database's record-weight column, whose weight the record index keeps.
[[nodiscard]] bool IsImageColumn(const ZKS_ColumnDict& definition, uint32_t weightColumnID);
// For an exclusive store that is being opened: opens the file and refreshes its list when that is due. A database gets
// the file only while it has no records.
[[nodiscard]] bool CheckColumnImages(ZKS_DBStore& store);
// After the column table has changed: takes the identifier from the image columns that it no longer has, and from
// those in the range set `removed`, whose identifier an added column may have taken.
[[nodiscard]] bool ForgetDroppedImageColumns(ZKS_DBStore& store, std::span<const uint32_t> removed);

}  // namespace qmv
