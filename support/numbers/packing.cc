// Packed integers and weight bytes.

#include <zunkit/packing.h>

#include <cmath>
#include <limits>

namespace {

// Packs single 64-bit integers, arrays of 16- or 32-bit integers and weights into bytes, and reads
// them back. A single integer puts its low 6 bits in a lead byte and the rest in a varint. An
// array is a row of varints, closed by a 0 byte or the end of the input. A weight becomes one
// byte, and WeightOfByte is the scale that both directions share.
constexpr int kLeadBits = 6;
constexpr uint8_t kMoreFollow = 1 << kLeadBits;
constexpr uint8_t kLeadMask = kMoreFollow - 1;

constexpr int kExactWeights = 16;  // Weights below this are their own byte.
constexpr int kWeightSteps = 8;    // Above, each doubling has so many bytes.

// Measuring and packing each have a loop of their own, so that neither asks about the buffer for each value.
template <typename Element>
size_t PackArray(const Element* values, size_t count, uint8_t* out) {
  size_t length = 0;
  if (!out) {
    // Adding 1 keeps an element of 0 from looking like the 0 byte that ends an array; widening
    // first keeps 4294967295 + 1 from wrapping to 0.
    for (size_t i = 0; i < count; ++i) length += Z_CompressVarint(uint64_t{values[i]} + 1, nullptr);
    return length;
  }
  for (size_t i = 0; i < count; ++i) length += Z_CompressVarint(uint64_t{values[i]} + 1, out + length);
  return length;
}

template <typename Element>
[[nodiscard]] int64_t UnpackArray(const uint8_t* bytes, size_t size, Element* values, size_t capacity) {
  size_t count = 0;
  for (size_t at = 0; at < size && bytes[at] != 0; ++count) {
    uint32_t value = 0;
    const size_t length = Z_UncompressElement(bytes + at, size - at, std::numeric_limits<Element>::max(), &value);
    if (length == 0) return -1;
    at += length;
    // Without a buffer the elements are still checked and counted, but capacity plays no part.
    if (!values) continue;
    if (count == capacity) return -1;
    values[count] = static_cast<Element>(value);
  }
  return static_cast<int64_t>(count);
}

constexpr double WeightOfByte(uint8_t byte) {
  if (byte < kExactWeights) return byte;
  // Byte 36 has step 36 % 8 = 4 and shift 36 / 8 - 1 = 3, so it means (8 + 4) << 3 = 96.
  return static_cast<double>(int64_t{kWeightSteps + byte % kWeightSteps} << (byte / kWeightSteps - 1));
}

}  // namespace

size_t Z_CompressINT64(uint64_t value, uint8_t* out) {
  const uint64_t rest = value >> kLeadBits;
  if (out) *out++ = (value & kLeadMask) | (rest ? kMoreFollow : 0);
  return 1 + (rest ? Z_CompressVarint(rest, out) : 0);
}

Z_NODISCARD size_t Z_UncompressINT64(const uint8_t* bytes, size_t size, uint64_t* value) {
  if (size == 0) return 0;
  uint64_t rest = 0;
  size_t restLength = 0;
  if (bytes[0] & kMoreFollow) {
    restLength = Z_UncompressVarint(bytes + 1, size - 1, &rest);
    // A rest of more than 58 bits would lose its top in the shift below. On failure *value stays
    // unwritten.
    if (restLength == 0 || rest > UINT64_MAX >> kLeadBits) return 0;
  }
  *value = rest << kLeadBits | (bytes[0] & kLeadMask);
  return 1 + restLength;
}

size_t Z_CompressINT32As(const uint16_t* values, size_t count, uint8_t* out) { return PackArray(values, count, out); }

size_t Z_CompressINT64As(const uint32_t* values, size_t count, uint8_t* out) { return PackArray(values, count, out); }

Z_NODISCARD int64_t Z_UncompressINT32As(const uint8_t* bytes, size_t size, uint16_t* values, size_t capacity) {
  return UnpackArray(bytes, size, values, capacity);
}

Z_NODISCARD int64_t Z_UncompressINT64As(const uint8_t* bytes, size_t size, uint32_t* values, size_t capacity) {
  return UnpackArray(bytes, size, values, capacity);
}

Z_NODISCARD uint8_t Z_FloatToByteEx(double value) {
  // Put as a negation so that NaN, too, gives 0.
  if (!(value > 0)) return 0;
  if (value < kExactWeights) return static_cast<uint8_t>(value);
  if (value >= WeightOfByte(UINT8_MAX)) return UINT8_MAX;
  const int shift = std::ilogb(value / kWeightSteps);
  // Rounds down: 100 / 8 = 12.5 gives shift 3, and 3 * 8 + (100 >> 3) = 36, which reads back as
  // 96.
  return static_cast<uint8_t>(int64_t{shift} * kWeightSteps + (static_cast<int64_t>(value) >> shift));
}

Z_NODISCARD float Z_ByteToFloatEx(uint8_t byte, Z_WeightProc convert, uint32_t parameter) {
  const double value = WeightOfByte(byte);
  return byte != 0 && convert ? convert(value, parameter) : static_cast<float>(value);
}
