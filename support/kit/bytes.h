// Little-endian fields, and a reader for bytes that cannot be trusted.
#pragma once

#include <zunkit/packing.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qmv {

static_assert(std::endian::native == std::endian::little, "LoadLE and StoreLE would have to swap bytes");

using ByteSpan = std::span<const uint8_t>;
using ByteVector = std::vector<uint8_t>;

inline ByteSpan AsBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view AsText(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

constexpr uintptr_t kCacheLineSize = 64;

// Asks the processor for every line that holds one of the bytes, all at once, so that a reader that then walks them
// waits for one miss rather than one a step.
inline void PrefetchLines(const void* bytes, size_t count) {
  const auto start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t end = start + count;
#pragma GCC unroll 4
  for (uintptr_t line = start & ~(kCacheLineSize - 1); line < end; line += kCacheLineSize)
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is only prefetched, never read, so any is harmless.
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// An integer or floating-point field at any alignment.
template <typename T>
T LoadLE(const void* bytes) {
  static_assert(std::is_arithmetic_v<T>);
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The width is always spelled out: StoreLE<uint16_t>(bytes, count).
template <typename T>
void StoreLE(void* bytes, std::type_identity_t<T> value) {
  static_assert(std::is_arithmetic_v<T>);
  std::memcpy(bytes, &value, sizeof value);
}

inline void AppendBytes(ByteVector& out, ByteSpan bytes) {
  if (bytes.empty()) return;
  out.resize(out.size() + bytes.size());
  std::memcpy(out.data() + out.size() - bytes.size(), bytes.data(), bytes.size());
}

template <typename T>
void AppendLE(ByteVector& out, std::type_identity_t<T> value) {
  out.resize(out.size() + sizeof value);
  StoreLE<T>(out.data() + out.size() - sizeof value, value);
}

// Appends Z_CompressINT32's form.
inline void AppendPacked32(ByteVector& out, uint32_t value) {
  uint8_t packed[kMaxPackedINT32];
  AppendBytes(out, {packed, Z_CompressINT32(value, packed)});
}

// Reads fields one after another. A read that overruns gives zeros or an empty span and makes ok() false for good, so
// a caller may read a whole record and test once.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteSpan bytes) : rest_(bytes) {}

  bool ok() const { return ok_; }
  [[nodiscard]] bool AtEnd() const { return rest_.empty(); }
  ByteSpan rest() const { return rest_; }

  ByteSpan Take(size_t count) {
    if (count > rest_.size()) return Overrun();
    const ByteSpan taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }

  template <typename T>
  T Read() {
    const ByteSpan field = Take(sizeof(T));
    return field.empty() ? T{} : LoadLE<T>(field.data());
  }

  // Z_CompressINT32's and Z_CompressINT64's forms.
  uint32_t ReadPacked32() { return ReadPacked<uint32_t>(Z_UncompressINT32); }
  uint64_t ReadPacked64() { return ReadPacked<uint64_t>(Z_UncompressINT64); }

 private:
  template <typename T, typename Unpack>
  T ReadPacked(Unpack unpack) {
    T value = 0;
    const size_t length = unpack(rest_.data(), rest_.size(), &value);
    rest_ = length ? rest_.subspan(length) : Overrun();
    return value;
  }

  ByteSpan Overrun() {
    ok_ = false;
    return rest_ = {};
  }

  ByteSpan rest_;
  bool ok_ = true;
};

}  // namespace qmv
