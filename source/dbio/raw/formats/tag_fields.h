// The NAME=value fields on the tag lines of tagged text. Commas, semicolons and blanks part them.
#pragma once

#include <qmvkernel/raw_records.h>

#include <optional>
#include <string_view>

namespace qmv {

// Reads the text between a column tag's brackets: returns the name, and notes FMT and STG as the descriptor's pending
// format and storage.
[[nodiscard]] std::optional<std::string_view> ParseColumnTagAttrs(ZKS_RAWDesc& raw, std::string_view tag);

// Reads what follows a record separator into the head of the record being read.
[[nodiscard]] bool ParseRecordHeader(ZKS_RAWDesc& raw, std::string_view header);
// Reports a bad header, without showing its password.
bool FailRecordHeader(std::string_view header);

}  // namespace qmv
