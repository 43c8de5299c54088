// Packed integers and weight bytes. All of these are stored formats.
//
// A varint holds 7 bits a byte, lowest first, with the top bit set when more follow. Packers return the bytes written,
// or with a null buffer the bytes needed. Unpackers read at most `size` bytes and return those consumed: 0, and no
// error set, when the number is cut short or too large.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

enum { kMaxPackedINT32 = 5, kMaxPackedINT64 = 10 };

// The buffer is asked about once, not for each byte.
static inline size_t Z_CompressVarint(uint64_t value, uint8_t* out) {
  size_t length = 0;
  if (!out) {
    for (; value >= 0x80; value >>= 7) ++length;
    return length + 1;
  }
  for (; value >= 0x80; value >>= 7) out[length++] = (uint8_t)(value | 0x80);
  out[length] = (uint8_t)value;
  return length + 1;
}

Z_NODISCARD static inline size_t Z_UncompressVarint(const uint8_t* bytes, size_t size, uint64_t* value) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size && i < kMaxPackedINT64; ++i) {
    sum |= (uint64_t)(bytes[i] & 0x7F) << (7 * i);
    if (bytes[i] >= 0x80) continue;
    if (i == kMaxPackedINT64 - 1 && bytes[i] > 1) return 0;
    *value = sum;
    return i + 1;
  }
  return 0;
}

// The varint: 300 is AC 02.
static inline size_t Z_CompressINT32(uint32_t value, uint8_t* out) { return Z_CompressVarint(value, out); }

Z_NODISCARD static inline size_t Z_UncompressINT32(const uint8_t* bytes, size_t size, uint32_t* value) {
  uint64_t wide = 0;
  const size_t length = Z_UncompressVarint(bytes, size < kMaxPackedINT32 ? size : (size_t)kMaxPackedINT32, &wide);
  if (length == 0 || wide > UINT32_MAX) return 0;
  *value = (uint32_t)wide;
  return length;
}

// A byte with the low 6 bits and 0x40 when more follow, then the varint of the rest: 300 is 6C 04. The first byte's
// top bit is the caller's: packing leaves it clear and unpacking ignores it.
Z_API size_t Z_CompressINT64(uint64_t value, uint8_t* out);
Z_NODISCARD Z_API size_t Z_UncompressINT64(const uint8_t* bytes, size_t size, uint64_t* value);

// Arrays of 16-bit (INT32As) and of 32-bit (INT64As) elements, each as the varint of its value + 1. So no zero byte
// occurs, and one ends the stream. The output can outgrow the input: never pack in place.
enum { kMaxPackedElement16 = 3, kMaxPackedElement32 = 5 };
Z_API size_t Z_CompressINT32As(const uint16_t* values, size_t count, uint8_t* out);
Z_API size_t Z_CompressINT64As(const uint32_t* values, size_t count, uint8_t* out);
// These return the number of values; with null `values` they only count. -1, and no error set, for a value that is cut
// short or too large and for more than `capacity` values.
Z_NODISCARD Z_API int64_t Z_UncompressINT32As(const uint8_t* bytes, size_t size, uint16_t* values, size_t capacity);
Z_NODISCARD Z_API int64_t Z_UncompressINT64As(const uint8_t* bytes, size_t size, uint32_t* values, size_t capacity);

// One element of those arrays, at most `max`, for a reader that decodes each where it wants it. Returns the bytes that
// it takes up; 0 where the array ends (no byte, or a zero byte) and for a value that is cut short or too large.
Z_NODISCARD static inline size_t Z_UncompressElement(const uint8_t* bytes, size_t size, uint32_t max, uint32_t* value) {
  uint64_t stored = 0;
  size_t length = 0;
  if (size >= 2 && bytes[0] - 1U < 0x7FU) {  // Most take one byte, and of the rest most take two.
    stored = bytes[0];
    length = 1;
  } else if (size >= 2 && bytes[0] >= 0x80 && bytes[1] < 0x80) {
    stored = (bytes[0] & 0x7FU) | (uint64_t)bytes[1] << 7;
    length = 2;
  } else if (size == 0 || bytes[0] == 0 || (length = Z_UncompressVarint(bytes, size, &stored)) == 0) {
    return 0;
  }
  if (stored - 1 > max) return 0;
  *value = (uint32_t)(stored - 1);
  return length;
}

// Little-endian in exactly `width` bytes; width 0 means as few as needed, none for 0. They return the length.
static inline size_t Z_TruncateLARGE(uint64_t value, uint8_t* out, size_t width) {
  size_t length = 0;
  for (; width ? length < width : value != 0; value >>= 8, ++length) {
    if (out) out[length] = (uint8_t)value;
  }
  return length;
}

static inline size_t Z_TruncateLONG(uint32_t value, uint8_t* out, size_t width) {
  return Z_TruncateLARGE(value, out, width);
}

// The value of `width` such bytes.
Z_NODISCARD static inline uint64_t Z_UntruncateLARGE(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  while (width > 0) value = value << 8 | bytes[--width];
  return value;
}

Z_NODISCARD static inline uint32_t Z_UntruncateLONG(const uint8_t* bytes, size_t width) {
  return (uint32_t)Z_UntruncateLARGE(bytes, width);
}

// A weight byte b holds an unscaled value: b itself below 16, else (8 + b % 8) << (b / 8 - 1).
typedef float (*Z_WeightProc)(double value, uint32_t parameter);
// Rounds down and saturates.
Z_NODISCARD Z_API uint8_t Z_FloatToByteEx(double value);
// The value, through `convert` when that is not null; byte 0 always gives 0.
Z_NODISCARD Z_API float Z_ByteToFloatEx(uint8_t byte, Z_WeightProc convert, uint32_t parameter);

Z_END_DECLS
