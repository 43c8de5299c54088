#include "storage/record/record_set.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
// sees, so that the set can take the next record that fits in its place.
constexpr size_t kRoomFieldSize = alignof(std::max_align_t);
static_assert(sizeof(size_t) <= kRoomFieldSize);

uint8_t* AllocationOf(ZKS_DATARecord* set) { return reinterpret_cast<uint8_t*>(set) - kRoomFieldSize; }

size_t RoomOf(ZKS_DATARecord* set) {
  size_t room = 0;
  std::memcpy(&room, AllocationOf(set), sizeof room);
  return room;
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
    FreeEntryValue(entry);
    FreeFurtherValues(entry);
  }
}

}  // namespace

ZKS_DATARecord* AllocDataRecordSet(void* owner, size_t capacity) {
  const size_t room = RoomFor(capacity);
  auto* allocation = static_cast<uint8_t*>(Z_MemAlloc(kRoomFieldSize + SetSize(room), 1));
  if (!allocation) return nullptr;
  std::memcpy(allocation, &room, sizeof room);
  auto* set = reinterpret_cast<ZKS_DATARecord*>(allocation + kRoomFieldSize);
  StartSet(set, owner);
  return set;
}

// Entries beyond the new capacity stay as they were, unread until a renewal that needs them zeroes them: a set once
// made large for many host values costs each later read no more than that read needs.
RecordSetPtr RenewDataRecordSet(RecordSetPtr set, void* owner, size_t capacity) {
  const size_t room = RoomFor(capacity);
  if (!set || RoomOf(set.get()) < room) {
    set.reset();
    return RecordSetPtr(AllocDataRecordSet(owner, capacity));
  }
  FreeEntries(*set);
  std::memset(static_cast<void*>(set.get()), 0, SetSize(room));
  StartSet(set.get(), owner);
  return set;
}

void FreeDataRecordSet(ZKS_DATARecord* set) {
  if (!set) return;
  FreeEntries(*set);
  Z_MemFree(AllocationOf(set));
}

const ZKS_DATAColumn* FindSetEntry(const ZKS_DATARecord& set, uint32_t columnID) {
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

std::span<uint8_t> MakeEntryRoom(ZKS_DATAColumn& entry, size_t length) {
  auto* room = static_cast<char*>(Z_MemAlloc(length + 1, 0));
  if (!room) return {};
  room[length] = '\0';
  Z_MemFree(entry.value);
  entry.value = room;
  entry.length = static_cast<uint32_t>(length);
  return {reinterpret_cast<uint8_t*>(room), length};
}

bool SetEntryValue(ZKS_DATAColumn& entry, ByteSpan bytes) {
  const std::span<uint8_t> room = MakeEntryRoom(entry, bytes.size());
  if (!room.data()) return false;
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  return true;
}

bool SetEntryText(ZKS_DATAColumn& entry, std::string_view text) {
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

ZKS_DATAValue* MoveToFurtherValue(ZKS_DATAColumn& entry, uint32_t number) {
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
