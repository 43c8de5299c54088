// Range sets (<zunkit/range.h>) in spans and vectors.
#pragma once

#include <zunkit/range.h>

#include <span>
#include <vector>

namespace qmv {

// for (RangeWalk walk{words}; walk.Next();) Use(walk.number);
struct RangeWalk {
  std::span<const uint32_t> words;
  uint32_t number = 0;
  uint32_t cursor = 0;

  [[nodiscard]] bool Next() {
    return Z_GetNextRangeNo(words.data(), static_cast<uint32_t>(words.size()), &number, &cursor);
  }
};

[[nodiscard]] inline bool IsInSortedRangeSet(std::span<const uint32_t> words, uint32_t number) {
  return Z_CheckSortedRangeNo(words.data(), static_cast<uint32_t>(words.size()), number);
}

// `number` lies above all members.
inline void AppendToRangeSet(std::vector<uint32_t>& words, uint32_t number) {
  const auto count = static_cast<uint32_t>(words.size());
  words.emplace_back();
  words.resize(Z_InsertRangeNo(words.data(), count, number));
}

}  // namespace qmv
