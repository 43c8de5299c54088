// Buffered bit streams, most significant bit first: a byte stream with a 64-bit accumulator in front of it.
//
// A stream is used either by bits or by whole bytes, never both ways.
#pragma once

#include "codec/byte_io.h"
#include "kit/bytes.h"

namespace qmv {

struct ZKS_BitIO {
  // A reader's next bits start at the top; past `count` of them come more bits of the data, or zeros. A writer's
  // waiting bits, fewer than 32, end at the bottom.
  uint64_t bits = 0;
  uint64_t count = 0;
  bool fillsWithOnes = false;  // How a writer completes its last byte.
  ZKS_ByteIO bytes;
};

// Numbers written as digits of `unitWidth` bits (at most 8) and closed by a comma, which is narrower than a digit and
// begins no digit.
struct DigitCode {
  uint32_t unitWidth;
  uint32_t comma;
  uint32_t commaWidth;
};

[[nodiscard]] ZKS_BitIO* OpenBitIOFile(StreamMode mode, const char* path);
[[nodiscard]] ZKS_BitIO* OpenBitIOProc(StreamMode mode, StreamIOProc proc, void* context);

// Keeps the fill.
inline void ResetBitIO(ZKS_BitIO& stream) {
  stream.bits = stream.count = 0;
  ResetByteIO(stream.bytes);
}

inline void SetBitIOFill(ZKS_BitIO& stream, bool ones) { stream.fillsWithOnes = ones; }

// What a reader's accumulator can always be filled to.
constexpr uint32_t kMaxHeldBits = 56;

[[nodiscard]] bool HoldBitsByBytes(ZKS_BitIO& stream, uint32_t wanted);

// Tops the accumulator up, and tells whether it holds `wanted` bits; if not, it holds all that is left of the data.
[[nodiscard]] inline bool HoldBits(ZKS_BitIO& stream, uint32_t wanted) {
  if (stream.bytes.end - stream.bytes.next < 8) [[unlikely]]
    return HoldBitsByBytes(stream, wanted);
  stream.bits |= __builtin_bswap64(LoadLE<uint64_t>(stream.bytes.next)) >> stream.count;
  stream.bytes.next += (63 - stream.count) / 8;
  stream.count |= kMaxHeldBits;
  return true;
}

// Consumes bits that are held.
inline void DropBits(ZKS_BitIO& stream, uint64_t count) {
  stream.bits <<= count;
  stream.count -= count;
}

// The next `width` bits (at most 32), or `endValue` when the data ends first.
inline uint32_t GetIOBits(ZKS_BitIO& stream, uint32_t width, uint32_t endValue) {
  if (width == 0) return 0;
  if (stream.count < width && !HoldBits(stream, width)) {
    DropBits(stream, stream.count);
    return endValue;
  }
  const auto value = static_cast<uint32_t>(stream.bits >> (64 - width));
  DropBits(stream, width);
  return value;
}

// An end value that no field of fewer than 32 bits can have.
constexpr uint32_t kEndOfBits = UINT32_MAX;

// 0, 1, or -1 at the end.
inline int GetIOBit(ZKS_BitIO& stream) { return static_cast<int>(GetIOBits(stream, 1, kEndOfBits)); }

// Counts one bits and consumes the zero after them, but stops at `limit` ones. -1 when the data ends first.
[[nodiscard]] int GetIOUnary(ZKS_BitIO& stream, int limit);

// Reads digits and their comma, and returns how many digits there were. Stops without a comma when `digits` is full.
// -1 when the data ends first.
[[nodiscard]] int GetIODigits(ZKS_BitIO& stream, std::span<uint8_t> digits, DigitCode code);

// Appends the low `width` bits (at most 32) of `value`. False once the stream has failed.
inline bool PutIOBits(ZKS_BitIO& stream, uint32_t value, uint32_t width) {
  stream.bits = stream.bits << width | (value & ((uint64_t{1} << width) - 1));
  stream.count += width;
  if (stream.count >= 32) {
    stream.count -= 32;
    const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(stream.bits >> stream.count));
    PutIOBytes(stream.bytes, &word, sizeof word);
  }
  return !stream.bytes.failed;
}

inline bool PutIOBit(ZKS_BitIO& stream, bool bit) { return PutIOBits(stream, bit, 1); }
bool PutIODigits(ZKS_BitIO& stream, std::span<const uint8_t> digits, DigitCode code);

inline int GetBitIOByte(ZKS_BitIO& stream) { return GetIOByte(stream.bytes); }
inline size_t GetBitIOBytes(ZKS_BitIO& stream, void* bytes, size_t count) {
  return GetIOBytes(stream.bytes, bytes, count);
}
inline bool PutBitIOByte(ZKS_BitIO& stream, uint8_t byte) { return PutIOByte(stream.bytes, byte); }
inline bool PutBitIOBytes(ZKS_BitIO& stream, const void* bytes, size_t count) {
  return PutIOBytes(stream.bytes, bytes, count);
}

// As for byte streams; a writer first completes its last byte.
[[nodiscard]] bool FinishBitIO(ZKS_BitIO& stream);
void CloseBitIO(ZKS_BitIO* stream, bool abort, int* error);

// What a method returns when it has met nothing invalid: whether neither of its streams has reported an error.
template <typename Unit>
[[nodiscard]] bool StreamsAreSound(const BufferedStream<Unit>& plain, const ZKS_BitIO& packed) {
  return !plain.error && !packed.bytes.error;
}

}  // namespace qmv
