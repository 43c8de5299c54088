// The column table: what a database's columns are, in the order in which record images hold them.
//
// It is the payload of one chunk, 16 bytes a column. The list of image columns has the same form.
//
//    0  u32  column identifier; 0 in the slot of a removed column
//    4  9    type name, padded with NULs
//   13  u8   a NUMBER column's number code
//   14  u8   width of a DATE, NUMBER or CHAR value
//   15  u8   multi-value flag
#pragma once

#include <qmvkernel/maintenance.h>

#include <span>
#include <string_view>
#include <vector>

#include "foundation/column_type.h"
#include "kit/ascii.h"
#include "storage/chunk_file.h"

namespace qmv {

struct ZKS_ColumnEntry {
  uint32_t columnID = 0;
  char typeName[9] = {};
  uint8_t numberCode = 0;
  uint8_t width = 0;
  uint8_t multiValue = 0;
  ColumnType type = ColumnType::kChar;  // What `typeName` says.

  bool operator==(const ZKS_ColumnEntry&) const = default;
};

using ColumnTable = std::vector<ZKS_ColumnEntry>;

// Null when the table has no such column, and for identifier 0.
[[nodiscard]] const ZKS_ColumnEntry* FindColumnEntry(std::span<const ZKS_ColumnEntry> table, uint32_t columnID);

// A definition's entry; refuses an unknown type name or number code.
[[nodiscard]] bool MakeColumnEntry(const ZKS_CreateDBColumn& definition, ZKS_ColumnEntry& entry);
// The way back, to a definition without an index.
ZKS_CreateDBColumn DefinitionOfEntry(const ZKS_ColumnEntry& entry);

// `position` and `count` come from the file's header. When they disagree with the chunk, or an entry is none that
// MakeColumnEntry could have made, the error is `damageCode`.
[[nodiscard]] bool ReadColumnTable(ZKS_ChunkFile& chunks, uint64_t position, uint64_t count, int32_t damageCode,
                                   ColumnTable& table);
// Replaces the chunk at `position`. An empty table gets none.
[[nodiscard]] bool StoreColumnTable(ZKS_ChunkFile& chunks, std::span<const ZKS_ColumnEntry> table, uint64_t& position);

}  // namespace qmv
