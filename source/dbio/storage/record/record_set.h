// Record sets: the form in which a record reaches the host and the edits.
//
// All sets follow one rule of ownership. The head and its entries are one block; each entry's value is a block of its
// own, as is each further value; a file that a value names is the set's unless its keep-file flag is set. A renewed
// set may keep one block that its values no longer use, for its next value.
#pragma once

#include <qmvkernel/storage.h>

#include <memory>
#include <span>
#include <string_view>

#include "kit/bytes.h"
#include "kit/owned.h"

namespace qmv {

// A zeroed set with room for `capacity` entries, and for one at least. Null without memory.
[[nodiscard]] ZKS_DATARecord* AllocDataRecordSet(void* owner, size_t capacity);
// Frees the set with its values and deletes its temporary files. Null is harmless.
void FreeDataRecordSet(ZKS_DATARecord* set);

using RecordSetPtr = std::unique_ptr<ZKS_DATARecord, Closer<FreeDataRecordSet>>;

// As AllocDataRecordSet, in the place of `set` when that has room enough: its values are freed first, but for one
// block that the set keeps for MakeEntryRoomIn, and it is zeroed as far as `capacity` entries reach. Null without
// memory.
[[nodiscard]] RecordSetPtr RenewDataRecordSet(RecordSetPtr set, void* owner, size_t capacity);

inline std::span<ZKS_DATAColumn> EntriesOf(ZKS_DATARecord& set) { return {set.columns, set.columnCount}; }
inline std::span<const ZKS_DATAColumn> EntriesOf(const ZKS_DATARecord& set) { return {set.columns, set.columnCount}; }

// The bytes of a ZKS_DATAColumn or a ZKS_DATAValue.
template <typename Value>
ByteSpan ValueBytes(const Value& value) {
  return {reinterpret_cast<const uint8_t*>(value.value), value.value ? value.length : 0};
}

// Null when the set has no entry for the column.
[[nodiscard]] const ZKS_DATAColumn* FindSetEntry(const ZKS_DATARecord& set, uint32_t columnID);

// Starts the next entry, as a whole value without bytes. The set must have room for it.
ZKS_DATAColumn& AddSetEntry(ZKS_DATARecord& set, uint32_t columnID, std::string_view typeName);
// Replaces the entry's bytes by room for `length` bytes, for the caller to fill, followed by a NUL that the length does
// not count. Null without memory, and the entry then stays as it is.
[[nodiscard]] std::span<uint8_t> MakeEntryRoom(ZKS_DATAColumn& entry, size_t length);
// The same for an entry of a set that AllocDataRecordSet made, in the value block that the set's renewal kept from its
// record before, where it kept one.
[[nodiscard]] std::span<uint8_t> MakeEntryRoomIn(ZKS_DATARecord& set, ZKS_DATAColumn& entry, size_t length);
// Replaces the entry's bytes by a copy of `bytes`, followed by a NUL that the length does not count.
[[nodiscard]] bool SetEntryValue(ZKS_DATAColumn& entry, ByteSpan bytes);
// Replaces them by a copy of `text` and its NUL, which the length counts.
[[nodiscard]] bool SetEntryText(ZKS_DATAColumn& entry, std::string_view text);
// Frees the entry's bytes, deleting the file that they name when that is the set's.
void FreeEntryValue(ZKS_DATAColumn& entry);

// A further value with the attributes and a copy of the bytes of `entry`, which is left without bytes. Null without
// memory, and the entry then stays as it is.
[[nodiscard]] ZKS_DATAValue* MoveToFurtherValue(ZKS_DATAColumn& entry, uint32_t number);
void FreeFurtherValues(ZKS_DATAColumn& entry);

// Makes the entry name a temporary file of the set's own; as ZKF_RefileDBDataRecord.
[[nodiscard]] bool RefileDataColumn(ZKS_DATAColumn& entry, const char* suffixes, bool takeLink);

}  // namespace qmv
