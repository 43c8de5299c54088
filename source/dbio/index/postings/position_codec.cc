/*
 * Turns a record's positions into the bytes that lists store, and back. The widths of the numbers
 * are looked up once from the format's frame code, and the loops then run in templates made for
 * that layout. Encoding takes the difference to the position before, where the structure has
 * differences, and then writes little-endian numbers or varints; decoding undoes the two steps in
 * reverse. Each call starts from a position of zeros, so a record can be decoded without its
 * neighbours. The room behind `out` is not checked here: callers size it with the Max functions of
 * the header.
 */
#include "index/postings/position_codec.h"

#include <algorithm>
#include <array>

namespace qmv {
namespace {

// Each layout gets code of its own, in which these are constants and the loops over a position unroll.
template <size_t kShortCount, size_t kLongCount>
struct Layout {
  static constexpr size_t kShorts = kShortCount;
  static constexpr size_t kWords = kShortCount + kLongCount;
  static constexpr size_t kBytes = kShortCount * sizeof(uint16_t) + kLongCount * sizeof(uint32_t);
  // The leading numbers that are stored as differences: the 16-bit ones or, where there are none,
  // the first 32-bit one. A 32-bit number that follows 16-bit ones is stored whole.
  static constexpr size_t kDifferenced = std::max<size_t>(kShortCount, 1);
  using Position = std::array<uint32_t, kWords>;

