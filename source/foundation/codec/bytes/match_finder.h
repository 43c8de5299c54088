// Finds earlier occurrences of the text at a cursor, for the methods of the LZ77 family: hash chains over a sliding
// window of the input.
//
// Nothing is cleared between values. Each byte has a serial number, which goes on growing from one value to the next,
// so whatever an earlier value left in the chains lies farther back than this value's start and is never followed.
#pragma once

#include <array>
#include <bit>

#include "codec/byte_io.h"
#include "kit/bytes.h"

namespace qmv {

struct TextMatch {
  uint32_t length = 0;
  uint32_t distance = 0;
};

struct MatchLimits {
  uint32_t maxLength;
  uint32_t maxDistance;
  uint32_t maxTries;  // Chain links to follow.
};

constexpr uint32_t kMaxMatchLength = 258;
constexpr uint32_t kMaxMatchDistance = 32767;

// How many leading bytes agree, `limit` at most. May read 7 bytes past that.
inline uint32_t CommonLength(const uint8_t* text, const uint8_t* other, uint32_t limit) {
  for (uint32_t length = 0; length < limit; length += 8) {
    const uint64_t difference = LoadLE<uint64_t>(text + length) ^ LoadLE<uint64_t>(other + length);
    if (difference) return std::min<uint32_t>(length + std::countr_zero(difference) / 8, limit);
  }
  return limit;
}

// Positions are offsets into the window. `kMinLength`, 2 or 3, is the length of the shortest match.
template <uint32_t kMinLength>
class MatchFinder {
 public:
  // Begins a value. `preset` is text that the decoder knows to lie before it; the value follows at its size.
  void Start(ZKS_ByteIO& source, ByteSpan preset = {}) {
    Renumber(size_);
    std::ranges::copy(preset, window_);
    size_ = static_cast<uint32_t>(preset.size());  // A few bytes, which the window has just taken.
    Read(source);
  }

  const uint8_t* text() const { return window_; }
  uint32_t size() const { return size_; }
  [[nodiscard]] bool HoldsEnd() const { return size_ < kWindowSize; }

  // Matches may be sought before this position. From there on the window must slide, unless it holds the end.
  uint32_t SearchEnd() const { return HoldsEnd() ? size_ : size_ - kLookAhead; }

  // Drops the text that is too far behind `position`, reads more, and returns the position's new offset.
  uint32_t Slide(ZKS_ByteIO& source, uint32_t position) {
    const uint32_t dropped = position - kChainSize;
    size_ -= dropped;
    std::memmove(window_, window_ + dropped, size_);
    Renumber(dropped);
    Read(source);
    return kChainSize;
  }

  // Lets later matches start at `position`. Positions are added in ascending order.
  void Add(uint32_t position) {
    uint32_t& head = heads_[Hash(position)];
    const uint32_t serial = firstSerial_ + position;
    links_[serial % kChainSize] = static_cast<uint16_t>(std::min(serial - head, kChainSize));
    head = serial;
  }

  // The longest match at `position`, which has not been added yet; of length 0 unless it is longer than `toBeat`.
  TextMatch Find(uint32_t position, const MatchLimits& limits, uint32_t toBeat = kMinLength - 1) const {
    const uint32_t maxLength = std::min(limits.maxLength, size_ - position);
    const uint32_t reach = std::min(limits.maxDistance, position);
    const uint32_t serial = firstSerial_ + position;
    const uint8_t* const here = window_ + position;
    TextMatch best;
    uint32_t distance = serial - heads_[Hash(position)];
    for (uint32_t tries = limits.maxTries; distance <= reach && toBeat < maxLength && tries > 0; --tries) {
      const uint8_t* const there = here - distance;
      if (LoadLE<uint16_t>(there + toBeat - 1) == LoadLE<uint16_t>(here + toBeat - 1)) {
        const uint32_t length = CommonLength(here, there, maxLength);
        if (length > toBeat) best = {toBeat = length, distance};
      }
      distance += links_[(serial - distance) % kChainSize];
    }
    return best;
  }

 private:
  static constexpr uint32_t kWindowSize = 256 * 1024;
  static constexpr uint32_t kChainSize = kMaxMatchDistance + 1;
  static constexpr uint32_t kPadding = 8;  // Zeros after the text, for loads that run past it.
  static constexpr uint32_t kLookAhead = 2 * kMaxMatchLength + kPadding;  // A lazy search, then its match.
  static constexpr uint32_t kHashBits = 15;
  static constexpr uint32_t kMaxSerial = 1u << 31;

  uint32_t Hash(uint32_t position) const {
    constexpr uint32_t kMultiplier = 0x9E3779B1;
    return (LoadLE<uint32_t>(window_ + position) << (32 - 8 * kMinLength)) * kMultiplier >> (32 - kHashBits);
  }

  // The window's start moves `count` bytes on. Once in two gigabytes the chains are dropped, lest the numbers wrap.
  void Renumber(uint32_t count) {
    firstSerial_ += count;
    if (firstSerial_ < kMaxSerial) return;
    heads_.fill(0);
    firstSerial_ = kChainSize;
  }

  void Read(ZKS_ByteIO& source) {
    size_ += GetIOBytes(source, window_ + size_, kWindowSize - size_);
    std::memset(window_ + size_, 0, kPadding);
  }

  uint32_t firstSerial_ = kChainSize;  // Of the window's first byte; 0, an empty chain, is out of reach from the start.
  uint32_t size_ = 0;
  std::array<uint32_t, 1 << kHashBits> heads_{};  // The serial number of each chain's latest position.
  uint16_t links_[kChainSize];                    // The distance to the position before in the same chain.
  uint8_t window_[kWindowSize + kPadding];
};

}  // namespace qmv
