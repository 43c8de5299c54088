// What LZSS and LZSSV12-4 share: matches name absolute positions in a ring of the latest plain bytes.
#pragma once

#include "codec/bytes/match_finder.h"

namespace qmv {

using RingMatchFinder = MatchFinder<2>;

struct RingShape {
  uint32_t size;  // A power of two.
  uint32_t firstPosition;
  uint32_t minLength;
  uint32_t maxLength;
  bool matchesAtZero;  // Whether a match may start at position 0.
};

// Cuts the text from `start` on into the longest matches and calls `putLiteral(byte)` and
// `putMatch(ringPosition, length)`. The text before `start` is what the ring holds before its first position.
template <typename PutLiteral, typename PutMatch>
void ParseIntoRing(RingMatchFinder& finder, ZKS_ByteIO& source, uint32_t start, const RingShape& ring,
                   PutLiteral putLiteral, PutMatch putMatch) {
  constexpr uint32_t kMaxTries = 256;
  const MatchLimits limits = {ring.maxLength, ring.size - ring.maxLength, kMaxTries};
  const uint32_t mask = ring.size - 1;
  uint32_t position = 0;
  uint32_t ringPosition = (ring.firstPosition - start) & mask;
  const auto advance = [&](uint32_t count) {
    for (; count > 0; --count, ++position, ringPosition = (ringPosition + 1) & mask) {
      if (ringPosition != 0 || ring.matchesAtZero) finder.Add(position);
    }
  };
  advance(start);
  for (;;) {
    while (position < finder.SearchEnd()) {
      const TextMatch match = finder.Find(position, limits, ring.minLength - 1);
      if (match.length > 0) {
        putMatch((ringPosition - match.distance) & mask, match.length);
      } else {
        putLiteral(finder.text()[position]);
      }
      advance(std::max(match.length, 1u));
    }
    if (finder.HoldsEnd()) return;
    position = finder.Slide(source, position);
  }
}

// A decoder's ring, and the sink that gets every byte which enters it.
class RingWriter {
 public:
  RingWriter(uint8_t* bytes, const RingShape& ring, uint8_t filler, ZKS_ByteIO& sink)
      : bytes_(bytes), mask_(ring.size - 1), position_(ring.firstPosition), sink_(sink) {
    std::memset(bytes, filler, ring.size);
  }

  void PutLiteral(uint8_t byte) {
    bytes_[position_++ & mask_] = byte;
    PutIOByte(sink_, byte);
  }

  // A match may overlap the bytes that it writes.
  void PutMatch(uint32_t from, uint32_t length) {
    while (length-- > 0) PutLiteral(bytes_[from++ & mask_]);
  }

 private:
  uint8_t* bytes_;
  uint32_t mask_;
  uint32_t position_;
  ZKS_ByteIO& sink_;
};

}  // namespace qmv
