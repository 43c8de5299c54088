// Catalogs: arrays in memory with one small value for each identifier from a first one. Several threads may read one,
// but a write must be alone.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

// All zeros is a catalog that is not open.
typedef struct S_Catalog {
  uint32_t valueSize;  // 0 while not open
  uint32_t firstID;
  size_t capacity;
  uint8_t* slots;
} S_Catalog;

// Opens it empty, for values of 1 to 255 bytes; what it held before is dropped.
Z_NODISCARD Z_API int Z_CatalogOpen(S_Catalog* catalog, uint32_t valueSize, uint32_t firstID);
// Fails for an identifier below the first and for a value that is too large.
Z_NODISCARD Z_API int Z_CatalogWrite(S_Catalog* catalog, uint32_t id, const void* value, uint32_t size);
// The value's size, 0 for one never written. `*value` is unaligned, and valid until the next write.
Z_NODISCARD Z_API int32_t Z_CatalogRead(const S_Catalog* catalog, uint32_t id, const void** value);
// Harmless when it is not open.
Z_API void Z_CatalogClose(S_Catalog* catalog);

Z_END_DECLS
