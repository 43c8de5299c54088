// What the segmenters know of the run in hand. One buffer serves all runs of a parse, so its lists seldom allocate.
#pragma once

#include <cstdint>
#include <vector>

namespace qmv {

// The bytes of a run from `begin` up to, but without, `end`.
struct RunSpan {
  uint32_t begin;
  uint32_t end;

  uint32_t length() const { return end - begin; }
  bool operator==(const RunSpan&) const = default;
};

// Where a word comes from. A positive code is one more than the number of its entry in the segment dictionary.
using WordCode = int32_t;
constexpr WordCode kCustomWord = 0;
constexpr WordCode kUnlistedWord = -1;  // a single character, or joined numerals
constexpr WordCode kNoWordEnd = -2;     // only in `wordEnds`

// A word, or a part of one. The last three fields are filled in by WeighWord.
struct RunWord : RunSpan {
  WordCode code = kUnlistedWord;
  uint32_t textLength = 0;  // that of a long word is cut
  bool stop = false;
  bool paired = false;  // no stop word, and in the pair dictionary
};

// An index term to be.
struct RunRecord : RunSpan {
  bool isPair;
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
  std::vector<uint32_t> rejoins;   // where matching from each offset meets a word end; 0 until it is known
  std::vector<RunFragment> fragments;
  std::vector<RunWord> words;
  // The words of the readings that lost. On purpose the list has no limit and drops no word: a run's readings have
  // no more words than it has bytes, and a library has no business printing to standard output.
  std::vector<RunWord> alternatives;
  std::vector<RunWord> parts;  // of one split fragment, or of one compound word
  std::vector<RunRecord> records;
  std::vector<RunGram> grams;
};

}  // namespace qmv
