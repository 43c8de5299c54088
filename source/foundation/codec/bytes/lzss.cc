/*
 * Packs bytes into groups of eight literals or matches and unpacks them again. The encoder's
 * parser hands each item to a GroupWriter, which holds a group back until its flags are complete;
 * the decoder feeds a ring that also writes to the sink. The format has no end mark, so the end of
 * the data closes it.
 */
#include "codec/bytes/lzss.h"

#include "codec/bytes/ring.h"

namespace qmv {
namespace {

// The longest match is 2 + 15, as its length has 4 bits. The first position, 4079, is 4096 - 17.
constexpr RingShape kRing = {
    .size = 4096, .firstPosition = 4079, .minLength = 2, .maxLength = 17, .matchesAtZero = true};
constexpr uint8_t kRingFiller = ' ';
constexpr int kGroupItems = 8;

// Collects a group, whose flag byte is known last but written first.
class GroupWriter {
 public:
  explicit GroupWriter(ZKS_BitIO& sink) : sink_(sink) {}

  void PutLiteral(uint8_t byte) {
    bytes_[0] |= 1 << items_;
    bytes_[size_++] = byte;
    EndItem();
  }

  void PutMatch(uint32_t position, uint32_t length) {
    bytes_[size_++] = static_cast<uint8_t>(position);
    // Position 4079 (0xFEF) with length 5 gives the bytes 0xEF and 0xF3; DecodeGroup rebuilds 0xF
    // << 8 | 0xEF and 3 + 2.
    bytes_[size_++] = static_cast<uint8_t>(position >> 8 << 4 | (length - kRing.minLength));
    EndItem();
  }

  void Flush() {
    // An empty group is not written, so input that fills its last group exactly leaves no stray
    // flag byte.
    if (items_ > 0) PutBitIOBytes(sink_, bytes_, size_);
    bytes_[0] = 0;
    size_ = 1;
    items_ = 0;
  }

 private:
  void EndItem() {
    if (++items_ == kGroupItems) Flush();
  }

  ZKS_BitIO& sink_;
  uint8_t bytes_[1 + 2 * kGroupItems] = {};
  size_t size_ = 1;
  int items_ = 0;
};

// False at the end of the data.
[[nodiscard]] bool DecodeGroup(ZKS_BitIO& source, RingWriter& ring) {
  const int flags = GetBitIOByte(source);
  if (flags < 0) return false;
  for (int item = 0; item < kGroupItems; ++item) {
    const int first = GetBitIOByte(source);
    // A normal end too, because the last group may hold fewer than eight items.
    if (first < 0) return false;
    if (flags >> item & 1) {
      ring.PutLiteral(first);
      continue;
    }
    const int second = GetBitIOByte(source);
    if (second < 0) return false;
    ring.PutMatch(second >> 4 << 8 | first, (second & 0x0F) + kRing.minLength);
  }
  return true;
}

}  // namespace

[[nodiscard]] bool LZSSEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state) {
  CallState call(kMethodLZSS, state);
  auto* finder = call.Encoder<RingMatchFinder>();
  if (!finder) return false;
  std::array<uint8_t, kRing.maxLength> preset;
  // Stands for the spaces in the decoder's fresh ring, so that even the first bytes of the input
  // can match them.
  preset.fill(kRingFiller);
  finder->Start(source, preset);
  GroupWriter group(sink);
  ParseIntoRing(
      *finder, source, preset.size(), kRing, [&](uint8_t byte) { group.PutLiteral(byte); },
      [&](uint32_t position, uint32_t length) { group.PutMatch(position, length); });
  group.Flush();
  return StreamsAreSound(source, sink);
}

[[nodiscard]] bool LZSSDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* /*state*/) {
  uint8_t bytes[kRing.size];
  RingWriter ring(bytes, kRing, kRingFiller, sink);
  while (!sink.failed && DecodeGroup(source, ring)) {
  }
  return StreamsAreSound(sink, source);
}

}  // namespace qmv
