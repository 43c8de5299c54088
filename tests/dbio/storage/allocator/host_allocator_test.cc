// Records read through the allocator of a host that puts its own malloc in the place of the system's, as a process
// may, and leaves the C library's malloc_usable_size in place. That one then reads the host's blocks as its own, and
// here takes each for 4 KiB larger than it is. Each block is followed by a guard, which free checks: a value written
// past its block ends the process.

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "../record_test_support.h"

namespace {

constexpr size_t kArenaSize = size_t{8} << 30;  // Reserved, and touched only as far as blocks reach.
constexpr size_t kHeadSize = 16;                // The block's size, then the word that the C library reads.
constexpr size_t kLeastAlignment = 16;
constexpr uint64_t kGuard = 0x5AFE5AFE5AFE5AFEULL;
constexpr uint64_t kClaimedBeyond = 4096;
constexpr uint64_t kMappedChunkBit = 2;  // The C library takes such a block's size from that word alone.

std::atomic<uintptr_t> arenaStart{0}, arenaNext{0};

uintptr_t RoundUp(uintptr_t value, uintptr_t step) { return (value + step - 1) / step * step; }

bool MapArena() {
  if (arenaStart.load() != 0) return true;
  void* arena = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (arena == MAP_FAILED) return false;
  uintptr_t expected = 0;
  if (arenaStart.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(arena))) {
    arenaNext = reinterpret_cast<uintptr_t>(arena);
  } else {
    munmap(arena, kArenaSize);
  }
  while (arenaNext.load() == 0) {
  }
  return true;
}

// Blocks are never given out twice.
void* Allot(size_t size, size_t alignment) {
  if (!MapArena() || size > kArenaSize) {
    errno = ENOMEM;
    return nullptr;
  }
  alignment = std::max(alignment, kLeastAlignment);
  uintptr_t start = arenaNext.load(), block = 0, end = 0;
  do {
    block = RoundUp(start + kHeadSize, alignment);
    end = RoundUp(block + size + sizeof kGuard, kLeastAlignment);
    if (end > arenaStart.load() + kArenaSize) {
      errno = ENOMEM;
      return nullptr;
    }
  } while (!arenaNext.compare_exchange_weak(start, end));
  const uint64_t head[2] = {size, (RoundUp(size, 8) + kHeadSize + kClaimedBeyond) | kMappedChunkBit};
  std::memcpy(reinterpret_cast<void*>(block - kHeadSize), head, sizeof head);
  std::memcpy(reinterpret_cast<void*>(block + size), &kGuard, sizeof kGuard);
  return reinterpret_cast<void*>(block);
}

size_t SizeOf(void* block) {
  uint64_t size = 0;
  std::memcpy(&size, static_cast<uint8_t*>(block) - kHeadSize, sizeof size);
  return size;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return Allot(size, kLeastAlignment); }

void free(void* block) noexcept {
  if (!block) return;
  uint64_t guard = 0;
  std::memcpy(&guard, static_cast<uint8_t*>(block) + SizeOf(block), sizeof guard);
  if (guard == kGuard) return;
  constexpr char kOverrun[] = "a block was written past its end\n";
  (void)!write(STDERR_FILENO, kOverrun, sizeof kOverrun - 1);
  abort();
}

void* calloc(size_t count, size_t size) noexcept {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = malloc(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void* realloc(void* block, size_t size) noexcept {
  void* moved = malloc(size);
  if (moved && block) std::memcpy(moved, block, std::min(SizeOf(block), size));
  if (moved) free(block);
  return moved;
}

void* memalign(size_t alignment, size_t size) noexcept { return Allot(size, alignment); }
void* aligned_alloc(size_t alignment, size_t size) noexcept { return Allot(size, alignment); }
void* valloc(size_t size) noexcept { return Allot(size, static_cast<size_t>(getpagesize())); }
void* pvalloc(size_t size) noexcept {
  const auto page = static_cast<size_t>(getpagesize());
  return Allot(RoundUp(size, page), page);
}
int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
  *block = Allot(size, alignment);
  return *block ? 0 : ENOMEM;
}

}  // extern "C"

namespace qmv::test {
namespace {

// The allocator is in place, and the C library's measure does not measure its blocks.
TEST(HostAllocator, StandsInThePlaceOfTheSystemsAndIsNotMeasured) {
  auto* block = static_cast<char*>(Z_MemAlloc(10, 0));
  ASSERT_TRUE(block);
  EXPECT_EQ(SizeOf(block), 10U);
  EXPECT_GT(malloc_usable_size(block), 10U + kClaimedBeyond / 2);
  EXPECT_EQ(Z_MemBlockSize(block), 0U) << "a measure that cannot be trusted";
  Z_MemFree(block);
}

// Record sets read each value into a block of the size that they asked for, and keep none that they cannot measure.
TEST(HostAllocator, ServesRecordSetsThatWriteNoValuePastItsBlock) { ReadTextsWholeAfterSetsOfOtherSizes(); }

}  // namespace
}  // namespace qmv::test
