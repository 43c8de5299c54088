// Catalogs. A slot is a size byte and room for one value; slots never written are zeros.

#include <zunkit/catalog.h>
#include <zunkit/memory.h>

#include <algorithm>
#include <cstring>

#include "kit/failure.h"

namespace {

// Keeps small values by ID in one growing array of equal slots. Opening fixes the slot size and
// the lowest ID, a write grows the array as far as its ID needs, and a read hands out a pointer
// into it, so that pointer is good only until a later write grows the array or the catalog is
// closed.
size_t SlotSize(const S_Catalog& catalog) { return size_t{1} + catalog.valueSize; }

size_t SlotOffset(const S_Catalog& catalog, uint32_t id) { return (id - catalog.firstID) * SlotSize(catalog); }

[[nodiscard]] bool MakeRoom(S_Catalog& catalog, size_t size) {
  const size_t oldCapacity = catalog.capacity;
  if (size <= oldCapacity) return true;
  void* slots = Z_MemKiloalloc(catalog.slots, std::max(size, 2 * oldCapacity), &catalog.capacity);
  if (!slots) return false;
  catalog.slots = static_cast<uint8_t*>(slots);
  // A slot's size byte must read 0 until it is written, so the added room is cleared.
  std::memset(catalog.slots + oldCapacity, 0, catalog.capacity - oldCapacity);
  return true;
}

}  // namespace

Z_NODISCARD int Z_CatalogOpen(S_Catalog* catalog, uint32_t valueSize, uint32_t firstID) {
  // This frees the old slots, so the struct must be zeroed or hold a catalog before its first
  // opening.
  Z_CatalogClose(catalog);
  if (valueSize == 0 || valueSize > UINT8_MAX) return qmv::FailWithMark(kErrAccessCheck, valueSize);
  *catalog = {.valueSize = valueSize, .firstID = firstID};
  return 1;
}

Z_NODISCARD int Z_CatalogWrite(S_Catalog* catalog, uint32_t id, const void* value, uint32_t size) {
  if (catalog->valueSize == 0 || id < catalog->firstID || size > catalog->valueSize) {
    return qmv::FailWithMark(kErrAccessCheck, id);
  }
  const size_t offset = SlotOffset(*catalog, id);
  if (!MakeRoom(*catalog, offset + SlotSize(*catalog))) return 0;
  catalog->slots[offset] = static_cast<uint8_t>(size);
  std::copy_n(static_cast<const uint8_t*>(value), size, catalog->slots + offset + 1);
  return 1;
}

Z_NODISCARD int32_t Z_CatalogRead(const S_Catalog* catalog, uint32_t id, const void** value) {
  *value = nullptr;
  const size_t offset = SlotOffset(*catalog, id);
  // An ID below the first makes the offset wrap, but is turned away before the offset is used.
  if (id < catalog->firstID || offset + SlotSize(*catalog) > catalog->capacity) return 0;
  *value = catalog->slots + offset + 1;
  return catalog->slots[offset];
}

void Z_CatalogClose(S_Catalog* catalog) {
  Z_MemFree(catalog->slots);
  *catalog = {};
}
