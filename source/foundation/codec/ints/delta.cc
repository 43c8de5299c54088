/*
 * Writes and reads the codes through the shared batch loops. Decoding first looks up the head of a
 * code in a table and takes the whole code from the accumulator; GetCode then reads field by field
 * whatever the table leaves, which is the escape, invalid heads and codes not fully held. Both
 * ways must give the same value for the same bits.
 */
#include "codec/ints/delta.h"

#include <array>
#include <bit>

#include "codec/ints/batches.h"

namespace qmv {
namespace {

constexpr int kMaxOnes = 5;
constexpr int kEscapeOnes = 64;
constexpr uint32_t kMaxLength = 32;

// A code's head is all that comes before the bits of x.
constexpr uint32_t kMaxHeadWidth = 2 * kMaxOnes + 1;

// The defaults mark a head that no length has: the width stops the fast run, and length 1 keeps
// the shift in PeekCode valid.
struct Head {
  uint8_t codeWidth = kRareCodeWidth;
  uint8_t length = 1;
};

constexpr uint32_t HeadWidth(uint32_t length) { return 2 * std::bit_width(length) - 1; }

// The ones, the zero and the low bits of `length`.
constexpr uint32_t HeadBits(uint32_t length) {
  const uint32_t top = std::bit_floor(length);
  // Length 5 has top 4, which gives 3 * 8 + 1 = 25, or 11001: two ones, the zero and 01.
  return (top - 1) * 2 * top + length - top;
}

// By the first kMaxHeadWidth bits of a code.
constexpr auto kHeads = [] {
  std::array<Head, 1 << kMaxHeadWidth> heads{};
  for (uint32_t length = 1; length <= kMaxLength; ++length) {
    const uint32_t spare = kMaxHeadWidth - HeadWidth(length);
    // A head owns all the slots that begin with its bits: length 5 is 5 bits wide and fills 64
    // slots from 1600.
    std::fill_n(heads.begin() + (HeadBits(length) << spare), 1 << spare,
                Head{static_cast<uint8_t>(HeadWidth(length) + length - 1), static_cast<uint8_t>(length)});
  }
  return heads;
}();

void PutCode(ZKS_BitIO& sink, uint32_t value) {
  // Here value + 1 would wrap to 0, which has no length.
  if (value == UINT32_MAX) [[unlikely]] {
    for (int ones = 0; ones < kEscapeOnes; ones += 32) PutIOBits(sink, UINT32_MAX, 32);
    PutIOBit(sink, false);
    return;
  }
  const uint32_t length = std::bit_width(value + 1);
  PutIOBits(sink, HeadBits(length), HeadWidth(length));
  // The leading one of x is implied by the length. Value 4 has x = 101 and length 3, so head 101
  // is followed by 01.
  PutIOBits(sink, value + 1, length - 1);
}

PeekedCode PeekCode(uint64_t bits) {
  const Head head = kHeads[bits >> (64 - kMaxHeadWidth)];
  const uint32_t lowMask = (1u << (head.length - 1)) - 1;
  // Adding the mask restores the leading one and takes off the 1 that was added: for 10101, 1 + 3
  // = 4.
  return {(static_cast<uint32_t>(bits >> (64 - head.codeWidth)) & lowMask) + lowMask, head.codeWidth};
}

// A field that the end of the data cuts off counts as 0.
IntCode GetCode(ZKS_BitIO& source, uint32_t& value) {
  const int ones = GetIOUnary(source, kEscapeOnes + 1);
  if (ones < 0) return IntCode::kEnd;
  if (ones == kEscapeOnes) {
    value = UINT32_MAX;
    return IntCode::kValue;
  }
  if (ones > kMaxOnes) return IntCode::kInvalid;
  const uint32_t length = (1u << ones) + GetIOBits(source, ones, 0);
  // Five ones can announce lengths 32 to 63, of which only 32 exists.
  if (length > kMaxLength) return IntCode::kInvalid;
  value = (1u << (length - 1)) - 1 + GetIOBits(source, length - 1, 0);
  return IntCode::kValue;
}

}  // namespace

[[nodiscard]] bool DeltaEncode(ZKS_WordIO& source, ZKS_BitIO& sink) {
  // Each code contains a zero, so the ones that fill the last byte cannot pass for one.
  SetBitIOFill(sink, true);
  return EncodeInBatches(source, sink, [&](uint32_t value) { PutCode(sink, value); });
}

[[nodiscard]] bool DeltaDecode(ZKS_BitIO& source, ZKS_WordIO& sink) {
  return DecodeInBatches(
      source, sink, [&](uint32_t* next, uint32_t* end) { return GetBitCodeRun<PeekCode>(source, next, end); },
      [&](uint32_t& value) { return GetCode(source, value); });
}

[[nodiscard]] bool DeltaDecodeFirst(ZKS_BitIO& source, uint32_t& value) {
  return GetCode(source, value) != IntCode::kInvalid && !source.bytes.error;
}

}  // namespace qmv
