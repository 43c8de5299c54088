/*
 * Collects encoded or decoded output in memory, either in a block lent by the caller or in one
 * that grows. Start sets the block, the starting length and the limit; the stream callbacks then
 * append, and MakeRoom checks the limit and the space before each copy.
 */
#include "codec/output_block.h"

#include <algorithm>
#include <cstring>

namespace qmv {
namespace {

[[nodiscard]] bool MakeRoom(OutputBlock& block, size_t size) {
  if (size > block.limit) {
    block.passedLimit = true;
    return false;
  }
  if (block.lent.data()) return size <= block.lent.size();
  // Doubling keeps repeated appends cheap. With a capacity of 4096, a need of 5000 asks for 8192
  // and a need of 10000 for just that; the request never passes the limit.
  return size <= block.own.capacity || block.own.Reserve(std::clamp(2 * block.own.capacity, size, block.limit));
}

}  // namespace

[[nodiscard]] bool GrowingBlock::Reserve(size_t size) {
  if (size <= capacity) return true;
  void* grown = Z_MemPagealloc(data.get(), size, &capacity);
  if (!grown) return false;
  // The library has already dealt with the old block, so the pointer is let go without being
  // freed. On failure above, `data` still owns it.
  static_cast<void>(data.release());
  data.reset(static_cast<uint8_t*>(grown));
  return true;
}

[[nodiscard]] bool OutputBlock::Start(size_t reserved, size_t expected, std::span<uint8_t> callersBlock,
                                      size_t maxLength) {
  lent = callersBlock;
  length = reserved;
  limit = std::min(maxLength, kMaxCodecOutput);
  if (!MakeRoom(*this, reserved)) return false;
  return lent.data() || own.Reserve(std::min(reserved + expected, limit));
}

size_t WriteByteMemory(void* bytes, size_t count, void* context, int* error) {
  auto& block = *static_cast<OutputBlock*>(context);
  if (!block.data() && count <= block.limit) return count;
  if (!MakeRoom(block, block.length + count)) {
    *error = 1;
    return 0;
  }
  std::memcpy(block.data() + block.length, bytes, count);
  block.length += count;
  return count;
}

size_t WriteIntMemory(void* values, size_t count, void* context, int* error) {
  return WriteByteMemory(values, count * sizeof(uint32_t), context, error) / sizeof(uint32_t);
}

}  // namespace qmv
