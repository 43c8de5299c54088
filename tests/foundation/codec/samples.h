// Seeded inputs and small conveniences for the codec tests.
#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/byte_codec.h"

namespace qmv::test {

inline std::string Hex(std::string_view digits) {
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 3)
    bytes += static_cast<char>(std::stoi(std::string(digits, i, 2), nullptr, 16));
  return bytes;
}

// Bytes from '0' and '1' characters, highest bit first; anything else is ignored.
inline std::string Bits(std::string_view digits, char fill = '0') {
  std::string bits(digits);
  std::erase_if(bits, [](char c) { return c != '0' && c != '1'; });
  bits.append(-bits.size() % 8, fill);
  std::string bytes;
  for (size_t i = 0; i < bits.size(); i += 8) bytes += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  return bytes;
}

inline std::string Binary(uint64_t value, int width) {
  std::string bits;
  while (width-- > 0) bits += value >> width & 1 ? '1' : '0';
  return bits;
}

inline std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Words of a small vocabulary, some far more common than others.
inline std::string Prose(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words(500);
  for (std::string& word : words) {
    for (size_t left = 2 + random() % 8; left > 0; --left) word += "eeettaaoinshrdlcumwfgypb"[random() % 24];
  }
  std::string text;
  while (text.size() < size) text += words[random() % (1 + random() % words.size())] + ' ';
  return text.substr(0, size);
}

// One encoder and one decoder, reused for every call.
struct BytePair {
  explicit BytePair(const char* method) : encoder(OpenByteEncoder(method)), decoder(OpenByteDecoder(method)) {}

  std::optional<std::string> Pack(std::string_view bytes) const { return Run(EncodeBytes, encoder.get(), bytes); }
  std::optional<std::string> Unpack(std::string_view bytes) const { return Run(DecodeBytes, decoder.get(), bytes); }

  template <typename Operation>
  static std::optional<std::string> Run(Operation operation, ZKS_ByteCodec* codec, ZKS_MethodData data) {
    if (!operation(codec, &data)) return std::nullopt;
    const MemPtr<void> block(data.data);
    return std::string(static_cast<const char*>(data.data), data.size);
  }

  // From a block of the exact size, so that the sanitizer sees a read past it.
  template <typename Operation>
  static std::optional<std::string> Run(Operation operation, ZKS_ByteCodec* codec, std::string_view bytes) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    return Run(operation, codec, ZKS_MethodData{.size = static_cast<int32_t>(copy.size()), .data = copy.data()});
  }

  ByteEncoderPtr encoder;
  ByteDecoderPtr decoder;
};

// A stream callback's context that takes `room` bytes at most.
struct Collector {
  std::string bytes;
  size_t room = SIZE_MAX;

  static size_t Write(void* buffer, size_t count, void* context, int* /*error*/) {
    auto& self = *static_cast<Collector*>(context);
    count = std::min(count, self.room - self.bytes.size());
    self.bytes.append(static_cast<const char*>(buffer), count);
    return count;
  }
};

}  // namespace qmv::test
