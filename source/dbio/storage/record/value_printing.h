// Turning stored DATE, NUMBER, CHAR and PHRASE values into entries of a record set.
#pragma once

#include <zunkit/range.h>

#include <span>
#include <string_view>

#include "storage/record/image_layout.h"

namespace qmv {

struct ZKS_DBStore;

struct ColumnPrintFormat {
  uint32_t columnID = 0;
  uint32_t format = 0;
};

struct ValueStyle {
  bool raw = true;  // Values stay in their stored form, and the separator and the formats do not count.
  uint16_t textFormatID = 0;
  std::string_view separator;  // Between the values of a column; when empty a NUL is.
  std::span<const ColumnPrintFormat> formats;
};

// `selected` is a range set, or empty for all. The slot of a removed column is never selected.
[[nodiscard]] inline bool IsColumnSelected(std::span<const uint32_t> selected, uint32_t columnID) {
  return columnID != 0 &&
         (selected.empty() || Z_CheckRangeNo(selected.data(), static_cast<uint32_t>(selected.size()), columnID));
}

// Adds the column's entry to the set, unless the section has no value.
[[nodiscard]] bool DeliverSection(ZKS_DBStore& store, const ZKS_ColumnEntry& column, const ImageSection& section,
                                  const ValueStyle& style, ZKS_DATARecord& set);

}  // namespace qmv
