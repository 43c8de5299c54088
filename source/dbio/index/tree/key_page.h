// One page of a key tree.
//
//    0  u64  the page's own offset      } as they were when it was last in memory;
//    8  u32  bytes of entries in use    } only the byte count is believed on reading
//   12  i32  its level, 0 for a leaf    }
//   16       entries without gaps, in ascending key order: a u64 value, then a stored key
//
// A leaf entry's value is the key's data. An inner entry's value is the offset of a child, and its key is not below
// any key under that child and below all keys under the next.
#pragma once

#include <array>
#include <cstdint>

#include "kit/bytes.h"
#include "kit/files.h"

namespace qmv {

constexpr uint32_t kKeyPageSize = 1024;
constexpr uint32_t kKeyPageHeadSize = 16;
constexpr uint32_t kKeyPageRoom = kKeyPageSize - kKeyPageHeadSize;
constexpr uint32_t kMaxStoredKey = 288;
constexpr uint32_t kEntryValueSize = sizeof(uint64_t);
constexpr uint32_t kMaxTreeEntry = kEntryValueSize + kMaxStoredKey;
// The shortest stored key is an empty text: its NUL and its tail byte.
constexpr uint32_t kMaxPageEntries = kKeyPageRoom / (kEntryValueSize + 2);

using StoredSizeProc = int (*)(const void* key);

struct MeasuredPage;

// A page's bytes, and where each entry begins, so that it can be searched by halving and walked either way. The bytes
// are the page's own, or those of the read cache viewed in place until the page is first changed; a copy of a page
// that views them views them too.
class KeyPage {
 public:
  KeyPage() = default;
  KeyPage(const KeyPage& other) { *this = other; }
  KeyPage& operator=(const KeyPage& other);

  uint64_t offset() const { return offset_; }
  uint32_t count() const { return count_; }
  uint32_t used() const { return starts_[count_]; }
  [[nodiscard]] bool HasRoomFor(size_t size) const { return used() + size <= kKeyPageRoom; }

  // Of an entry within the entry area; `count()` gives the area's end.
  uint32_t Start(uint32_t index) const { return starts_[index]; }
  ByteSpan Entry(uint32_t index) const { return {At(index), At(index + 1)}; }
  uint64_t Value(uint32_t index) const { return LoadLE<uint64_t>(At(index)); }
  [[nodiscard]] const char* Key(uint32_t index) const {
    return reinterpret_cast<const char*>(At(index) + kEntryValueSize);
  }

  // Makes this the empty page at `offset`.
  void Reset(uint64_t offset, uint32_t level);
  // The page must have room.
  void Insert(uint32_t index, ByteSpan entry) { Splice(index, 0, entry); }
  void Append(ByteSpan entry) { Splice(count_, 0, entry); }
  void Replace(uint32_t index, ByteSpan entry) { Splice(index, 1, entry); }
  void Remove(uint32_t index) { Splice(index, 1, {}); }
  void InsertAllOf(uint32_t index, const KeyPage& other);

  // A viewed page's head is as the file has it; a page's own bytes also hold its offset and level there.
  ByteSpan Image() const { return {image_, kKeyPageSize}; }
  // A page is read into RawImage, or viewed at `position` in the file, and then adopted. That refuses a page that is
  // empty or whose entries overrun it, so that callers may walk it unchecked.
  std::span<uint8_t> RawImage();
  // As PageHold::View: 0 when the page is not at hand in the read cache, and must be read into RawImage.
  [[nodiscard]] int64_t View(HZFILE file, uint64_t position);
  [[nodiscard]] bool Adopt(uint64_t offset, uint32_t level, StoredSizeProc storedSize);

 private:
  static constexpr size_t kOffsetField = 0, kUsedField = 8, kLevelField = 12;
  // Zeros behind the page, which end the measuring of any key that begins inside it. A page viewed in the read cache
  // has the rest of its cache page behind it, and the cache's zeros behind that.
  static constexpr size_t kGuardSize = 32;

  [[nodiscard]] bool IsViewed() const { return image_ != bytes_.data(); }
  [[nodiscard]] bool Measure(StoredSizeProc storedSize);
  [[nodiscard]] bool TakeMeasures(MeasuredPage& measures, StoredSizeProc storedSize);
  void NoteMeasures(MeasuredPage& measures, StoredSizeProc storedSize) const;
  [[nodiscard]] const uint8_t* At(uint32_t index) const { return &image_[kKeyPageHeadSize + starts_[index]]; }
  // Makes the bytes the page's own, so that they may change.
  void Own();
  void Splice(uint32_t index, uint32_t removed, ByteSpan entry);

  std::array<uint8_t, kKeyPageSize + kGuardSize> bytes_{};
  const uint8_t* image_ = bytes_.data();
  PageHold hold_;          // Of the cache page that `image_` lies in, while the page is viewed.
  uint32_t noteSlot_ = 0;  // Of the page among those of its cache page.
  uint64_t offset_ = 0;
  uint32_t level_ = 0;
  std::array<uint16_t, kMaxPageEntries + 1> starts_{};
  uint32_t count_ = 0;
};

}  // namespace qmv
