// The alphabets and the fixed codes of DEFLATE (RFC 1951).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace qmv::deflate {

enum BlockType : uint32_t { kStoredBlock = 0, kFixedBlock = 1, kDynamicBlock = 2 };

constexpr uint32_t kMaxStoredSize = 65535;
constexpr uint32_t kMinLength = 3;
constexpr uint32_t kMaxLength = 258;
constexpr uint32_t kMaxDistance = 32768;
constexpr uint32_t kMaxCodeWidth = 15;

// The main alphabet: literals, the end of the block, match lengths.
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kFirstLengthSymbol = 257;
constexpr uint32_t kMainSymbols = 286;
constexpr uint32_t kDistanceSymbols = 30;

// The fixed codes give each alphabet two more symbols, which never occur.
constexpr uint32_t kFixedMainSymbols = 288;
constexpr uint32_t kFixedDistanceSymbols = 32;

// A symbol that stands for `base` plus the number in the extra bits after it.
struct Range {
  uint16_t base;
  uint8_t extraBits;
};

constexpr auto kLengthRanges = [] {
  std::array<Range, kMainSymbols - kFirstLengthSymbol> ranges{};
  for (uint32_t i = 0, base = kMinLength; i < ranges.size(); base += 1 << ranges[i++].extraBits) {
    ranges[i] = {static_cast<uint16_t>(base), static_cast<uint8_t>(std::max(i / 4, 1u) - 1)};
  }
  ranges.back() = {kMaxLength, 0};
  return ranges;
}();

constexpr auto kDistanceRanges = [] {
  std::array<Range, kDistanceSymbols> ranges{};
  for (uint32_t i = 0, base = 1; i < ranges.size(); base += 1 << ranges[i++].extraBits) {
    ranges[i] = {static_cast<uint16_t>(base), static_cast<uint8_t>(std::max(i / 2, 1u) - 1)};
  }
  return ranges;
}();

// The alphabet in which a dynamic block's header gives its code widths: the widths 0 to 15, and three kinds of run.
constexpr uint32_t kHeaderSymbols = 19;
constexpr uint32_t kMinHeaderSymbols = 4;
constexpr uint32_t kMaxHeaderCodeWidth = 7;
constexpr uint8_t kRepeatWidth = 16;
constexpr uint8_t kFewZeros = 17;
constexpr uint8_t kManyZeros = 18;
constexpr std::array<uint8_t, kHeaderSymbols> kHeaderOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr Range RunRange(uint32_t symbol) {
  constexpr Range kRuns[] = {{3, 2}, {3, 3}, {11, 7}};
  return kRuns[symbol - kRepeatWidth];
}

// The widths of the header's fields.
constexpr uint32_t kBlockTypeBits = 2;
constexpr uint32_t kSymbolCountBits = 5;
constexpr uint32_t kHeaderCountBits = 4;
constexpr uint32_t kHeaderWidthBits = 3;

constexpr auto kFixedMainWidths = [] {
  std::array<uint8_t, kFixedMainSymbols> widths{};
  for (uint32_t i = 0; i < widths.size(); ++i) widths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return widths;
}();

constexpr auto kFixedDistanceWidths = [] {
  std::array<uint8_t, kFixedDistanceSymbols> widths{};
  widths.fill(5);
  return widths;
}();

constexpr auto kReversedBytes = [] {
  std::array<uint8_t, 256> reversed{};
  for (uint32_t byte = 1; byte < reversed.size(); ++byte) reversed[byte] = reversed[byte / 2] / 2 | (byte & 1) << 7;
  return reversed;
}();

// Bits fill a byte from its lowest, yet a Huffman code is sent from its highest.
constexpr uint32_t ReverseCode(uint32_t code, uint32_t width) {
  return (kReversedBytes[code & 0xFF] << 8 | kReversedBytes[code >> 8]) >> (16 - width);
}

// Lists the symbols whose count or width is not 0, and returns how many there are. A small value uses few symbols, at
// places that no branch predictor can guess; hence a pass without branches.
template <typename Number>
constexpr uint32_t ListUsedSymbols(std::span<const Number> numbers, uint16_t* symbols) {
  uint32_t count = 0;
  for (uint32_t symbol = 0; symbol < numbers.size(); ++symbol) {
    symbols[count] = static_cast<uint16_t>(symbol);
    count += numbers[symbol] != 0;
  }
  return count;
}

}  // namespace qmv::deflate
