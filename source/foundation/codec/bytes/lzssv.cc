/*
 * Packs bytes into a bit stream of literals and matches whose position and length widths can be
 * set per thread, and unpacks it. Both directions derive the same ring shape from the widths. The
 * stream does not record them, so a decoder must run with the widths of its encoder.
 */
#include "codec/bytes/lzssv.h"

#include "codec/bytes/ring.h"

namespace qmv {
namespace {

constexpr MethodWidths kStandardWidths = {12, 4};
constexpr uint32_t kMinIndexBits = 8;
constexpr uint32_t kMaxIndexBits = 15;
constexpr uint32_t kMaxLengthBits = 7;
constexpr uint32_t kLiteralWidth = 9;
constexpr uint32_t kLiteralFlag = 1 << 8;
// Free to mark the end because the ring shape allows no match at position 0.
constexpr uint32_t kEndPosition = 0;

using RingBytes = std::array<uint8_t, 1 << kMaxIndexBits>;

// The shortest match is the first that takes fewer bits than its literals.
constexpr RingShape ShapeFor(uint32_t indexBits, uint32_t lengthBits) {
  // With widths 12 and 4 a match takes 17 bits and 17 / 9 is 1, so matches run from 2 bytes (18
  // bits as literals) to 1 + 16 = 17. Widths 15 and 7 give 23 / 9 = 2 and lengths 3 to 130.
  const uint32_t breakEven = (1 + indexBits + lengthBits) / kLiteralWidth;
  return {.size = 1u << indexBits,
          .firstPosition = 1,
          .minLength = breakEven + 1,
          .maxLength = breakEven + (1u << lengthBits),
          .matchesAtZero = false};
}

}  // namespace

[[nodiscard]] bool InitLZSSVMethod(uint32_t indexBits, uint32_t lengthBits) {
  // The ranges are tested first, so refused widths leave the thread's setting alone.
  return indexBits >= kMinIndexBits && indexBits <= kMaxIndexBits && lengthBits >= 1 && lengthBits <= kMaxLengthBits &&
         InitThreadState(kMethodLZSSV, {indexBits, lengthBits});
}

[[nodiscard]] bool LZSSVEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state) {
  CallState call(kMethodLZSSV, state);
  auto* finder = call.Encoder<RingMatchFinder>();
  if (!finder) return false;
  finder->Start(source);
  // Refused before anything is written to the sink.
  if (finder->size() == 0) return false;
  const MethodWidths widths = call.WidthsOr(kStandardWidths);
  const uint32_t indexBits = widths.first;
  const uint32_t lengthBits = widths.second;
  const RingShape shape = ShapeFor(indexBits, lengthBits);
  ParseIntoRing(
      *finder, source, 0, shape, [&](uint8_t byte) { PutIOBits(sink, kLiteralFlag | byte, kLiteralWidth); },
      [&](uint32_t position, uint32_t length) {
        // The item's leading 0 flag comes from the extra bit of width, as a position fits
        // `indexBits`. At the standard widths, position 5 and length 4 give 5 << 4 | 2 = 82 in 17
        // bits.
        PutIOBits(sink, position << lengthBits | (length - shape.minLength), 1 + indexBits + lengthBits);
      });
  // Flag and position in one, 13 zero bits at the standard widths; no length follows, and the
  // decoder stops before reading one.
  PutIOBits(sink, kEndPosition, 1 + indexBits);
  return StreamsAreSound(source, sink);
}

[[nodiscard]] bool LZSSVDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state) {
  CallState call(kMethodLZSSV, state);
  auto* bytes = call.Decoder<RingBytes>();
  if (!bytes) return false;
  const auto [indexBits, lengthBits] = call.WidthsOr(kStandardWidths);
  const RingShape shape = ShapeFor(indexBits, lengthBits);
  // Cleared, so that damaged data cannot copy from the value before.
  RingWriter ring(bytes->data(), shape, 0, sink);
  for (int flag; !sink.failed && (flag = GetIOBit(source)) >= 0;) {
    if (flag == 1) {
      const uint32_t byte = GetIOBits(source, 8, kEndOfBits);
      if (byte == kEndOfBits) break;
      ring.PutLiteral(byte);
      continue;
    }
    // Data that ends inside the position yields kEndPosition, so it stops the loop just as the
    // written mark does.
    const uint32_t position = GetIOBits(source, indexBits, kEndPosition);
    if (position == kEndPosition) break;
    const uint32_t length = GetIOBits(source, lengthBits, kEndOfBits);
    if (length == kEndOfBits) break;
    ring.PutMatch(position, length + shape.minLength);
  }
  return StreamsAreSound(sink, source);
}

}  // namespace qmv
