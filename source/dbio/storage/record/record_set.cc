#include "storage/record/record_set.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "kit/ascii.h"
#include "kit/files.h"

namespace qmv {
namespace {

template <typename Value>
void DeleteTemporaryFileOf(const Value& value) {
  if (value.value && value.isFile && !value.keepFile) DeleteFileQuietly(value.value);
}

void CopyWithNul(ByteSpan bytes, char* out) {
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
}

// Each set's allocation begins with the number of entries that it has room for, kept apart from the head that the host
// sees, so that the set can take the next record that fits in its place; and with a value block that the renewal took
// from the record before, for the next value to take in place of a new block. Any value block will do, whoever made it:
// each is a block of the support library's, which tells how many bytes it has room for. Where it cannot tell, and
// answers 0, no block stays.
struct RoomField {
  size_t room;
  char* spare;
};
constexpr size_t kRoomFieldSize = alignof(std::max_align_t);
static_assert(sizeof(RoomField) <= kRoomFieldSize);

RoomField& RoomFieldOf(ZKS_DATARecord* set) {
  return *std::launder(reinterpret_cast<RoomField*>(reinterpret_cast<uint8_t*>(set) - kRoomFieldSize));
}
uint8_t* AllocationOf(ZKS_DATARecord* set) { return reinterpret_cast<uint8_t*>(&RoomFieldOf(set)); }
size_t RoomOf(ZKS_DATARecord* set) { return RoomFieldOf(set).room; }

constexpr size_t kValueBlockStep = 512;
// A larger block goes with its value, so that one large value does not stay with the set for good.
constexpr size_t kMaxSpareBlock = size_t{16} * 1024;

// The largest block that may stay. A file name is none: the file it names goes with it.
void KeepSpareBlock(ZKS_DATARecord& set) {
  ZKS_DATAColumn* kept = nullptr;
  size_t keptSize = 0;
  for (ZKS_DATAColumn& entry : EntriesOf(set)) {
    const size_t size = entry.value && !entry.isFile ? Z_MemBlockSize(entry.value) : 0;
    if (size > keptSize && size <= kMaxSpareBlock) {
      kept = &entry;
      keptSize = size;
    }
  }
  if (!kept) return;
  char* const value = kept->value;  // A field of the packed entry takes no reference.
  Z_MemFree(std::exchange(RoomFieldOf(&set).spare, value));
  kept->value = nullptr;
  kept->length = 0;
}

// Even a set for no entries has room for one, which reads as no column.
size_t RoomFor(size_t capacity) { return std::max<size_t>(capacity, 1); }

size_t SetSize(size_t room) { return sizeof(ZKS_DATARecord) + room * sizeof(ZKS_DATAColumn); }

void StartSet(ZKS_DATARecord* set, void* owner) {
  set->columns = reinterpret_cast<ZKS_DATAColumn*>(set + 1);
  set->owner = owner;
}

void FreeEntries(ZKS_DATARecord& set) {
  for (ZKS_DATAColumn& entry : EntriesOf(set)) {
    if (entry.value) FreeEntryValue(entry);
    if (entry.further) FreeFurtherValues(entry);
  }
}

}  // namespace

[[nodiscard]] ZKS_DATARecord* AllocDataRecordSet(void* owner, size_t capacity) {
  const size_t room = RoomFor(capacity);
  auto* allocation = static_cast<uint8_t*>(Z_MemAlloc(kRoomFieldSize + SetSize(room), 1));
  if (!allocation) return nullptr;
  new (allocation) RoomField{room, nullptr};
  auto* set = reinterpret_cast<ZKS_DATARecord*>(allocation + kRoomFieldSize);
  StartSet(set, owner);
  return set;
}

// Entries beyond the new capacity stay as they were, unread until a renewal that needs them zeroes them: a set once
// made large for many host values costs each later read no more than that read needs.
[[nodiscard]] RecordSetPtr RenewDataRecordSet(RecordSetPtr set, void* owner, size_t capacity) {
  const size_t room = RoomFor(capacity);
  if (!set || RoomOf(set.get()) < room) {
    set.reset();
    return RecordSetPtr(AllocDataRecordSet(owner, capacity));
  }
  KeepSpareBlock(*set);
  FreeEntries(*set);
  std::memset(static_cast<void*>(set.get()), 0, SetSize(room));
  StartSet(set.get(), owner);
  return set;
}

void FreeDataRecordSet(ZKS_DATARecord* set) {
  if (!set) return;
  FreeEntries(*set);
  Z_MemFree(RoomFieldOf(set).spare);
  Z_MemFree(AllocationOf(set));
}

[[nodiscard]] const ZKS_DATAColumn* FindSetEntry(const ZKS_DATARecord& set, uint32_t columnID) {
  for (const ZKS_DATAColumn& entry : EntriesOf(set)) {
    if (entry.columnID == columnID) return &entry;
  }
  return nullptr;
}

ZKS_DATAColumn& AddSetEntry(ZKS_DATARecord& set, uint32_t columnID, std::string_view typeName) {
  ZKS_DATAColumn& entry = set.columns[set.columnCount++];
  entry.columnID = columnID;
  SetFieldText(entry.typeName, typeName);
  entry.isWhole = 1;
  return entry;
}

[[nodiscard]] std::span<uint8_t> MakeEntryRoom(ZKS_DATAColumn& entry, size_t length) {
  auto* room = static_cast<char*>(Z_MemAlloc(length + 1, 0));
  if (!room) return {};
  room[length] = '\0';
  Z_MemFree(entry.value);
  entry.value = room;
  entry.length = static_cast<uint32_t>(length);
  return {reinterpret_cast<uint8_t*>(room), length};
}

[[nodiscard]] std::span<uint8_t> MakeEntryRoomIn(ZKS_DATARecord& set, ZKS_DATAColumn& entry, size_t length) {
  RoomField& field = RoomFieldOf(&set);
  if (Z_MemBlockSize(field.spare) <= length) {
    Z_MemFree(std::exchange(field.spare, nullptr));
    // Rounded up, the block has room for most of the values that the set's later records bring.
    const size_t size = (length + kValueBlockStep) / kValueBlockStep * kValueBlockStep;
    field.spare = static_cast<char*>(Z_MemAlloc(size, 0));
    if (!field.spare) return {};
  }
  char* room = std::exchange(field.spare, nullptr);
  room[length] = '\0';
  if (entry.value) Z_MemFree(entry.value);
  entry.value = room;
  entry.length = static_cast<uint32_t>(length);
  return {reinterpret_cast<uint8_t*>(room), length};
}

[[nodiscard]] bool SetEntryValue(ZKS_DATAColumn& entry, ByteSpan bytes) {
  const std::span<uint8_t> room = MakeEntryRoom(entry, bytes.size());
  if (!room.data()) return false;
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  return true;
}

[[nodiscard]] bool SetEntryText(ZKS_DATAColumn& entry, std::string_view text) {
  if (!SetEntryValue(entry, AsBytes(text))) return false;
  ++entry.length;
  return true;
}

void FreeEntryValue(ZKS_DATAColumn& entry) {
  DeleteTemporaryFileOf(entry);
  Z_MemFree(entry.value);
  entry.value = nullptr;
  entry.length = 0;
}

[[nodiscard]] ZKS_DATAValue* MoveToFurtherValue(ZKS_DATAColumn& entry, uint32_t number) {
  const ByteSpan bytes = ValueBytes(entry);
  auto* further = static_cast<ZKS_DATAValue*>(Z_MemAlloc(sizeof(ZKS_DATAValue) + bytes.size() + 1, 0));
  if (!further) return nullptr;
  char* copy = reinterpret_cast<char*>(further + 1);
  CopyWithNul(bytes, copy);
  *further = {.number = number,
              .formatID = entry.formatID,
              .storageKind = entry.storageKind,
              .isNull = entry.isNull,
              .isLink = entry.isLink,
              .isFile = entry.isFile,
              .keepFile = entry.keepFile,
              .length = static_cast<uint32_t>(bytes.size()),
              .value = entry.value ? copy : nullptr,
              .next = nullptr};
  entry.isNull = entry.isLink = entry.isFile = entry.keepFile = 0;
  FreeEntryValue(entry);
  return further;
}

void FreeFurtherValues(ZKS_DATAColumn& entry) {
  while (ZKS_DATAValue* further = entry.further) {
    entry.further = further->next;
    DeleteTemporaryFileOf(*further);
    Z_MemFree(further);
  }
}

}  // namespace qmv
