/*
 * Builds column values and keeps them in a record's singly linked list, whose newest column lies
 * in front. Ownership passes from a ColumnValuePtr to the list on linking, and unlinking frees the
 * value. Only the head of the list is examined for a column's earlier values, so all values of one
 * column must be added before the next column's.
 */
#include "load/values/column_value.h"

#include "kit/files.h"

namespace qmv {
namespace {

void Link(ZKS_ColumnValue*& place, ColumnValuePtr value) {
  value->next = place;
  place = value.release();
}

// `place` moves on to the next value before the old one is freed, so the list never points at
// freed memory.
void Unlink(ZKS_ColumnValue*& place) { FreeColumnValue(std::exchange(place, place->next)); }

[[nodiscard]] bool BelongsTo(const ZKS_ColumnValue* value, const ZKS_ColumnEntry& column) {
  return value && value->columnID == column.columnID;
}

[[nodiscard]] ColumnValuePtr MakeValue(std::string_view bytes, size_t length) {
  // The value, its bytes and the closing NUL share one block, so a single free releases them all.
  void* memory = Z_MemAlloc(sizeof(ZKS_ColumnValue) + bytes.size() + 1, 0);
  if (!memory) return nullptr;
  ColumnValuePtr value(new (memory) ZKS_ColumnValue{.length = static_cast<uint32_t>(length)});
  value->data = reinterpret_cast<char*>(value.get() + 1);
  value->data[bytes.copy(value->data, bytes.size())] = '\0';
  return value;
}

// Where the record takes one more value of the column, after dropping any that it replaces; null when it takes none.
[[nodiscard]] ZKS_ColumnValue** MakeRoomFor(RecordDraft& record, const ZKS_ColumnEntry& column, ValueOrder order) {
  ZKS_ColumnValue** place = &record.head.values;
  if (!BelongsTo(*place, column)) return place;
  if (order == ValueOrder::kBehind) {
    // Null makes the caller drop the new value, and the first one stays.
    if (!column.multiValue) return nullptr;
    while (BelongsTo(*place, column)) place = &(*place)->next;
  } else if (!column.multiValue) {
    Unlink(*place);
  } else if (column.type == ColumnType::kDocument && BelongsTo((*place)->next, column)) {
    // The second value goes before a third arrives in front: with B, A in the list, adding C drops
    // A and leaves C, B.
    Unlink((*place)->next);
  }
  return place;
}

}  // namespace

void FreeColumnValue(ZKS_ColumnValue* value) {
  if (value->isFile && (value->flags & kValueOwnsFile)) DeleteFileQuietly(value->data);
  Z_MemFree(value);
}

[[nodiscard]] ColumnValuePtr MakeColumnValue(std::string_view bytes) { return MakeValue(bytes, bytes.size()); }

[[nodiscard]] ColumnValuePtr MakeFileValue(std::string_view path) {
  // Unlike plain bytes, a path counts its NUL: "a.txt" has length 6.
  ColumnValuePtr value = MakeValue(path, path.size() + 1);
  if (value) value->isFile = 1;
  return value;
}

RecordDraft::~RecordDraft() {
  while (head.values) Unlink(head.values);
}

void AdoptColumnValues(RecordDraft& record, RecordDraft& column) {
  ZKS_ColumnValue** end = &column.head.values;
  while (*end) end = &(*end)->next;
  *end = record.head.values;
  // The column's list is emptied, or its destructor would free values that the record now owns.
  record.head.values = std::exchange(column.head.values, nullptr);
}

void AddKeyColumnValue(RecordDraft& record, ColumnValuePtr value) {
  if (value->length > 0) Link(record.head.values, std::move(value));
}

[[nodiscard]] bool AddPlaceholder(RecordDraft& record, uint32_t columnID) {
  ColumnValuePtr value = MakeColumnValue("");
  if (!value) return false;
  value->columnID = columnID;
  value->storageKind = kStoredAsNull;
  // Linked directly, because AddDocumentColumnValue would drop a value of length 0.
  Link(record.head.values, std::move(value));
  return true;
}

void AddDocumentColumnValue(RecordDraft& record, ColumnValuePtr value, const ZKS_ColumnEntry& column,
                            ValueOrder order) {
  const bool hasValue = BelongsTo(record.head.values, column);
  if (!value || value->length == 0) return;
  // A null BIT value neither replaces nor joins one that is already there.
  if (hasValue && column.type == ColumnType::kBit && value->storageKind == kStoredAsNull) return;

  value->columnID = column.columnID;
  // The count must be set before the next line turns the index-only kind into an ordinary null,
  // after which the two could not be told apart.
  value->valueCount = value->storageKind == kKindIndexOnly ? 0 : 1;
  if (value->storageKind == kKindIndexOnly) value->storageKind = kStoredAsNull;
  ZKS_ColumnValue** place = MakeRoomFor(record, column, order);
  if (place) Link(*place, std::move(value));
}

}  // namespace qmv
