// Objects that live in the support library's memory, so that running out of it is a null result and a last error.
#pragma once

#include <zunkit/memory.h>

#include <new>

namespace qmv {

// Members without an initialiser are left alone: a large buffer costs nothing until it is used.
template <typename T>
[[nodiscard]] T* NewObject() {
  void* memory = Z_MemAlloc(sizeof(T), 0);
  return memory ? new (memory) T : nullptr;
}

template <typename T>
void DeleteObject(T* object) {
  if (object) object->~T();
  Z_MemFree(object);
}

}  // namespace qmv
