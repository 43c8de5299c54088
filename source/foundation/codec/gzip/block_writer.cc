/*
 * Turns collected literals and matches into DEFLATE blocks, each in the cheapest of the three
 * forms. While items are gathered, symbol counts and extra bits are summed, so the cost of a form
 * is known before a bit is written. WriteBlock derives code widths from the counts, compares the
 * costs, writes the items or the plain text, and clears the counts for the next block. Codes are
 * assigned only after a form is chosen, since costs need widths alone.
 */
#include "codec/gzip/block_writer.h"

#include <bit>

#include "codec/gzip/huffman.h"

namespace qmv::deflate {

struct BlockCodes {
  HuffmanCode<kFixedMainSymbols> main;
  HuffmanCode<kFixedDistanceSymbols> distance;

  constexpr void AssignCodes() {
    main.AssignCodes();
    distance.AssignCodes();
  }
};

namespace {

constexpr auto kFixedCodes = [] {
  BlockCodes codes = {{kFixedMainWidths}, {kFixedDistanceWidths}};
  codes.AssignCodes();
  return codes;
}();

// Each range overwrites the rest of the table from its base on, so a length ends up with the last
// range whose base does not exceed it. That gives 258 its own range without extra bits.
constexpr auto kRangeOfLength = [] {
  std::array<uint8_t, kMaxLength + 1> ranges{};
  for (size_t range = 0; range < kLengthRanges.size(); ++range) {
    std::fill(ranges.begin() + kLengthRanges[range].base, ranges.end(), static_cast<uint8_t>(range));
  }
  return ranges;
}();

// Each power of two is split into two ranges.
constexpr uint32_t RangeOfDistance(uint32_t distance) {
  // The | 2 keeps the bit width at 2 or more, so distances 1 and 2 get 0 extra bits instead of
  // wrapping. Distance 100: 99 is 7 bits wide, which gives 5 extra bits and range 10 + (99 >> 5) =
  // 13.
  const uint32_t extraBits = std::bit_width((distance - 1) | 2) - 2;
  return 2 * extraBits + ((distance - 1) >> extraBits);
}

// The header of a dynamic block: the code widths of both alphabets, with their runs folded, in a code of their own.
class DynamicHeader {
 public:
  explicit DynamicHeader(const BlockCodes& codes) {
    while (codes.main.widths[mainCount_ - 1] == 0) --mainCount_;
    while (codes.distance.widths[distanceCount_ - 1] == 0) --distanceCount_;
    // Both alphabets lie end to end, as the format allows a run to cross from the main widths into
    // the distance widths.
    uint8_t widths[kMainSymbols + kDistanceSymbols];
    std::copy_n(codes.main.widths.begin(), mainCount_, widths);
    std::copy_n(codes.distance.widths.begin(), distanceCount_, widths + mainCount_);
    for (const uint8_t *run = widths, *end = widths + mainCount_ + distanceCount_; run != end;) {
      const uint8_t* runEnd = run + 1;
      while (runEnd != end && *runEnd == *run) ++runEnd;
      AddRun(*run, static_cast<uint32_t>(runEnd - run));  // Within `widths`.
      run = runEnd;
    }
    ChooseCodeWidths(counts_, kMaxHeaderCodeWidth, code_.widths);
    while (headerCount_ > kMinHeaderSymbols && code_.widths[kHeaderOrder[headerCount_ - 1]] == 0) --headerCount_;
  }

  // In bits, without the block's type and final flag, which the other forms need as well.
  uint32_t Cost() const {
    return 2 * kSymbolCountBits + kHeaderCountBits + headerCount_ * kHeaderWidthBits + code_.Cost(counts_) + extraBits_;
  }

  void Write(BitWriter& out) {
    code_.AssignCodes();
    out.Put(mainCount_ - kFirstLengthSymbol, kSymbolCountBits);
    out.Put(distanceCount_ - 1, kSymbolCountBits);
    out.Put(headerCount_ - kMinHeaderSymbols, kHeaderCountBits);
    for (uint32_t i = 0; i < headerCount_; ++i) out.Put(code_.widths[kHeaderOrder[i]], kHeaderWidthBits);
    // The code takes the low bits and the extra bits follow above it, so one Put writes both.
    for (const Item& item : std::span(items_, itemCount_)) {
      const uint32_t width = code_.widths[item.symbol];
      out.Put(code_.codes[item.symbol] | item.extra << width, width + item.extraBits);
    }
  }

 private:
  struct Item {
    uint8_t symbol;
    uint8_t extra;
    uint8_t extraBits;
  };

  void Add(Item item) {
    items_[itemCount_++] = item;
    ++counts_[item.symbol];
    extraBits_ += item.extraBits;
  }

  // Returns how much of `count` is too short for this kind of run.
  uint32_t AddRepeats(uint8_t symbol, uint32_t count) {
    const Range range = RunRange(symbol);
    while (count >= range.base) {
      const uint32_t extra = std::min(count - range.base, (1u << range.extraBits) - 1);
      Add({symbol, static_cast<uint8_t>(extra), range.extraBits});
      count -= range.base + extra;
    }
    return count;
  }

