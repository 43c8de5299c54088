#include "index/tree/key_page.h"

namespace qmv {

void KeyPage::Reset(uint64_t offset, uint32_t level) {
  *this = {};
  StoreLE<uint64_t>(&bytes_[kOffsetField], offset);
  StoreLE<uint32_t>(&bytes_[kLevelField], level);
}

// Puts `entry`, which may be empty, in the place of `removed` entries (none or one).
void KeyPage::Splice(uint32_t index, uint32_t removed, ByteSpan entry) {
  uint8_t* const area = &bytes_[kKeyPageHeadSize];
  const uint32_t start = starts_[index];
  const uint32_t oldEnd = starts_[index + removed];
  const uint32_t newEnd = start + entry.size();
  const uint32_t added = entry.empty() ? 0 : 1;
  std::memmove(area + newEnd, area + oldEnd, used() - oldEnd);
  if (added) std::memcpy(area + start, entry.data(), entry.size());

  std::memmove(&starts_[index + added], &starts_[index + removed], (count_ + 1 - index - removed) * sizeof starts_[0]);
  count_ += added - removed;
  for (uint32_t i = index + added; i <= count_; ++i) starts_[i] += newEnd - oldEnd;
  StoreLE<uint32_t>(&bytes_[kUsedField], used());
}

void KeyPage::InsertAllOf(uint32_t index, const KeyPage& other) {
  for (uint32_t i = 0; i < other.count(); ++i) Insert(index + i, other.Entry(i));
}

[[nodiscard]] bool KeyPage::Adopt(uint64_t offset, uint32_t level, StoredSizeProc storedSize) {
  count_ = 0;
  const uint32_t end = LoadLE<uint32_t>(&bytes_[kUsedField]);
  if (end == 0 || end > kKeyPageRoom) return false;
  while (used() < end) {
    const uint32_t size = kEntryValueSize + storedSize(Key(count_));
    const uint32_t next = used() + size;
    if (size > kMaxTreeEntry || next > end) return false;
    starts_[++count_] = next;
  }
  StoreLE<uint64_t>(&bytes_[kOffsetField], offset);
  StoreLE<uint32_t>(&bytes_[kLevelField], level);
  return true;
}

}  // namespace qmv
