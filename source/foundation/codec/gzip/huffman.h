// Making the Huffman codes of a block.
#pragma once

#include <span>

#include "codec/gzip/format.h"

namespace qmv::deflate {

// Chooses code widths of at most `maxWidth` for symbols that occur `counts` times (below 2^23), 0 for those that do
// not occur. There are always at least two codes, so that the code is complete.
void ChooseCodeWidths(std::span<const uint32_t> counts, uint32_t maxWidth, std::span<uint8_t> widths);

template <uint32_t kSymbols>
struct HuffmanCode {
  std::array<uint8_t, kSymbols> widths{};
  std::array<uint16_t, kSymbols> codes{};  // Reversed, as they are sent.

  // Derives the codes from the widths.
  constexpr void AssignCodes() {
    uint16_t used[kSymbols];
    const uint32_t usedCount = ListUsedSymbols(std::span<const uint8_t>(widths), used);
    std::array<uint32_t, kMaxCodeWidth + 2> next{};
    for (uint32_t i = 0; i < usedCount; ++i) ++next[widths[used[i]] + 1];
    for (uint32_t width = 1; width <= kMaxCodeWidth; ++width) next[width + 1] = 2 * (next[width] + next[width + 1]);
    for (uint32_t i = 0; i < usedCount; ++i) {
      const uint32_t width = widths[used[i]];
      codes[used[i]] = static_cast<uint16_t>(ReverseCode(next[width]++, width));
    }
  }

  // The bits that the codes of so many symbols take.
  uint32_t Cost(const std::array<uint32_t, kSymbols>& counts) const {
    uint32_t bits = 0;
    for (uint32_t symbol = 0; symbol < kSymbols; ++symbol) bits += counts[symbol] * widths[symbol];
    return bits;
  }
};

}  // namespace qmv::deflate
