// Memory that crosses the interface between host and engine, and pools that are freed whole.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

// A size of 0 gives a valid block.
Z_NODISCARD Z_API void* Z_MemAlloc(size_t size, int zeroed);
// `block` may be null. On failure it stays as it was.
Z_NODISCARD Z_API void* Z_MemRealloc(void* block, size_t size);
Z_API void Z_MemFree(void* block);
// The bytes that a block of Z_MemAlloc or Z_MemRealloc has room for, at least the size asked for; 0 for null, and for
// every block while the allocator in use cannot tell, as one that a host puts in the place of the system's may not.
Z_NODISCARD Z_API size_t Z_MemBlockSize(const void* block);

// These grow `block` (which may be null) of `*capacity` bytes to at least `size`, keep its contents, update the
// capacity and return the block's address. On failure both stay as they were. They round up to nothing, to whole
// kilobytes and to whole pages.
Z_NODISCARD Z_API void* Z_MemResize(void* block, size_t size, size_t* capacity);
Z_NODISCARD Z_API void* Z_MemKiloalloc(void* block, size_t size, size_t* capacity);
Z_NODISCARD Z_API void* Z_MemPagealloc(void* block, size_t size, size_t* capacity);
Z_NODISCARD Z_API size_t Z_MemPagesize(void);

// Physical memory in megabytes, 0 when unknown. The two are the same.
Z_NODISCARD Z_API uint32_t Z_GetMemoryTotalSize(void);
Z_NODISCARD Z_API uint32_t Z_MemDetect(void);

// A pool serves one thread at a time.
typedef struct S_MemPool* HZMPOOL;

// `blockSize` is a hint for the first block, 0 for none; later blocks are larger.
Z_NODISCARD Z_API HZMPOOL Z_MemPoolBuild(size_t blockSize);
// A piece aligned to 8 bytes, not cleared.
Z_NODISCARD Z_API void* Z_MemPoolAllot(HZMPOOL pool, size_t size);
// Gives one piece back, to serve a later request of the same size.
Z_API void Z_MemPoolReuse(HZMPOOL pool, void* piece, size_t size);
// Ends all pieces at once. The pool keeps one block for its next use.
Z_API void Z_MemPoolReset(HZMPOOL pool);
// The bytes that the pool has taken from the system.
Z_NODISCARD Z_API size_t Z_MemPoolSize(HZMPOOL pool);
// Null is harmless.
Z_API void Z_MemPoolClose(HZMPOOL pool);

Z_END_DECLS
