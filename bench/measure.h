// Timing, and what the contestants share.
//
// A comparison alternates the two contestants within one run, ours then theirs, round after round, and its figure is
// the median of the rounds' ratios: a machine whose speed drifts slows both halves of a round alike, so the ratio
// holds where two timings taken minutes apart would not.
#pragma once

#include <zunkit/error.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

constexpr uint32_t kCacheMegabytes = 256;
constexpr double kMegabyte = 1 << 20;
constexpr int kRounds = 5;  // Counted rounds of a comparison, after one that is not.

using Texts = std::vector<std::string>;
using RecordIDs = std::vector<uint32_t>;

inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "failed: %s (last error %d)\n", what, Z_GetLastError());
  std::exit(1);
}

template <typename Work>
double Seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  std::ranges::sort(values);
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median of ours[i] / theirs[i]: the two were taken side by side, round i.
inline double MedianRatio(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratios(ours.size());
  std::ranges::transform(ours, theirs, ratios.begin(), std::divides());
  return Median(std::move(ratios));
}

struct Comparison {
  double ours = 0, theirs = 0;  // Median seconds of a turn.
  double ratio = 0;             // The median of the rounds' ratios.
};

// Each turn prepares what it needs untimed and returns the seconds of its work (see Seconds). The first round warms
// the caches of both and is not counted.
template <typename OurTurn, typename TheirTurn>
Comparison Alternate(const char* what, const char* peer, OurTurn ourTurn, TheirTurn theirTurn) {
  ourTurn();
  theirTurn();
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(ourTurn());
    theirs.push_back(theirTurn());
  }
  const Comparison comparison = {Median(ours), Median(theirs), MedianRatio(ours, theirs)};
  std::printf("  %-44s %10.4f s; %s %.4f s; ratio %.3f\n", what, comparison.ours, peer, comparison.theirs,
              comparison.ratio);
  std::fflush(stdout);
  return comparison;
}

}  // namespace bench
