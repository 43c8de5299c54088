#include "codec/ints/nlzb.h"

#include <array>
#include <bit>

#include "codec/ints/batches.h"

namespace qmv {
namespace {

// The tags that share their byte with the value's top byte, by the number of bytes after them.
constexpr std::array<uint8_t, 5> kSharedTags = {0x00, 0x40, 0x80, 0xC0, 0xE0};
constexpr uint8_t kBareTag = 0xE0;  // Plus the number of bytes after it.
constexpr uint32_t kMaxTail = 4;

struct Tag {
  uint8_t size = 0;  // Of the whole code; 0 for a tag that does not exist.
  uint8_t top = 0;   // The part of the value that the tag holds.
};

constexpr auto kTags = [] {
  std::array<Tag, 256> tags{};
  for (uint8_t tail = 0; tail < kMaxTail; ++tail) {
    for (uint8_t tag = kSharedTags[tail]; tag < kSharedTags[tail + 1]; ++tag) {
      tags[tag] = {static_cast<uint8_t>(tail + 1), static_cast<uint8_t>(tag - kSharedTags[tail])};
    }
    tags[kBareTag + tail + 1].size = tail + 2;
  }
  return tags;
}();

void PutCode(ZKS_BitIO& sink, uint32_t value) {
  uint32_t tail = (std::bit_width(value | 1) - 1) / 8;
  const uint32_t shared = kSharedTags[tail] + (value >> 8 * tail);
  if (shared < kSharedTags[tail + 1]) {
    PutBitIOByte(sink, shared);
  } else {
    PutBitIOByte(sink, kBareTag + ++tail);
  }
  while (tail-- > 0) PutBitIOByte(sink, value >> 8 * tail);
}

// Decodes in place for as long as eight bytes can be loaded at once.
[[nodiscard]] uint32_t* GetRun(ZKS_BitIO& source, uint32_t* next, uint32_t* end) {
  constexpr uint64_t kLongCodeBits = 0xC0C0C0C0C0C0C0C0;
  const uint8_t* in = source.bytes.next;
  const uint8_t* const inEnd = source.bytes.end;
  while (inEnd - in >= 8 && next != end) {
    const auto eight = LoadLE<uint64_t>(in);
    if ((eight & kLongCodeBits) == 0 && end - next >= 8) {
      for (int i = 0; i < 8; ++i) *next++ = static_cast<uint8_t>(eight >> 8 * i);
      in += 8;
      continue;
    }
    const Tag tag = kTags[static_cast<uint8_t>(eight)];
    if (tag.size == 0) break;
    *next++ = static_cast<uint32_t>(__builtin_bswap64((eight & ~uint64_t{0xFF}) | tag.top) >> (64 - 8 * tag.size));
    in += tag.size;
  }
  source.bytes.next = in;
  return next;
}

IntCode GetCode(ZKS_BitIO& source, uint32_t& value) {
  const int first = GetBitIOByte(source);
  if (first < 0) return IntCode::kEnd;
  const Tag tag = kTags[first];
  if (tag.size == 0) return IntCode::kInvalid;
  uint32_t sum = tag.top;
  for (int i = 1; i < tag.size; ++i) {
    const int byte = GetBitIOByte(source);
    if (byte < 0) return IntCode::kInvalid;
    sum = sum << 8 | byte;
  }
  value = sum;
  return IntCode::kValue;
}

}  // namespace

[[nodiscard]] bool NLZBEncode(ZKS_WordIO& source, ZKS_BitIO& sink) {
  return EncodeInBatches(source, sink, [&](uint32_t value) { PutCode(sink, value); });
}

[[nodiscard]] bool NLZBDecode(ZKS_BitIO& source, ZKS_WordIO& sink) {
  return DecodeInBatches(
      source, sink, [&](uint32_t* next, uint32_t* end) { return GetRun(source, next, end); },
      [&](uint32_t& value) { return GetCode(source, value); });
}

[[nodiscard]] bool NLZBDecodeFirst(ZKS_BitIO& source, uint32_t& value) {
  return GetCode(source, value) == IntCode::kValue && !source.bytes.error;
}

}  // namespace qmv
