// Raw column values: their owners, how they are made, and their conversion to the database's character set.
#pragma once

#include <qmvkernel/raw_records.h>

#include <string_view>

#include "kit/owned.h"

namespace qmv {

// Each owns a whole chain.
using RawValuePtr = std::unique_ptr<ZKS_RawColumnData, Closer<ZKF_FreeRawColumnData>>;
using DBColumnPtr = std::unique_ptr<ZKS_DBColumn, Closer<ZKF_FreeRawDBColumnData>>;

// Room for `size` bytes and a NUL; the length is left 0.
[[nodiscard]] RawValuePtr AllocRawValue(size_t size);
// A text value; its length counts the NUL.
[[nodiscard]] RawValuePtr MakeRawText(std::string_view name, std::string_view text);

// The value's bytes, without the last when that is a NUL.
inline std::string_view RawValueText(const ZKS_RawColumnData& value) {
  const std::string_view bytes(value.data, value.length);
  return bytes.ends_with('\0') ? bytes.substr(0, bytes.size() - 1) : bytes;
}

// Whether the value names a document: its first character that is not blank is '@'.
[[nodiscard]] bool IsDocumentReference(const ZKS_RawColumnData& value);
// No format, or "TEXT"; and those together with "HTML" and "XML".
[[nodiscard]] bool IsPlainTextFormat(std::string_view formatName);
[[nodiscard]] bool IsTextKindFormat(std::string_view formatName);

[[nodiscard]] inline bool CharsetsDiffer(uint32_t one, uint32_t other) {
  return one != 0 && other != 0 && one != other;
}

// The room that is set aside for `size` bytes in any other character set.
constexpr size_t ConvertedRoom(size_t size) { return 5 * size; }
// Converts a name in its field, if the sets differ.
[[nodiscard]] bool ConvertRawName(char (&name)[kRawNameSize], uint32_t from, uint32_t to);

// One value in the database's character set. HTML and XML declare their own, and stay as they are.
[[nodiscard]] RawValuePtr ConvertRawColumnCharset(const ZKS_RAWDesc& raw, RawValuePtr value);

// The value that the host gives a column which the input leaves empty; the host is asked once. `position` is that of
// the column's control, if it has one, and `charset` that of the name.
[[nodiscard]] RawValuePtr BuildRawColumnValue(ZKS_RAWDesc& raw, uint32_t columnId, uint32_t position, uint32_t charset);

}  // namespace qmv
