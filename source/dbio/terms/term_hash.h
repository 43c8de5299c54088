// What the tables of terms share: a hash, and a number that orders most terms without a look at their bytes.
#pragma once

#include <bit>
#include <string_view>

#include "kit/bytes.h"

namespace qmv {

// Up to eight bytes, the first one lowest. Fewer are read in pieces that overlap, which needs no loop.
inline uint64_t LoadTermWord(std::string_view bytes) {
  const size_t size = bytes.size();
  if (size >= sizeof(uint64_t)) return LoadLE<uint64_t>(bytes.data());
  if (size >= sizeof(uint32_t)) {
    const size_t last = size - sizeof(uint32_t);
    return LoadLE<uint32_t>(bytes.data()) | uint64_t{LoadLE<uint32_t>(bytes.data() + last)} << 8 * last;
  }
  const auto placed = [&](size_t at) { return uint64_t{static_cast<uint8_t>(bytes[at])} << 8 * at; };
  return size == 0 ? 0 : placed(0) | placed(size / 2) | placed(size - 1);
}

constexpr uint64_t kOddMixer = 0x9E3779B97F4A7C15;

constexpr uint64_t MixTermWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * kOddMixer;
  return (hash ^ hash >> 32) * kOddMixer;
}

inline uint64_t HashTerm(std::string_view term) {
  uint64_t hash = term.size() * kOddMixer;
  for (size_t at = 0; at < term.size(); at += sizeof hash) hash = MixTermWord(hash, LoadTermWord(term.substr(at)));
  return hash ^ hash >> 32;
}

// How many of eight bytes, from the lowest, come before the first NUL.
constexpr uint32_t BytesBeforeNul(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
  return std::countr_zero((bytes - kOnes) & ~bytes & kTops) / 8;
}

struct HashedTerm {
  std::string_view term;
  uint64_t hash;  // HashTerm(term)
};

// The same for a NUL-terminated text of which eight bytes may be read, whatever its length, as those of a term node
// can. Most terms are shorter, and are then measured and hashed in one word, without a branch on their length.
inline HashedTerm HashTermText(const char* text) {
  const auto head = LoadLE<uint64_t>(text);
  const uint32_t length = BytesBeforeNul(head);
  if (length == sizeof head) {
    const std::string_view term(text);
    return {term, HashTerm(term)};
  }
  const uint64_t hash = MixTermWord(length * kOddMixer, head & ((uint64_t{1} << 8 * length) - 1));
  return {{text, length}, hash ^ hash >> 32};
}

// Terms with different prefixes are ordered as these are.
inline uint64_t TermPrefix(std::string_view term) { return __builtin_bswap64(LoadTermWord(term)); }

}  // namespace qmv
