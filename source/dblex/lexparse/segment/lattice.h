// The cheapest ways to cover a stretch of characters with words. A word costs its negative log frequency.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qmv {

// Covers the characters from `first` up to, but without, `last`.
struct LatticeCandidate {
  uint32_t first;
  uint32_t last;
  uint16_t frequency;  // 0 counts as 1
};

struct ZKS_LatticePath {
  double cost;
  std::vector<uint32_t> words;  // the numbers of its candidates, in text order
};

// Up to four paths, cheapest first. A path to a character boundary is dropped when a cheaper one is already known, so
// the others depend on the order of the candidates: character by character, and shortest first.
std::vector<ZKS_LatticePath> BestSegmentations(std::span<const LatticeCandidate> candidates, uint32_t charCount);

}  // namespace qmv
