// The loops that all integer methods share: values travel to and from the word stream in batches.
#pragma once

#include "codec/bit_io.h"
#include "codec/word_io.h"

namespace qmv {

constexpr size_t kIntBatchSize = 2048;

// What a decoder finds where a code may begin.
enum class [[nodiscard]] IntCode{kValue, kEnd, kInvalid};

// Calls `put(value)` for every value of `source`.
template <typename Put>
[[nodiscard]] bool EncodeInBatches(ZKS_WordIO& source, ZKS_BitIO& sink, Put put) {
  uint32_t batch[kIntBatchSize];
  while (const size_t count = GetIOWords(source, batch, kIntBatchSize)) {
    for (const uint32_t value : std::span(batch, count)) put(value);
  }
  return StreamsAreSound(source, sink);
}

// `getRun(values, end)` decodes as many ordinary codes as it can do quickly, and returns where it stopped filling.
// `getOne(value)` copes with everything else: rare codes, the end of the buffer and the end of the data.
template <typename GetRun, typename GetOne>
[[nodiscard]] bool DecodeInBatches(ZKS_BitIO& source, ZKS_WordIO& sink, GetRun getRun, GetOne getOne) {
  uint32_t batch[kIntBatchSize];
  uint32_t* const end = batch + kIntBatchSize;
  for (IntCode code = IntCode::kValue; code == IntCode::kValue;) {
    uint32_t* next = batch;
    while ((next = getRun(next, end)) != end && (code = getOne(*next)) == IntCode::kValue) ++next;
    if (code == IntCode::kInvalid) return false;
    if (!PutIOWords(sink, batch, next - batch)) break;
  }
  return StreamsAreSound(sink, source);
}

// A decoded code at the top of the accumulator.
struct PeekedCode {
  uint32_t value;
  uint32_t width;
};

// The width of a code that is left to `getOne`: more than the accumulator ever holds.
constexpr uint32_t kRareCodeWidth = 64;

// A `getRun` for bit codes. The accumulator stays in registers, and one load serves all the codes that it brings in.
template <PeekedCode (*kPeek)(uint64_t bits)>
[[nodiscard]] uint32_t* GetBitCodeRun(ZKS_BitIO& source, uint32_t* next, uint32_t* end) {
  while (next != end) {
    (void)HoldBits(source, kMaxHeldBits);  // Short of bits, it holds the rest; the codes find the end.
    uint64_t bits = source.bits;
    uint64_t count = source.count;
    const uint32_t* const first = next;
    for (PeekedCode code; next != end && (code = kPeek(bits)).width <= count;) {
      *next++ = code.value;
      bits <<= code.width;
      count -= code.width;
    }
    source.bits = bits;
    source.count = count;
    if (next == first) break;
  }
  return next;
}

}  // namespace qmv
