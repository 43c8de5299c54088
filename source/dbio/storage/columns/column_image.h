// Column images. One is a field for each image column, in the order of their list:
//
//   BIT, DOCUMENT as kImageValue      u8 1 when the record has a value, else 0
//   kImageWeight                      f32 weight, all ones when the record has no value
//   PHRASE as kImageWeightAndValue    the weight, then the column's section
//   all others                        the column's section, as in the record's image (record/image_layout.h)
#pragma once

#include <optional>
#include <span>

#include "storage/columns/column_image_file.h"
#include "storage/record/image_layout.h"
#include "storage/record/record_set.h"
#include "storage/record/value_printing.h"

namespace qmv {

// What a record has in one column: its section, or its f32 weight.
struct ZKS_ImagePiece {
  uint32_t columnID = 0;
  ByteSpan bytes;
};

// Replaces the image at `position` (0: none), which must have been flushed. The pieces are either all sections that
// the record has, and the old weights are kept; or new weights, and all else is. An image that comes out the same is
// not written; one of new weights that does not grow stays in its place; any other moves, with `position`.
[[nodiscard]] bool BuildColumnImage(ZKS_ColumnImageFile& images, std::span<const ZKS_ImagePiece> pieces,
                                    uint64_t& position, bool piecesAreWeights);
// Stores the image in `target` without the fields of former image columns, and updates `position`.
[[nodiscard]] bool CopyColumnImage(ZKS_ColumnImageFile& source, uint64_t& position, ZKS_ColumnImageFile& target);
[[nodiscard]] bool FreeColumnImage(ZKS_ColumnImageFile& images, uint64_t position);

struct ImageField {
  const ZKS_ColumnEntry* column = nullptr;  // In the list of image columns.
  ByteSpan bytes;                           // All of the field.
  ByteSpan weight;                          // Empty when the field has none, or the dummy.
  bool present = false;                     // What its presence byte says.
  ImageSection section;                     // Empty when it has none.
};

[[nodiscard]] inline bool ImageHasWeight(const ZKS_ColumnEntry& column) {
  return IsTextType(column.type) && column.numberCode != kImageValue;
}

[[nodiscard]] inline bool ImageHasSection(const ZKS_ColumnEntry& column) {
  return column.type == ColumnType::kPhrase ? column.numberCode != kImageWeight : !HoldsDocuments(column);
}

// Takes an image apart. It ends with the list, with the image, or before a field that would overrun it.
class ImageFieldWalker {
 public:
  ImageFieldWalker(std::span<const ZKS_ColumnEntry> columns, ByteSpan image) : columns_(columns), reader_(image) {}

  [[nodiscard]] std::optional<ImageField> Next();

 private:
  std::span<const ZKS_ColumnEntry> columns_;
  ByteReader reader_;
};

// The record's fields of the selected columns (a range set; empty for all) as a set, without identifier and weight.
// `valuesOnly` leaves out weights and presence bytes. Null on failure.
[[nodiscard]] RecordSetPtr ReadColumnImage(ZKS_DBStore& store, uint64_t position, std::span<const uint32_t> selected,
                                           const ValueStyle& style, bool valuesOnly);

}  // namespace qmv
