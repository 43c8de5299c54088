/*
 * Turns column tables into chunks and back, and converts between entries and the definitions that
 * columns are created from. StoreColumnTable and ReadColumnTable share one layout of 16 bytes an
 * entry; the caller keeps the count and passes it to the reader. Entries from a definition and
 * from a file both get their type through SetType, which refuses unknown names.
 */
#include "storage/data/column_table.h"

#include <algorithm>

#include "foundation/errors.h"

namespace qmv {
namespace {

// Identifier 4, type name 9, then number code, width and multi-value flag with 1 each.
constexpr size_t kEntrySize = 16;
constexpr uint8_t kDefaultCharWidth = 255;

constexpr std::string_view kTypeNames[] = {"DATE", "NUMBER", "CHAR", "PHRASE", "DOCUMENT", "BIT"};

// Here the whole name must be right, in any case.
[[nodiscard]] bool SetType(ZKS_ColumnEntry& entry, std::string_view name) {
  const auto known = std::ranges::find_if(kTypeNames, [&](auto candidate) { return EqualsNoCase(name, candidate); });
  if (known == std::end(kTypeNames)) return false;
  // The known spelling is stored, so phrase becomes PHRASE.
  SetFieldText(entry.typeName, *known);
  entry.type = ColumnTypeOf(*known);
  return true;
}

// Readers of values rely on a width that covers what they decode.
[[nodiscard]] bool IsWidthPossible(const ZKS_ColumnEntry& entry) {
  if (entry.type == ColumnType::kDate) return entry.width == kPackedDateSize;
  if (entry.type != ColumnType::kNumber) return true;
  // A code for which NumberCodeWidth gives 0 is refused; a width beyond what is needed passes.
  const uint8_t needed = NumberCodeWidth(entry.numberCode);
  return needed != 0 && entry.width >= needed;
}

[[nodiscard]] bool DecodeEntry(ByteReader& reader, ZKS_ColumnEntry& entry) {
  entry.columnID = reader.Read<uint32_t>();
  const std::string_view typeName = FieldText(AsText(reader.Take(sizeof entry.typeName)));
  entry.numberCode = reader.Read<uint8_t>();
  entry.width = reader.Read<uint8_t>();
  entry.multiValue = reader.Read<uint8_t>();
  return SetType(entry, typeName) && IsWidthPossible(entry);
}

}  // namespace

[[nodiscard]] const ZKS_ColumnEntry* FindColumnEntry(std::span<const ZKS_ColumnEntry> table, uint32_t columnID) {
  const auto found = std::ranges::find(table, columnID, &ZKS_ColumnEntry::columnID);
  return columnID == 0 || found == table.end() ? nullptr : &*found;
}

[[nodiscard]] bool MakeColumnEntry(const ZKS_CreateDBColumn& definition, ZKS_ColumnEntry& entry) {
  const std::string_view name = FieldText(definition.typeName);
  entry = {.columnID = definition.columnID, .multiValue = definition.multiValue != 0};
  if (!SetType(entry, name)) return Fail(kErrColumnType, std::string(name));

  switch (entry.type) {
    case ColumnType::kDate: entry.width = kPackedDateSize; break;
    case ColumnType::kNumber:
      // For NUMBER the definition's width is a number code, from which the real width follows.
      entry.numberCode = definition.width;
      entry.width = NumberCodeWidth(entry.numberCode);
      if (entry.width == 0) return Fail(kErrNumberCode, std::to_string(entry.numberCode));
      break;
    case ColumnType::kChar: entry.width = definition.width != 0 ? definition.width : kDefaultCharWidth; break;
    case ColumnType::kPhrase:
    // The definition has no say here: DOCUMENT is always multi-valued, PHRASE never.
    case ColumnType::kDocument: entry.multiValue = entry.type == ColumnType::kDocument; break;
    default: break;
  }
  return true;
}

ZKS_CreateDBColumn DefinitionOfEntry(const ZKS_ColumnEntry& entry) {
  ZKS_CreateDBColumn definition{};
  definition.columnID = entry.columnID;
  SetFieldText(definition.typeName, FieldText(entry.typeName));
  // A NUMBER column's code goes back into the width, where MakeColumnEntry looks for it.
  definition.width = entry.type == ColumnType::kNumber ? entry.numberCode : entry.width;
  definition.multiValue = entry.multiValue;
  definition.noIndex = 1;
  return definition;
}

[[nodiscard]] bool ReadColumnTable(ZKS_ChunkFile& chunks, uint64_t position, uint64_t count, int32_t damageCode,
                                   ColumnTable& table) {
  table.clear();
  // Both zero is an empty table; one zero without the other is damage.
  if ((position == 0) != (count == 0)) return FailOnFile(damageCode, chunks.file);
  if (position == 0) return true;

  ByteSpan bytes;
  if (!ReadChunkWorkBuffer(chunks, position, bytes)) return false;
  // By the division alone 40 bytes would pass for 2 entries, so the remainder is tested too. The
  // count is checked before the resize, so that a damaged one cannot ask for more entries than the
  // chunk has.
  if (bytes.size() % kEntrySize != 0 || bytes.size() / kEntrySize != count) return FailOnFile(damageCode, chunks.file);
  ByteReader reader(bytes);
  table.resize(count);
  for (ZKS_ColumnEntry& entry : table) {
    if (!DecodeEntry(reader, entry)) return FailOnFile(damageCode, chunks.file);
  }
  return true;
}

[[nodiscard]] bool StoreColumnTable(ZKS_ChunkFile& chunks, std::span<const ZKS_ColumnEntry> table, uint64_t& position) {
  ByteVector bytes;
  bytes.reserve(table.size() * kEntrySize);
  for (const ZKS_ColumnEntry& entry : table) {
    AppendLE<uint32_t>(bytes, entry.columnID);
    AppendBytes(bytes, AsBytes({entry.typeName, sizeof entry.typeName}));
    bytes.insert(bytes.end(), {entry.numberCode, entry.width, entry.multiValue});
  }
  // An empty table leaves no chunk and position 0, which ReadColumnTable accepts with a count of
  // 0.
  return ReplaceChunk(chunks, bytes, position);
}

}  // namespace qmv
