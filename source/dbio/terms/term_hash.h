// What the tables of terms share: a hash, and a number that orders most terms without a look at their bytes.
#pragma once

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

inline uint64_t HashTerm(std::string_view term) {
  constexpr uint64_t kOddMixer = 0x9E3779B97F4A7C15;
  uint64_t hash = term.size() * kOddMixer;
  for (size_t at = 0; at < term.size(); at += sizeof hash) {
    hash = (hash ^ LoadTermWord(term.substr(at))) * kOddMixer;
    hash = (hash ^ hash >> 32) * kOddMixer;
  }
  return hash ^ hash >> 32;
}

// Terms with different prefixes are ordered as these are.
inline uint64_t TermPrefix(std::string_view term) { return __builtin_bswap64(LoadTermWord(term)); }

}  // namespace qmv
