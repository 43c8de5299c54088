// Turning stored DATE, NUMBER, CHAR and PHRASE values into entries of a record set.
#pragma once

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

// Adds the column's entry to the set, unless the section has no value.
bool DeliverSection(ZKS_DBStore& store, const ZKS_ColumnEntry& column, const ImageSection& section,
                    const ValueStyle& style, ZKS_DATARecord& set);

}  // namespace qmv
