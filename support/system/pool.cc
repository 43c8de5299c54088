// Memory pools: pieces are cut from the current block by moving a pointer.
//
// Under the address sanitizer whatever has not been handed out is poisoned, so overruns and use after a reset show.

#include <sanitizer/asan_interface.h>
#include <zunkit/memory.h>

#include <algorithm>
#include <new>

namespace {

constexpr size_t kAlignment = 8;
constexpr size_t kSmallestBlock = 4096;
constexpr size_t kLargestBlock = size_t{256} * 1024;
constexpr size_t kLargestReusedPiece = 512;

struct Block {
  Block* next;
  size_t size;  // of the bytes behind this head

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

struct FreePiece {
  FreePiece* next;
};

}  // namespace

struct S_MemPool {
  char* cursor = nullptr;
  size_t room = 0;
  Block* current = nullptr;  // The block that `cursor` is in; also on the list.
  Block* blocks = nullptr;
  size_t nextBlockSize = 0;
  size_t totalSize = 0;
  bool hasFreePieces = false;
  FreePiece* freePieces[kLargestReusedPiece / kAlignment + 1] = {};  // by size
};

namespace {

constexpr size_t PieceSize(size_t size) { return (std::max<size_t>(size, 1) + kAlignment - 1) & ~(kAlignment - 1); }

[[nodiscard]] Block* AddBlock(S_MemPool& pool, size_t size) {
  void* memory = Z_MemAlloc(sizeof(Block) + size, 0);
  if (!memory) return nullptr;
  pool.blocks = new (memory) Block{pool.blocks, size};
  pool.totalSize += size;
  ASAN_POISON_MEMORY_REGION(pool.blocks->bytes(), size);
  return pool.blocks;
}

void StartBlock(S_MemPool& pool, Block* block) {
  pool.current = block;
  pool.cursor = block->bytes();
  pool.room = block->size;
}

[[nodiscard]] void* CutPiece(S_MemPool& pool, size_t size) {
  if (size > pool.room) {
    // A large piece gets a block of its own, and the room left in the current one stays in use.
    const bool isLarge = size > pool.nextBlockSize / 2;
    Block* block = AddBlock(pool, isLarge ? size : pool.nextBlockSize);
    if (!block) return nullptr;
    if (isLarge) return block->bytes();
    StartBlock(pool, block);
    pool.nextBlockSize = std::min(2 * pool.nextBlockSize, kLargestBlock);
  }
  pool.room -= size;
  pool.cursor += size;
  return pool.cursor - size;
}

void FreeBlocksExcept(S_MemPool& pool, Block* kept) {
  while (Block* block = pool.blocks) {
    pool.blocks = block->next;
    if (block != kept) Z_MemFree(block);
  }
}

}  // namespace

Z_NODISCARD HZMPOOL Z_MemPoolBuild(size_t blockSize) {
  void* memory = Z_MemAlloc(sizeof(S_MemPool), 0);
  if (!memory) return nullptr;
  return new (memory) S_MemPool{.nextBlockSize = PieceSize(std::clamp(blockSize, kSmallestBlock, kLargestBlock))};
}

Z_NODISCARD void* Z_MemPoolAllot(HZMPOOL pool, size_t size) {
  const size_t pieceSize = PieceSize(std::min(size, SIZE_MAX / 2));
  void* piece =
      pool->hasFreePieces && pieceSize <= kLargestReusedPiece ? pool->freePieces[pieceSize / kAlignment] : nullptr;
  if (piece) {
    pool->freePieces[pieceSize / kAlignment] = static_cast<FreePiece*>(piece)->next;
  } else {
    piece = CutPiece(*pool, pieceSize);
  }
  if (piece) ASAN_UNPOISON_MEMORY_REGION(piece, size);
  return piece;
}

void Z_MemPoolReuse(HZMPOOL pool, void* piece, size_t size) {
  if (!piece || size < sizeof(FreePiece) || size > kLargestReusedPiece) return;
  FreePiece*& first = pool->freePieces[PieceSize(size) / kAlignment];
  first = new (piece) FreePiece{first};
  pool->hasFreePieces = true;
}

void Z_MemPoolReset(HZMPOOL pool) {
  Block* kept = pool->current;
  FreeBlocksExcept(*pool, kept);
  if (pool->hasFreePieces) std::ranges::fill(pool->freePieces, nullptr);
  pool->hasFreePieces = false;
  pool->totalSize = kept ? kept->size : 0;
  if (!kept) return;
  kept->next = nullptr;
  pool->blocks = kept;
  StartBlock(*pool, kept);
  ASAN_POISON_MEMORY_REGION(kept->bytes(), kept->size);
}

Z_NODISCARD size_t Z_MemPoolSize(HZMPOOL pool) { return pool->totalSize; }

void Z_MemPoolClose(HZMPOOL pool) {
  if (!pool) return;
  FreeBlocksExcept(*pool, nullptr);
  Z_MemFree(pool);
}
