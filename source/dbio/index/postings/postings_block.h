// A block of a list in the form that searches hand to the host.
#pragma once

#include "index/postings/postings_list.h"

namespace qmv {

constexpr uint32_t kLowIDMask = 0xFF;
constexpr uint32_t kEntryOffsetShift = 8;
constexpr uint32_t kEntryOffsetLimit = 1U << 24;

// The records descend, in runs that share their upper 24 bits. A group word has those bits and, in its low byte, the
// run's length less one. An entry has its record's low byte and, above it, the offset of its positions.
struct PostingsBlock {
  std::span<const uint32_t> groups;
  std::span<const uint32_t> entries;  // As many as the groups say.
  ByteSpan positions;                 // For DecodePositions, an entry at a time.
  ByteSpan weights;                   // A byte for each entry, or empty.
  ByteSpan attributes;
};

// The memory behind a block.
struct BlockBuffer {
  std::vector<uint32_t> words;
  ByteVector bytes;
};

template <typename T>
[[gnu::noinline]] void GrowMemory(std::vector<T>& memory, size_t count) {
  memory.resize(count);
}

// Room for `count` elements in working memory, which never shrinks and so is cleared only once. It is asked for at
// every block, and grows seldom.
template <typename T>
std::span<T> RoomIn(std::vector<T>& memory, size_t count) {
  if (memory.size() < count) [[unlikely]]
    GrowMemory(memory, count);
  return {memory.data(), count};
}

constexpr uint32_t RunLength(uint32_t group) { return (group & kLowIDMask) + 1; }

// The stored positions of the entry at `index`; false, and no error set, when its offsets are damaged.
[[nodiscard]] inline bool GetEntryPositions(const PostingsBlock& block, size_t index, ByteSpan& stored) {
  const size_t begin = block.entries[index] >> kEntryOffsetShift;
  const bool isLast = index + 1 == block.entries.size();
  const size_t end = isLast ? block.positions.size() : block.entries[index + 1] >> kEntryOffsetShift;
  if (begin > end || end > block.positions.size()) return false;
  stored = block.positions.subspan(begin, end - begin);
  return true;
}

// The block of a well-formed list of any structure, such as one from a key's entry. It refers to both arguments.
PostingsBlock ListToBlockForm(ListFormat format, const ZKS_PostingsList& list, BlockBuffer& buffer);
// The reverse, but never into rows. False, and no error set, when the offsets are damaged.
[[nodiscard]] bool BlockFormToList(ListFormat format, const PostingsBlock& block, std::vector<uint32_t>& values,
                                   ZKS_PostingsList& list);
// Writes the block's records in ascending order, one for each entry.
void WriteBlockRecords(const PostingsBlock& block, uint32_t* out);

}  // namespace qmv
