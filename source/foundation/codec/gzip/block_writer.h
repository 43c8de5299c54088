// Collects the literals and matches of a DEFLATE block, and writes it in the smallest of its three forms.
#pragma once

#include "codec/byte_io.h"
#include "codec/gzip/format.h"
#include "kit/bytes.h"

namespace qmv::deflate {

// Writes bits lowest first. The hot loop works on a copy of it, which the compiler can keep in registers.
class BitWriter {
 public:
  BitWriter() = default;
  explicit BitWriter(ZKS_ByteIO& sink) : sink_(&sink) {}

  // At most 32 bits, and none set above them.
  void Put(uint32_t value, uint32_t width) {
    bits_ |= uint64_t{value} << count_;
    count_ += width;
    if (count_ < 32) return;
    const auto word = static_cast<uint32_t>(bits_);
    PutIOBytes(*sink_, &word, sizeof word);
    bits_ >>= 32;
    count_ -= 32;
  }

  // Completes the last byte with zeros and hands everything on.
  void Align() {
    for (; count_ > 0; count_ -= std::min(count_, 8u), bits_ >>= 8) PutIOByte(*sink_, static_cast<uint8_t>(bits_));
  }

  // After Align.
  void PutBytes(ByteSpan bytes) { PutIOBytes(*sink_, bytes.data(), bytes.size()); }

 private:
  ZKS_ByteIO* sink_ = nullptr;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

struct BlockCodes;

class BlockWriter {
 public:
  void Start(ZKS_ByteIO& sink) { out_ = BitWriter(sink); }

  // A full block still has room for the literals of a lazy search, each of which makes the match longer.
  [[nodiscard]] bool IsFull() const { return itemCount_ >= kMaxItems - kMaxLength; }

  void AddLiteral(uint8_t byte) {
    items_[itemCount_++] = {byte, 0};
    ++mainCounts_[byte];
  }

  void AddMatch(uint32_t length, uint32_t distance);

  // Writes the items added since the last block, which stand for `text`.
  void WriteBlock(ByteSpan text, bool isFinal);

 private:
  static constexpr uint32_t kMaxItems = 32768;

  struct Item {
    uint16_t literalOrLength;
    uint16_t distance;  // 0 for a literal.
  };

  uint32_t Cost(const BlockCodes& codes) const;
  void WriteItems(const BlockCodes& codes);
  void WriteStored(ByteSpan text, bool isFinal);

  BitWriter out_;
  uint32_t itemCount_ = 0;
  uint32_t extraBits_ = 0;  // After the codes of all lengths and distances.
  std::array<uint32_t, kFixedMainSymbols> mainCounts_{};
  std::array<uint32_t, kFixedDistanceSymbols> distanceCounts_{};
  Item items_[kMaxItems];
};

}  // namespace qmv::deflate
