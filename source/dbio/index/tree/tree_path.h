// What the parts of the key tree share: its pages in the file and the cache, and the path from the root to a leaf.
#pragma once

#include "index/tree/key_tree.h"

namespace qmv {

// An entry as it lies in a page.
class PackedEntry {
 public:
  PackedEntry(const KeyKindFuncs& funcs, uint64_t value, const void* key)
      : size_(kEntryValueSize + funcs.storedSize(key)) {
    StoreLE<uint64_t>(bytes_.data(), value);
    std::memcpy(&bytes_[kEntryValueSize], key, size_ - kEntryValueSize);
  }
  operator ByteSpan() const { return {bytes_.data(), size_}; }
  size_t size() const { return size_; }

 private:
  std::array<uint8_t, kMaxTreeEntry> bytes_;
  size_t size_;
};

// From the cache or the file. A failure leaves `page` empty and without an offset, so it is never mistaken for data.
[[nodiscard]] bool ReadKeyPage(ZKS_KeyTree& tree, uint64_t offset, uint32_t level, KeyPage& page);
// To the cache or, without one, to the file.
[[nodiscard]] bool WriteKeyPage(ZKS_KeyTree& tree, const KeyPage& page);
// The new page's offset; 0 on failure.
uint64_t AllocKeyPage(ZKS_KeyTree& tree);
// Also forgets every image of the page.
[[nodiscard]] bool FreeKeyPage(ZKS_KeyTree& tree, uint64_t offset);

// The path has a level for each of the tree's, whose count ReadTreeHeader bounds.
inline uint32_t RootLevel(const ZKS_KeyTree& tree) { return static_cast<uint32_t>(tree.path.size() - 1); }

// Whether a level from `from` up holds the page at `offset`. A page has one parent, so no path meets it twice.
[[nodiscard]] bool PathHoldsPage(const ZKS_KeyTree& tree, uint64_t offset, uint32_t from = 0);
// Makes the page that the level above points to (or the root) the level's page. The caller sets the index.
[[nodiscard]] bool PinPage(ZKS_KeyTree& tree, uint32_t level);
// Moves one level to its next or previous entry, crossing pages. The levels below are the caller's to follow.
[[nodiscard]] bool StepLevelForward(ZKS_KeyTree& tree, uint32_t level);
[[nodiscard]] bool StepLevelBack(ZKS_KeyTree& tree, uint32_t level);
// Moves a level that stands behind its page's last entry to the next page.
[[nodiscard]] bool SettleLevel(ZKS_KeyTree& tree, uint32_t level);

}  // namespace qmv
