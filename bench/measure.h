// Timing, and what the contestants share.
//
// A comparison alternates the two contestants within one run, ours then theirs, round after round, and its figure is
// the median of the rounds' ratios: a machine whose speed drifts slows both halves of a round alike, so the ratio
// holds where two timings taken minutes apart would not. Each turn is a process of its own (see worker.h), so that
// neither side's memory lands among the other's.
#pragma once

#include <zunkit/error.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The host's memory, of which the engine's read cache keeps half by default; FTS5's page cache is given that half, so
// that the readers of both keep as much (the turn that checks the same work checks that too).
constexpr uint32_t kCacheMegabytes = 256;
constexpr uint32_t kReadCacheMegabytes = kCacheMegabytes / 2;
constexpr int kMegabyteShift = 20;
constexpr double kMegabyte = 1 << kMegabyteShift;
constexpr int kRounds = 5;  // Counted rounds of a comparison, at the least.
// A figure that the benchmark holds to a goal and whose rounds are long runs this many at the least: with five, the
// interval of the median is the lowest and the highest round, so one slow round hides whether the goal is met.
constexpr int kGoalRounds = 9;
// A comparison whose rounds take less than two seconds each goes on while the interval of its median is wider than this
// share of it, until it has run this many rounds or this long, so that a short figure on a busy machine still tells a
// goal from noise. The long ones run the least.
constexpr double kShortRoundSeconds = 2;
constexpr double kSteadyWidth = 0.1;
constexpr int kMostRounds = 21;
constexpr double kLongestSeconds = 30;
// The interval of a median holds it with at least this probability, whatever the rounds' distribution.
constexpr double kConfidence = 0.9;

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

inline std::vector<double> Ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratios(ours.size());
  std::ranges::transform(ours, theirs, ratios.begin(), std::divides());
  return ratios;
}

// The median of ours[i] / theirs[i]: the two were taken side by side, round i.
inline double MedianRatio(const std::vector<double>& ours, const std::vector<double>& theirs) {
  return Median(Ratios(ours, theirs));
}

// Untimed passes of a piece of work until they come to a tenth of a second, then timed passes until they come to a
// fifth, nine at the most; returns the median timed pass. `pass` does one pass and returns its seconds. The first
// pass fills the caches; the rest of the warming lets a process that has just started settle on its core, and a pass
// taken once would be at the mercy of one preemption.
template <typename Pass>
double MedianWarmPass(Pass pass) {
  constexpr double kWarmSeconds = 0.1, kTimedSeconds = 0.2;
  constexpr size_t kMostPasses = 9;
  for (double warm = 0; warm < kWarmSeconds;) warm += pass();
  std::vector<double> passes;
  for (double timed = 0; timed < kTimedSeconds && passes.size() < kMostPasses; timed += passes.back())
    passes.push_back(pass());
  return Median(passes);
}

struct Interval {
  double low = 0, high = 0;
};

// The k-th smallest and k-th largest values, for the largest k at which the median falls between them with
// kConfidence: each value lies below the median with probability one half, so the count below it is binomial. Fewer
// than five values give their whole range.
inline Interval MedianInterval(std::vector<double> values) {
  std::ranges::sort(values);
  const size_t count = values.size();
  const double tail = (1 - kConfidence) / 2;
  double term = std::pow(0.5, static_cast<double>(count));  // Of the binomial, at k - 1 values below.
  double below = term;                                      // At most k - 1 values below.
  size_t k = 1;
  for (; 2 * (k + 1) <= count; ++k) {
    term *= static_cast<double>(count - k + 1) / static_cast<double>(k);
    if (below + term > tail) break;
    below += term;
  }
  return {values[k - 1], values[count - k]};
}

struct Comparison {
  double ours = 0, theirs = 0;  // Median seconds of a turn.
  double ratio = 0;             // The median of the rounds' ratios.
  Interval interval;            // Of that median.
  int rounds = 0;
};

enum class Warming { kOwnPass, kFirstRound };

inline bool Settled(const std::vector<double>& ratios, double secondsSpent, int leastRounds) {
  const size_t rounds = ratios.size();
  if (rounds < static_cast<size_t>(leastRounds)) return false;
  if (rounds >= kMostRounds || secondsSpent >= kLongestSeconds || secondsSpent >= kShortRoundSeconds * rounds)
    return true;
  const Interval interval = MedianInterval(ratios);
  return interval.high - interval.low <= kSteadyWidth * Median(ratios);
}

// Each turn prepares what it needs untimed and returns the seconds of its work (see Seconds). A turn that warms its
// own caches before it times (kOwnPass) counts from the first round; otherwise the first round warms those of both and
// is not counted.
template <typename OurTurn, typename TheirTurn>
Comparison Alternate(const char* what, const char* peer, OurTurn ourTurn, TheirTurn theirTurn,
                     Warming warming = Warming::kOwnPass, int leastRounds = kRounds) {
  if (warming == Warming::kFirstRound) {
    ourTurn();
    theirTurn();
  }
  std::vector<double> ours, theirs;
  const auto start = std::chrono::steady_clock::now();
  const auto spent = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (!Settled(Ratios(ours, theirs), spent(), leastRounds)) {
    ours.push_back(ourTurn());
    theirs.push_back(theirTurn());
  }
  const std::vector<double> ratios = Ratios(ours, theirs);
  const Comparison comparison = {Median(ours), Median(theirs), Median(ratios), MedianInterval(ratios),
                                 static_cast<int>(ratios.size())};
  std::printf("  %-44s %10.4f s; %s %.4f s; ratio %.3f (%.3f to %.3f, %d rounds)\n", what, comparison.ours, peer,
              comparison.theirs, comparison.ratio, comparison.interval.low, comparison.interval.high,
              comparison.rounds);
  std::fflush(stdout);
  return comparison;
}

}  // namespace bench
