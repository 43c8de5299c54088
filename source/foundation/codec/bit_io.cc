/*
 * Does the less frequent work of bit streams: opening and closing them, refilling near the end of
 * the buffer, and reading or writing unary counts and digit strings. Readers go through the
 * accumulator, which is refilled here byte by byte when fewer than eight bytes are buffered. A
 * writer's last bits reach the byte stream in FinishBitIO, which has to run before the stream is
 * detached.
 */
#include "codec/bit_io.h"

#include "codec/allocation.h"

namespace qmv {

[[nodiscard]] ZKS_BitIO* OpenBitIOFile(StreamMode mode, const char* path) {
  ZKS_BitIO* stream = path ? NewObject<ZKS_BitIO>() : nullptr;
  // A failed allocation leaves by the same return as success, with null.
  if (!stream || AttachFile(stream->bytes, mode, path)) return stream;
  DeleteObject(stream);
  return nullptr;
}

[[nodiscard]] ZKS_BitIO* OpenBitIOProc(StreamMode mode, StreamIOProc proc, void* context) {
  ZKS_BitIO* stream = proc ? NewObject<ZKS_BitIO>() : nullptr;
  if (stream) AttachProc(stream->bytes, mode, proc, context);
  return stream;
}

[[nodiscard]] bool HoldBitsByBytes(ZKS_BitIO& stream, uint32_t wanted) {
  while (stream.count < wanted) {
    const int byte = GetIOByte(stream.bytes);
    if (byte < 0) return false;
    // Places the byte right below the held bits: with none held it is shifted by 56 to the top,
    // with 3 held by 53. `wanted` may not exceed 56, or the shift could become negative.
    stream.bits |= static_cast<uint64_t>(byte) << (kMaxHeldBits - stream.count);
    stream.count += 8;
  }
  return true;
}

[[nodiscard]] int GetIOUnary(ZKS_BitIO& stream, int limit) {
  for (int ones = 0; ones < limit; ++ones) {
    const int bit = GetIOBit(stream);
    if (bit != 1) return bit < 0 ? -1 : ones;
  }
  return limit;
}

[[nodiscard]] int GetIODigits(ZKS_BitIO& stream, std::span<uint8_t> digits, DigitCode code) {
  const uint32_t tailWidth = code.unitWidth - code.commaWidth;
  int count = 0;
  for (uint8_t& digit : digits) {
    // The end needs no test here, since kEndOfBits equals no comma and the tail read reports it.
    // With 4-bit digits and the 2-bit comma 3, the bits 1001 give head 2 and tail 1, so the digit
    // is 2 << 2 | 1 = 9.
    const uint32_t head = GetIOBits(stream, code.commaWidth, kEndOfBits);
    if (head == code.comma) break;
    const uint32_t tail = GetIOBits(stream, tailWidth, kEndOfBits);
    if (tail == kEndOfBits) return -1;
    digit = static_cast<uint8_t>(head << tailWidth | tail);
    ++count;
  }
  return count;
}

bool PutIODigits(ZKS_BitIO& stream, std::span<const uint8_t> digits, DigitCode code) {
  for (const uint8_t digit : digits) PutIOBits(stream, digit, code.unitWidth);
  return PutIOBits(stream, code.comma, code.commaWidth);
}

[[nodiscard]] bool FinishBitIO(ZKS_BitIO& stream) {
  if (stream.bytes.mode == kStreamWrite) {
    // Pads to a whole byte: 13 waiting bits get 3 more, 16 get none.
    PutIOBits(stream, stream.fillsWithOnes ? UINT32_MAX : 0, (8 - stream.count % 8) % 8);
    while (stream.count > 0) {
      stream.count -= 8;
      PutIOByte(stream.bytes, static_cast<uint8_t>(stream.bits >> stream.count));
    }
  }
  return FinishByteIO(stream.bytes);
}

void CloseBitIO(ZKS_BitIO* stream, bool abort, int* error) {
  if (!stream) return;
  if (!abort) (void)FinishBitIO(*stream);  // A failure to finish shows in `error`.
  DetachStream(stream->bytes, error);
  DeleteObject(stream);
}

}  // namespace qmv
