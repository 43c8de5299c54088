#include "codec/gzip/huffman.h"

namespace qmv::deflate {
namespace {

// A symbol under its count, so that the numbers sort by count.
using Leaf = uint32_t;
constexpr uint32_t kSymbolBits = 9;
constexpr uint32_t CountOf(Leaf leaf) { return leaf >> kSymbolBits; }
constexpr uint32_t SymbolOf(Leaf leaf) { return leaf & ((1 << kSymbolBits) - 1); }

// How many codes there are of each width.
using WidthCounts = std::array<uint32_t, kMaxCodeWidth + 1>;

// Rarest first. Small counts, which are all that a small value has, are sorted by counting.
void SortLeaves(std::span<const uint32_t> counts, std::span<const uint16_t> symbols, Leaf* leaves) {
  constexpr uint32_t kLargeCount = 32;
  std::array<uint16_t, kLargeCount + 2> starts{};
  for (const uint16_t symbol : symbols) ++starts[std::min(counts[symbol], kLargeCount) + 1];
  for (uint32_t count = 1; count <= kLargeCount; ++count) starts[count] += starts[count - 1];
  Leaf* const large = leaves + starts[kLargeCount];
  for (const uint16_t symbol : symbols) {
    leaves[starts[std::min(counts[symbol], kLargeCount)]++] = counts[symbol] << kSymbolBits | symbol;
  }
  std::sort(large, leaves + symbols.size());
}

// Builds the tree's inner nodes, lightest first, and notes each one's parent. The last is the root.
void JoinLeaves(std::span<const Leaf> leaves, uint16_t* parents) {
  uint32_t weights[kFixedMainSymbols];
  size_t nextLeaf = 0;
  size_t nextNode = 0;
  for (size_t node = 0; node + 1 < leaves.size(); ++node) {
    uint32_t weight = 0;
    weights[node] = UINT32_MAX;
    for (int child = 0; child < 2; ++child) {
      const uint32_t leafWeight = nextLeaf < leaves.size() ? CountOf(leaves[nextLeaf]) : UINT32_MAX;
      const bool takesLeaf = leafWeight <= weights[nextNode];
      weight += std::min(leafWeight, weights[nextNode]);
      parents[nextNode] = static_cast<uint16_t>(node);  // Holds once that node is taken.
      nextLeaf += takesLeaf;
      nextNode += !takesLeaf;
    }
    weights[node] = weight;
  }
}

// From the root down, each inner node turns one code into two that are a bit wider. One that lies too deep splits the
// widest code that may still be split instead, so the code stays complete.
WidthCounts CountWidths(const uint16_t* parents, size_t nodeCount, uint32_t maxWidth) {
  WidthCounts counts{};
  uint16_t depths[kFixedMainSymbols];
  depths[nodeCount - 1] = 0;
  counts[1] = 2;
  for (size_t node = nodeCount - 1; node-- > 0;) {
    depths[node] = depths[parents[node]] + 1;
    uint32_t width = std::min<uint32_t>(depths[node], maxWidth - 1);
    while (counts[width] == 0) --width;
    --counts[width];
    counts[width + 1] += 2;
  }
  return counts;
}

}  // namespace

void ChooseCodeWidths(std::span<const uint32_t> counts, uint32_t maxWidth, std::span<uint8_t> widths) {
  std::ranges::fill(widths, 0);
  uint16_t symbols[kFixedMainSymbols];
  const uint32_t leafCount = ListUsedSymbols(counts, symbols);
  if (leafCount < 2) {
    widths[0] = widths[leafCount == 1 && symbols[0] != 0 ? symbols[0] : 1] = 1;
    return;
  }
  Leaf leaves[kFixedMainSymbols];
  uint16_t parents[kFixedMainSymbols];
  SortLeaves(counts, {symbols, leafCount}, leaves);
  JoinLeaves({leaves, leafCount}, parents);
  const WidthCounts widthCounts = CountWidths(parents, leafCount - 1, maxWidth);
  const Leaf* leaf = leaves;
  for (uint32_t width = maxWidth; width > 0; --width) {
    for (uint32_t left = widthCounts[width]; left > 0; --left) widths[SymbolOf(*leaf++)] = static_cast<uint8_t>(width);
  }
}

}  // namespace qmv::deflate