  // Long zero runs are tried first: 145 zeros become one kManyZeros item for 138 and one kFewZeros
  // item for 7. Another width must be written once before it can be repeated: nine equal widths
  // give the width, a repeat of 6, and two more plain items.
  void AddRun(uint8_t width, uint32_t count) {
    if (width == 0) {
      count = AddRepeats(kFewZeros, AddRepeats(kManyZeros, count));
    } else {
      Add({width});
      count = AddRepeats(kRepeatWidth, count - 1);
    }
    for (; count > 0; --count) Add({width});
  }

  uint32_t mainCount_ = kMainSymbols;
  uint32_t distanceCount_ = kDistanceSymbols;
  uint32_t headerCount_ = kHeaderSymbols;
  uint32_t itemCount_ = 0;
  uint32_t extraBits_ = 0;
  std::array<uint32_t, kHeaderSymbols> counts_{};
  HuffmanCode<kHeaderSymbols> code_;
  // Each item stands for at least one width, so there are never more items than widths.
  Item items_[kMainSymbols + kDistanceSymbols];
};

// The final flag is the lowest bit and so goes out first, before the type.
void BeginBlock(BitWriter& out, BlockType type, bool isFinal) { out.Put(type << 1 | isFinal, 1 + kBlockTypeBits); }

}  // namespace

// The distance must not be 0, which marks an item as a literal.
void BlockWriter::AddMatch(uint32_t length, uint32_t distance) {
  const uint32_t lengthRange = kRangeOfLength[length];
  const uint32_t distanceRange = RangeOfDistance(distance);
  items_[itemCount_++] = {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
  ++mainCounts_[kFirstLengthSymbol + lengthRange];
  ++distanceCounts_[distanceRange];
  extraBits_ += kLengthRanges[lengthRange].extraBits + kDistanceRanges[distanceRange].extraBits;
}

// `text` must be the plain bytes that the collected items stand for, because a stored block is
// written from it and ignores the items.
void BlockWriter::WriteBlock(ByteSpan text, bool isFinal) {
  constexpr uint32_t kStoredOverhead = 4;
  // The end symbol is written once per block, so it needs a code and counts towards the cost.
  mainCounts_[kEndOfBlock] = 1;
  BlockCodes codes;
  ChooseCodeWidths(mainCounts_, kMaxCodeWidth, codes.main.widths);
  ChooseCodeWidths(distanceCounts_, kMaxCodeWidth, codes.distance.widths);
  DynamicHeader header(codes);
  const uint32_t dynamicCost = header.Cost() + Cost(codes);
  const uint32_t fixedCost = Cost(kFixedCodes);

  // On a tie the stored form wins, then the fixed one. Ten bytes cost 8 * (10 + 4) = 112 bits
  // stored, so both other forms must cost at least that much.
  if (8 * (text.size() + kStoredOverhead) <= std::min(fixedCost, dynamicCost)) {
    WriteStored(text, isFinal);
  } else if (fixedCost <= dynamicCost) {
    BeginBlock(out_, kFixedBlock, isFinal);
    WriteItems(kFixedCodes);
  } else {
    BeginBlock(out_, kDynamicBlock, isFinal);
    header.Write(out_);
    codes.AssignCodes();
    WriteItems(codes);
  }
  if (isFinal) out_.Align();

  itemCount_ = extraBits_ = 0;
  mainCounts_.fill(0);
  distanceCounts_.fill(0);
}

// The extra bits do not depend on the code, so the same sum serves both the fixed and the dynamic
// form.
uint32_t BlockWriter::Cost(const BlockCodes& codes) const {
  return codes.main.Cost(mainCounts_) + codes.distance.Cost(distanceCounts_) + extraBits_;
}

void BlockWriter::WriteItems(const BlockCodes& codes) {
  // Items go through a copy of the writer, which must be stored back at the end or their bits
  // would be lost.
  BitWriter out = out_;
  const auto putInRange = [&out](const auto& code, uint32_t symbol, Range range, uint32_t value) {
    // Distance 100 lies in the range from 97 on, so the 3 beyond the base goes above the code.
    out.Put(code.codes[symbol] | (value - range.base) << code.widths[symbol], code.widths[symbol] + range.extraBits);
  };
  for (const auto [value, distance] : std::span(items_, itemCount_)) {
    if (distance == 0) {
      out.Put(codes.main.codes[value], codes.main.widths[value]);
      continue;
    }
    const uint32_t lengthRange = kRangeOfLength[value];
    const uint32_t distanceRange = RangeOfDistance(distance);
    putInRange(codes.main, kFirstLengthSymbol + lengthRange, kLengthRanges[lengthRange], value);
    putInRange(codes.distance, distanceRange, kDistanceRanges[distanceRange], distance);
  }
  out.Put(codes.main.codes[kEndOfBlock], codes.main.widths[kEndOfBlock]);
  out_ = out;
}

void BlockWriter::WriteStored(ByteSpan text, bool isFinal) {
  // The body runs at least once, so an empty text still yields a block that can carry the final
  // flag. With 100000 bytes, a block of 65535 comes first without the flag, then one of 34465 with
  // it if `isFinal` is set.
  do {
    const auto size = static_cast<uint32_t>(std::min<size_t>(text.size(), kMaxStoredSize));
    BeginBlock(out_, kStoredBlock, isFinal && size == text.size());
    out_.Align();
    // The size fills the low 16 bits and its complement the high 16; the shift drops the
    // complement's upper half.
    out_.Put(size | ~size << 16, 32);
    out_.PutBytes(text.first(size));
    text = text.subspan(size);
  } while (!text.empty());
}

}  // namespace qmv::deflate
