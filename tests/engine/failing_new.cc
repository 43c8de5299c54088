// The standard library's allocations, the engine's included, go through the fault seam in this program.

#include <zunkit/fault.h>

#include <cstdlib>
#include <new>

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Z_FaultStrikes(kFaultAllocation) ? nullptr : std::malloc(size ? size : 1);
}

void* operator new(size_t size) {
  if (void* block = operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