  // Differences of 16-bit numbers wrap: a step from 5 to 3 becomes 65534. Without the mask the
  // borrow would fill the upper half, and LoadPacked refuses an element above UINT16_MAX.
  static constexpr uint32_t Narrow(size_t word, uint32_t value) { return word < kShorts ? value & UINT16_MAX : value; }
};

// Passes `visit` an empty object whose type carries the layout: two shorts and a long give
// Layout<2, 1>. `visit` must return the same type for every layout.
template <typename Visit>
auto WithLayout(uint8_t code, Visit visit) {
  const PositionLayout layout = LayoutOfCode(code);
  switch (layout.shorts) {
    case 0: return layout.longs == 1 ? visit(Layout<0, 1>()) : visit(Layout<0, 2>());
    case 1: return layout.longs ? visit(Layout<1, 1>()) : visit(Layout<1, 0>());
    case 2: return layout.longs ? visit(Layout<2, 1>()) : visit(Layout<2, 0>());
    default: return layout.longs ? visit(Layout<3, 1>()) : visit(Layout<3, 0>());
  }
}

// Rests on the numeric order of the structures: rows and plain, which store positions as they are,
// must stay below kStructurePacked.
[[nodiscard]] constexpr bool HasDifferences(ListFormat format) { return format.structure >= kStructurePacked; }

// With two shorts and a long, (3, 10, 500) followed by (3, 14, 700) gives (0, 4, 700). Followed by
// (4, 2, 700) it gives (1, 2, 700), since a change in the first number makes the second count from
// zero.
template <typename L>
L::Position Difference(const typename L::Position& position, const typename L::Position& previous) {
  typename L::Position difference = position;
  bool unchanged = true;
  for (size_t i = 0; i < L::kDifferenced; ++i) {
    difference[i] = L::Narrow(i, position[i] - (unchanged ? previous[i] : 0));
    unchanged &= difference[i] == 0;
  }
  return difference;
}

template <typename L>
L::Position Sum(const typename L::Position& difference, const typename L::Position& previous) {
  typename L::Position position = difference;
  bool unchanged = true;
  for (size_t i = 0; i < L::kDifferenced; ++i) {
    // A 16-bit sum may run over: 5 + 65534 is 65539, which StorePlain cuts to 3. The excess may
    // stay in the next `previous`, as only the low 16 bits of later sums are stored.
    position[i] += unchanged ? previous[i] : 0;
    unchanged &= difference[i] == 0;
  }
  return position;
}

template <typename L>
uint8_t* StorePlain(const typename L::Position& position, uint8_t* out) {
  for (size_t i = 0; i < L::kShorts; ++i, out += sizeof(uint16_t)) StoreLE<uint16_t>(out, position[i]);
  for (size_t i = L::kShorts; i < L::kWords; ++i, out += sizeof(uint32_t)) StoreLE<uint32_t>(out, position[i]);
  return out;
}

template <typename L>
L::Position LoadPlain(const uint8_t* bytes) {
  typename L::Position position;
  for (size_t i = 0; i < L::kShorts; ++i, bytes += sizeof(uint16_t)) position[i] = LoadLE<uint16_t>(bytes);
  for (size_t i = L::kShorts; i < L::kWords; ++i, bytes += sizeof(uint32_t)) position[i] = LoadLE<uint32_t>(bytes);
  return position;
}

// The packed arrays' elements are taken one by one here, which spares staging each record's few in an array.
uint8_t* PackElement(uint32_t value, uint8_t* out) { return out + Z_CompressVarint(uint64_t{value} + 1, out); }

[[nodiscard]] inline bool UnpackElement(const uint8_t*& bytes, const uint8_t* end, uint32_t largest, uint32_t& value) {
  if (bytes == end) return false;
  uint64_t stored = *bytes;
  const size_t length = stored < 0x80 ? 1 : Z_UncompressVarint(bytes, end - bytes, &stored);
  bytes += length;
  value = static_cast<uint32_t>(stored - 1);
  // Elements are stored one higher, so a stored 0 wraps round to the largest 64-bit number here
  // and fails the comparison.
  return length != 0 && stored - 1 <= largest;
}

template <typename L>
uint8_t* StorePacked(const typename L::Position& position, uint8_t* out) {
  for (size_t i = 0; i < L::kWords; ++i) {
    // Beside 16-bit numbers a 32-bit one goes out as its low half, then its high half: 70000
    // becomes 4464 and 1, stored as 4465 and 2.
    const bool inHalves = L::kShorts > 0 && i >= L::kShorts;
    out = PackElement(inHalves ? position[i] & UINT16_MAX : position[i], out);
    if (inHalves) out = PackElement(position[i] >> 16, out);
  }
  return out;
}

template <typename L>
[[nodiscard]] bool LoadPacked(const uint8_t*& bytes, const uint8_t* end, typename L::Position& position) {
  constexpr uint32_t kLargest = L::kShorts > 0 ? UINT16_MAX : UINT32_MAX;
  for (size_t i = 0; i < L::kWords; ++i) {
    if (!UnpackElement(bytes, end, kLargest, position[i])) return false;
    if (L::kShorts == 0 || i < L::kShorts) continue;
    uint32_t high = 0;
    if (!UnpackElement(bytes, end, kLargest, high)) return false;
    position[i] |= high << 16;
  }
  return true;
}

template <typename L, uint8_t kStructure>
size_t Encode(const uint32_t* words, size_t count, size_t stride, uint8_t* const start) {
  constexpr ListFormat kFormat = {.structure = kStructure};
  uint8_t* out = start;
  typename L::Position previous{};
  for (size_t n = 0; n < count; ++n) {
    typename L::Position position;
    std::copy_n(words + n * stride, L::kWords, position.begin());
    const auto stored = HasDifferences(kFormat) ? Difference<L>(position, previous) : position;
    out = kStructure == kStructurePacked ? StorePacked<L>(stored, out) : StorePlain<L>(stored, out);
    // The next difference is taken to the absolute position, not to what was stored for it.
    previous = position;
  }
  return out - start;
}

// Lets callers of PositionEncoderOf encode without a case for formats that have no positions.
size_t EncodeNoPositions(const uint32_t*, size_t, size_t, uint8_t*) { return 0; }

template <typename L>
[[nodiscard]] int64_t DecodePacked(ByteSpan stored, uint8_t* out) {
  int64_t count = 0;
  typename L::Position position{};
  // Each round takes at least one byte or fails, so the loop ends exactly at `end`. On failure
  // `out` may already hold earlier positions.
  for (const uint8_t *bytes = stored.data(), *end = bytes + stored.size(); bytes != end; ++count) {
    typename L::Position difference;
    if (!LoadPacked<L>(bytes, end, difference)) return -1;
    position = Sum<L>(difference, position);
    out = StorePlain<L>(position, out);
  }
  return count;
}

template <typename L>
[[nodiscard]] int64_t DecodeUnpacked(ByteSpan stored, bool hasDifferences, uint8_t* out) {
  if (stored.size() % L::kBytes != 0) return -1;
  if (hasDifferences) {
    typename L::Position position{};
    for (size_t offset = 0; offset < stored.size(); offset += L::kBytes) {
      position = Sum<L>(LoadPlain<L>(&stored[offset]), position);
      out = StorePlain<L>(position, out);
    }
  } else {
    std::ranges::copy(stored, out);
  }
  return static_cast<int64_t>(stored.size() / L::kBytes);
}

}  // namespace

size_t EncodePositions(ListFormat format, const uint32_t* words, size_t count, size_t stride, uint8_t* out) {
  return PositionEncoderOf(format)(words, count, stride, out);
}

[[nodiscard]] PositionEncoder PositionEncoderOf(ListFormat format) {
  if (!format.HasPositions()) return EncodeNoPositions;
  return WithLayout(format.frameCode, [&]<typename L>(L) -> PositionEncoder {
    if (format.structure == kStructurePacked) return Encode<L, kStructurePacked>;
    // Rows get the plain encoder too, as both store absolute positions.
    return HasDifferences(format) ? Encode<L, kStructureCoded> : Encode<L, kStructurePlain>;
  });
}

[[nodiscard]] int64_t DecodePositions(ListFormat format, ByteSpan stored, uint8_t* out) {
  if (!format.HasPositions()) return 0;
  return WithLayout(format.frameCode, [&]<typename L>(L) {
    return format.structure == kStructurePacked ? DecodePacked<L>(stored, out)
                                                : DecodeUnpacked<L>(stored, HasDifferences(format), out);
  });
}

size_t CountPositions(ListFormat format, ByteSpan stored) {
  if (!format.HasPositions()) return 0;
  const size_t entryBytes = EntryBytesOfCode(format.frameCode);
  if (format.structure != kStructurePacked) return stored.size() / entryBytes;

  // Only the last byte of a varint is below 0x80, so this counts elements. With two shorts and a
  // long a position has 8 bytes in 4 elements: 12 elements make 12 * 2 / 8 = 3 positions.
  const size_t elements = std::ranges::count_if(stored, [](uint8_t byte) { return byte < 0x80; });
  const size_t elementBytes = LayoutOfCode(format.frameCode).shorts ? sizeof(uint16_t) : sizeof(uint32_t);
  return elements * elementBytes / entryBytes;
}

}  // namespace qmv
