// The Holoindex block of a frame text.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "index/frame/index_frame.h"
#include "kit/ascii.h"

namespace qmv {

// In the order of FrameStructure from kBits, of ElementKind from kBoolean, and of FeatureValueKind.
constexpr std::array<std::string_view, 4> kStructureKeywords = {"BITS", "BRIEF", "ENTIRE", "ENTIRE/LEVEL"};
constexpr std::array<std::string_view, 4> kEncodeKeywords = {"BOOLEAN", "SEQUENCE", "COUNTER", "FEATURE"};
constexpr std::array<std::string_view, 3> kValueKeywords = {"SYMBOL", "SENSITIVE", "DIGITAL"};
enum FeatureValueKind : size_t { kValueSymbol, kValueSensitive, kValueDigital };
constexpr size_t kLevelKeyword = 3;

[[nodiscard]] constexpr bool StandsFor(std::string_view word, std::string_view keyword) {
  return !word.empty() && StartsWithNoCase(keyword, word);
}

// The index of the first keyword that `word` stands for.
[[nodiscard]] constexpr std::optional<size_t> MatchFrameKeyword(std::string_view word,
                                                                std::span<const std::string_view> keywords) {
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (StandsFor(word, keywords[i])) return i;
  }
  return std::nullopt;
}

// Appends the block's elements, as they are written, to a frame that has its units. The block must be all of `item`,
// which lies in a terminated text: errors quote that from where they were found.
[[nodiscard]] bool ParseHoloindex(std::string_view item, uint32_t charset, ZKS_IndexFrame& frame);

}  // namespace qmv
