// Timing, and what the contestants share.
#pragma once

#include <zunkit/error.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

constexpr uint32_t kCacheMegabytes = 256;

using Texts = std::vector<std::string>;
using RecordIDs = std::vector<uint32_t>;

inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "failed: %s (last error %d)\n", what, Z_GetLastError());
  std::exit(1);
}

// The median of three runs, in seconds. `prepare` is not timed.
template <typename Work, typename Prepare>
double MedianSeconds(const char* what, Work work, Prepare prepare) {
  std::array<double, 3> seconds;
  for (double& run : seconds) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::ranges::sort(seconds);
  std::printf("  %-44s %10.4f s\n", what, seconds[1]);
  std::fflush(stdout);
  return seconds[1];
}

template <typename Work>
double MedianSeconds(const char* what, Work work) {
  return MedianSeconds(what, work, [] {});
}

}  // namespace bench
