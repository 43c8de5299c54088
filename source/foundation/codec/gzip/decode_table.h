// The table that decodes one Huffman code.
//
// It is indexed by the next bits of the data, and is no larger than the widest code needs: a small value builds a
// small table. The rare codes that are wider than the largest table are found by counting through the widths.
#pragma once

#include <span>

#include "codec/gzip/format.h"

namespace qmv::deflate {

enum class SymbolKind : uint8_t { kInvalid, kLiteral, kRange, kEnd, kTooWide };

struct alignas(4) DecodedSymbol {
  uint8_t width : 4 = 0;  // Of its code.
  uint8_t extraBits : 4 = 0;
  SymbolKind kind = SymbolKind::kInvalid;
  uint16_t value = 0;  // A literal, or the base of a range.
};

template <uint32_t kSymbols, uint32_t kMaxIndexBits>
class DecodeTable {
 public:
  using Meanings = std::array<DecodedSymbol, kSymbols>;

  // Refuses widths that make no complete code. With `maySpare`, a single code of one bit, or none, will do as well.
  [[nodiscard]] constexpr bool Build(std::span<const uint8_t> widths, const Meanings& meanings, bool maySpare) {
    uint16_t used[kSymbols];
    const uint32_t usedCount = ListUsedSymbols(widths, used);
    counts_.fill(0);
    for (uint32_t i = 0; i < usedCount; ++i) ++counts_[widths[used[i]]];

    std::array<uint16_t, kMaxCodeWidth + 2> starts{};
    int32_t spare = 1;
    uint32_t maxWidth = 1;
    for (uint32_t width = 1; width <= kMaxCodeWidth; ++width) {
      spare = 2 * spare - counts_[width];
      starts[width + 1] = starts[width] + counts_[width];
      if (counts_[width] > 0) maxWidth = width;
    }
    if (spare < 0 || (spare > 0 && !(maySpare && maxWidth == 1))) return false;

    for (uint32_t i = 0; i < usedCount; ++i) {
      DecodedSymbol symbol = meanings[used[i]];
      symbol.width = widths[used[i]];
      sorted_[starts[widths[used[i]]]++] = symbol;
    }
    FillEntries(maxWidth);
    return true;
  }

  DecodedSymbol Find(uint64_t bits) const {
    const DecodedSymbol symbol = entries_[bits & mask_];
    return symbol.kind == SymbolKind::kTooWide ? FindWide(bits) : symbol;
  }

 private:
  // The table for one more bit is two copies of the table so far, and then the codes of that width.
  constexpr void FillEntries(uint32_t maxWidth) {
    const uint32_t indexBits = std::min(maxWidth, kMaxIndexBits);
    entries_[0] = {.kind = maxWidth > indexBits ? SymbolKind::kTooWide : SymbolKind::kInvalid};
    uint32_t code = 0;
    uint32_t next = 0;
    for (uint32_t width = 1; width <= indexBits; ++width, code *= 2) {
      const uint32_t half = 1 << (width - 1);
      std::copy_n(entries_.begin(), half, entries_.begin() + half);
      for (uint32_t left = counts_[width]; left > 0; --left) entries_[ReverseCode(code++, width)] = sorted_[next++];
    }
    mask_ = (1 << indexBits) - 1;
    firstWideCode_ = code;
    firstWideSymbol_ = next;
  }

  DecodedSymbol FindWide(uint64_t bits) const {
    const uint32_t ahead = ReverseCode(bits & ((1 << kMaxCodeWidth) - 1), kMaxCodeWidth);
    uint32_t firstCode = firstWideCode_;
    uint32_t firstSymbol = firstWideSymbol_;
    for (uint32_t width = kMaxIndexBits + 1; width <= kMaxCodeWidth; ++width) {
      const uint32_t rank = (ahead >> (kMaxCodeWidth - width)) - firstCode;
      if (rank < counts_[width]) return sorted_[firstSymbol + rank];
      firstSymbol += counts_[width];
      firstCode = 2 * (firstCode + counts_[width]);
    }
    return {};
  }

  uint32_t mask_ = 0;
  uint32_t firstWideCode_ = 0;
  uint32_t firstWideSymbol_ = 0;
  std::array<uint16_t, kMaxCodeWidth + 1> counts_{};  // Of the codes of each width.
  std::array<DecodedSymbol, 1 << kMaxIndexBits> entries_{};
  std::array<DecodedSymbol, kSymbols> sorted_{};  // In the order of their codes.
};

}  // namespace qmv::deflate
