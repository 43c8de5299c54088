#include "index/tree/key_page.h"

#include <atomic>

namespace qmv {

// A cache page's note: where the entries of each key page in it begin, once a reader has measured them. The bytes
// stay as they were measured for as long as the note lives, so the next reader of the page copies the measures.
struct MeasuredPage {
  uint8_t state;  // Through std::atomic_ref.
  uint16_t count;
  StoredSizeProc measuredBy;  // Another kind of keys would measure them otherwise.
  std::array<uint16_t, kMaxPageEntries + 1> starts;
};

namespace {

constexpr uint8_t kUnmeasured = 0, kMeasuring = 1, kMeasured = 2;
constexpr uint32_t kPagesInCachePage = Z_CACHE_PAGE_SIZE / kKeyPageSize;
// Each page's measures lie in its share of the note, in proportion to where the page lies in its cache page.
constexpr size_t kNoteShare = Z_PAGE_NOTE_SIZE / kPagesInCachePage;

static_assert(Z_CACHE_PAGE_SIZE % kKeyPageSize == 0);
static_assert(sizeof(MeasuredPage) <= kNoteShare && kNoteShare % alignof(MeasuredPage) == 0);
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free);

// Null when the page has no note; zeros are an unmeasured page.
[[nodiscard]] MeasuredPage* MeasuresOf(const PageHold& hold, uint32_t slot) {
  auto* note = static_cast<uint8_t*>(Z_GetPageNote(hold.get()));
  return note ? reinterpret_cast<MeasuredPage*>(note + slot * kNoteShare) : nullptr;
}

}  // namespace

KeyPage& KeyPage::operator=(const KeyPage& other) {
  if (this == &other) return *this;
  if (other.IsViewed()) {
    image_ = other.image_;
    hold_ = other.hold_;
  } else {
    bytes_ = other.bytes_;
    image_ = bytes_.data();
    hold_.reset();
  }
  std::copy_n(other.starts_.begin(), other.count_ + 1, starts_.begin());
  count_ = other.count_;
  offset_ = other.offset_;
  level_ = other.level_;
  return *this;
}

void KeyPage::Reset(uint64_t offset, uint32_t level) {
  bytes_.fill(0);
  image_ = bytes_.data();
  hold_.reset();
  starts_[0] = 0;
  count_ = 0;
  offset_ = offset;
  level_ = level;
  StoreLE<uint64_t>(&bytes_[kOffsetField], offset);
  StoreLE<uint32_t>(&bytes_[kLevelField], level);
}

std::span<uint8_t> KeyPage::RawImage() {
  image_ = bytes_.data();
  hold_.reset();
  return {bytes_.data(), kKeyPageSize};
}

[[nodiscard]] int64_t KeyPage::View(HZFILE file, uint64_t position) {
  ByteSpan viewed;
  const int64_t got = hold_.View(file, position, kKeyPageSize, viewed);
  image_ = got > 0 ? viewed.data() : bytes_.data();
  noteSlot_ = position % kKeyPageSize == 0 ? position % Z_CACHE_PAGE_SIZE / kKeyPageSize : kPagesInCachePage;
  return got;
}

void KeyPage::Own() {
  if (!IsViewed()) return;
  std::copy_n(image_, kKeyPageSize, bytes_.begin());
  image_ = bytes_.data();
  hold_.reset();
  StoreLE<uint64_t>(&bytes_[kOffsetField], offset_);
  StoreLE<uint32_t>(&bytes_[kLevelField], level_);
}

// Puts `entry`, which may be empty, in the place of `removed` entries (none or one).
void KeyPage::Splice(uint32_t index, uint32_t removed, ByteSpan entry) {
  Own();
  uint8_t* const area = &bytes_[kKeyPageHeadSize];
  const uint32_t start = starts_[index];
  const uint32_t oldEnd = starts_[index + removed];
  const auto newEnd = static_cast<uint32_t>(start + entry.size());  // The entry fits the page.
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

// Where each entry begins; false for a page that is empty or whose entries overrun it.
[[nodiscard]] bool KeyPage::Measure(StoredSizeProc storedSize) {
  count_ = 0;
  const uint32_t end = LoadLE<uint32_t>(&image_[kUsedField]);
  if (end == 0 || end > kKeyPageRoom) return false;
  while (used() < end) {
    const uint32_t size = kEntryValueSize + storedSize(Key(count_));
    const uint32_t next = used() + size;
    if (size > kMaxTreeEntry || next > end) return false;
    starts_[++count_] = next;
  }
  return true;
}

[[nodiscard]] bool KeyPage::TakeMeasures(MeasuredPage& measures, StoredSizeProc storedSize) {
  const std::atomic_ref<uint8_t> state(measures.state);
  if (state.load(std::memory_order_acquire) != kMeasured || measures.measuredBy != storedSize) return false;
  count_ = measures.count;
  std::copy_n(measures.starts.begin(), count_ + 1, starts_.begin());
  return true;
}

// Unless another reader is at it, or has done it.
void KeyPage::NoteMeasures(MeasuredPage& measures, StoredSizeProc storedSize) const {
  const std::atomic_ref<uint8_t> state(measures.state);
  uint8_t expected = kUnmeasured;
  if (!state.compare_exchange_strong(expected, kMeasuring, std::memory_order_acquire)) return;
  measures.count = static_cast<uint16_t>(count_);
  measures.measuredBy = storedSize;
  std::copy_n(starts_.begin(), count_ + 1, measures.starts.begin());
  state.store(kMeasured, std::memory_order_release);
}

[[nodiscard]] bool KeyPage::Adopt(uint64_t offset, uint32_t level, StoredSizeProc storedSize) {
  MeasuredPage* measures = IsViewed() && noteSlot_ < kPagesInCachePage ? MeasuresOf(hold_, noteSlot_) : nullptr;
  if (!measures || !TakeMeasures(*measures, storedSize)) {
    if (!Measure(storedSize)) return false;
    if (measures) NoteMeasures(*measures, storedSize);
  }
  offset_ = offset;
  level_ = level;
  if (!IsViewed()) {
    StoreLE<uint64_t>(&bytes_[kOffsetField], offset);
    StoreLE<uint32_t>(&bytes_[kLevelField], level);
  }
  return true;
}

}  // namespace qmv
