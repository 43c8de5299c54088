// The memory into which a codec object's sink writes.
#pragma once

#include <cstdint>
#include <span>

#include "kit/owned.h"

namespace qmv {

// Sizes cross the interface as signed 32-bit numbers.
constexpr size_t kMaxCodecOutput = INT32_MAX;

// A block of the support library that only grows.
struct GrowingBlock {
  MemPtr<uint8_t> data;
  size_t capacity = 0;

  // Keeps the contents. False without memory.
  [[nodiscard]] bool Reserve(size_t size);
};

struct OutputBlock {
  GrowingBlock own;
  std::span<uint8_t> lent;         // A caller's block. When there is one it is used instead, and cannot grow.
  size_t length = 0;               // In bytes.
  size_t limit = kMaxCodecOutput;  // The length that this call's result may not pass.
  bool passedLimit = false;        // The last result was refused for passing `limit`.

  uint8_t* data() const { return lent.data() ? lent.data() : own.data.get(); }

  // Prepares for a result that follows `reserved` bytes and will probably take `expected` more, and whose length may
  // not pass `maxLength` (nor kMaxCodecOutput).
  [[nodiscard]] bool Start(size_t reserved, size_t expected, std::span<uint8_t> callersBlock = {},
                           size_t maxLength = kMaxCodecOutput);
};

// Stream callbacks that append to the OutputBlock in `context`. They fail when a caller's block is full and when the
// length would pass the block's limit. Without any block they discard what they are given, within that limit.
size_t WriteByteMemory(void* bytes, size_t count, void* context, int* error);
size_t WriteIntMemory(void* values, size_t count, void* context, int* error);

}  // namespace qmv
