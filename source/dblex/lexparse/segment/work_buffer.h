// What the segmenters know of the run in hand. One buffer serves all runs of a parse, so its lists seldom allocate.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

namespace qmv {

// The bytes of a run from `begin` up to, but without, `end`.
struct RunSpan {
  uint32_t begin;
  uint32_t end;

  uint32_t length() const { return end - begin; }
  auto operator<=>(const RunSpan&) const = default;
};

// Where a word comes from. A positive code is one more than the number of its entry in the segment dictionary.
using WordCode = int32_t;
constexpr WordCode kCustomWord = 0;
constexpr WordCode kUnlistedWord = -1;  // a single character, or joined numerals
constexpr WordCode kNoWordEnd = -2;     // only in `wordEnds`

struct RunWord : RunSpan {
  WordCode code;
  bool stop = false;
  bool paired = false;  // no stop word, and in the pair dictionary
};

// A stretch that can be read in more than one way.
struct RunFragment : RunSpan {
  uint32_t crossing;  // where the word begins that crosses the end of its first word
};

// A character of a run that is cut into n-grams, and the pair that it begins.
struct RunGram {
  uint32_t begin;
  bool stopPair = false;
  bool listedPair = false;
};

struct ZKS_SegWorkBuf {
  std::vector<WordCode> wordEnds;  // at each byte offset, the code of the word that ends just before it
  std::vector<RunFragment> fragments;
  std::vector<RunWord> words;
  std::vector<RunSpan> alternatives;  // the words of the readings that lost
  std::vector<RunSpan> records;       // the index terms to be
  std::vector<RunGram> grams;
};

}  // namespace qmv
