// Blocks of memory.

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#include <zunkit/error.h>
#include <zunkit/memory.h>

#include <algorithm>
#include <cstdlib>

#include "system/fault_seam.h"

namespace {

constexpr size_t kKilobyte = 1024;
constexpr size_t kPage = 4096;
constexpr size_t kLargestBlock = size_t{1} << 39;  // Anything above is a miscalculated size.

[[nodiscard]] bool MayAllocate(size_t size) { return size <= kLargestBlock && !qmv::FaultStrikes(kFaultAllocation); }

[[nodiscard]] void* Reported(void* block) {
  if (!block) Z_SetLastError(kErrOutOfMemory, nullptr);
  return block;
}

// Whether malloc_usable_size measures the blocks that malloc gives: both come from one object, the C library or an
// allocator that the host put in their place. A host may replace malloc and leave the measure out, and the C
// library's would then read another allocator's blocks as its own.
[[nodiscard]] bool CanMeasureBlocks() {
  static const bool canMeasure = [] {
    Dl_info allocator = {}, measure = {};
    return dladdr(reinterpret_cast<void*>(&malloc), &allocator) != 0 &&
           dladdr(reinterpret_cast<void*>(&malloc_usable_size), &measure) != 0 &&
           allocator.dli_fbase == measure.dli_fbase;
  }();
  return canMeasure;
}

[[nodiscard]] void* Grow(void* block, size_t size, size_t* capacity, size_t step) {
  if (block && size <= *capacity) return block;
  if (size <= kLargestBlock) size = (size + step - 1) / step * step;
  void* grown = Z_MemRealloc(block, size);
  if (grown) *capacity = size;
  return grown;
}

}  // namespace

Z_NODISCARD void* Z_MemAlloc(size_t size, int zeroed) {
  if (!MayAllocate(size)) return Reported(nullptr);
  size = std::max<size_t>(size, 1);
  return Reported(zeroed ? std::calloc(size, 1) : std::malloc(size));
}

Z_NODISCARD void* Z_MemRealloc(void* block, size_t size) {
  return Reported(MayAllocate(size) ? std::realloc(block, std::max<size_t>(size, 1)) : nullptr);
}

void Z_MemFree(void* block) { std::free(block); }

Z_NODISCARD size_t Z_MemBlockSize(const void* block) {
  return block && CanMeasureBlocks() ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

Z_NODISCARD void* Z_MemResize(void* block, size_t size, size_t* capacity) { return Grow(block, size, capacity, 1); }

Z_NODISCARD void* Z_MemKiloalloc(void* block, size_t size, size_t* capacity) {
  return Grow(block, size, capacity, kKilobyte);
}

Z_NODISCARD void* Z_MemPagealloc(void* block, size_t size, size_t* capacity) {
  return Grow(block, size, capacity, kPage);
}

Z_NODISCARD size_t Z_MemPagesize(void) { return kPage; }

Z_NODISCARD uint32_t Z_GetMemoryTotalSize(void) {
  static const int64_t megabytes = int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE) / (1 << 20);
  return static_cast<uint32_t>(std::clamp<int64_t>(megabytes, 0, UINT32_MAX));
}

Z_NODISCARD uint32_t Z_MemDetect(void) { return Z_GetMemoryTotalSize(); }
