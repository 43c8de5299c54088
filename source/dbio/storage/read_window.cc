#include "storage/read_window.h"

#include <algorithm>
#include <span>

namespace qmv {
namespace {

constexpr size_t kScanReach = 4096;  // A miss this close to the window continues a scan.
constexpr size_t kScanGrowth = 4;
constexpr size_t kLargestRead = size_t{128} * 1024;
constexpr size_t kSetBudget = size_t{256} * 1024;
constexpr size_t kJumpWindow = 0;

// The tests below let unsigned differences wrap around, which makes each of them a few comparisons without a branch:
// a set searches all its windows at every read that misses, and a branch there is as often wrong as right.

[[nodiscard]] bool ContinuesScan(const ReadWindow& window, uint64_t offset) {
  const bool behind = offset - window.offset <= kScanReach + window.valid;
  const bool before = window.offset - offset <= kScanReach;
  return (window.valid > 0) & (behind | before);
}

[[nodiscard]] bool Holds(const ReadWindow& window, uint64_t offset, size_t count) {
  const uint64_t start = offset - window.offset;
  return (start < window.valid) & (start + count <= window.valid);
}

[[nodiscard]] bool Refill(ReadWindow& window, HZFILE file, uint64_t offset, size_t shortRead, size_t largestRead) {
  const bool backward = offset < window.offset;
  const bool scanning = ContinuesScan(window, offset);

  const size_t step = std::max(shortRead, scanning ? std::min(size_t{window.step} * kScanGrowth, largestRead) : 0);
  window.step = static_cast<uint32_t>(step);
  window.offset = scanning && backward ? offset - std::min<uint64_t>(offset, step - shortRead) : offset;
  window.valid = 0;
  if (window.capacity < step) {
    window.buffer = std::make_unique_for_overwrite<uint8_t[]>(step);
    window.capacity = window.step;
  }
  window.valid = static_cast<uint32_t>(Z_ReadFileAt(file, window.offset, window.buffer.get(), step, 0));
  return window.valid > 0 || !Z_FileError(file);
}

// The bytes that the window has from `offset` on.
ByteSpan BytesFrom(const ReadWindow& window, uint64_t offset) {
  const uint64_t start = offset - window.offset;  // Beyond `valid` too when the offset lies before the window.
  if (start >= window.valid) return {};
  return ByteSpan(window.buffer.get(), window.valid).subspan(start);
}

[[nodiscard]] bool ReadThrough(ReadWindow& window, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                               size_t largestRead, ByteSpan& bytes) {
  bytes = BytesFrom(window, offset);
  if (bytes.size() >= count) return true;
  if (!Refill(window, file, offset, shortRead, largestRead)) return false;
  bytes = BytesFrom(window, offset);
  return true;
}

void Use(ReadWindowSet& set, size_t window) {
  set.lastUse[window] = ++set.clock;
  set.latest = window;
}

[[nodiscard]] bool FollowsJump(const ReadWindowSet& set, uint64_t offset) {
  bool follows = false;
  for (const uint64_t jump : set.jumps) follows |= offset - jump - 1 < kScanReach;
  return follows;
}

// So that a reader that only jumps searches few windows.
void RetireIdleWindows(ReadWindowSet& set) {
  constexpr uint64_t kIdleUses = 64;
  for (size_t i = 1; i < set.started;) {
    if (set.clock - set.lastUse[i] <= kIdleUses) {
      ++i;
      continue;
    }
    --set.started;
    std::swap(set.windows[i], set.windows[set.started]);
    std::swap(set.lastUse[i], set.lastUse[set.started]);
    InvalidateWindow(set.windows[set.started]);
  }
  set.latest = kJumpWindow;
}

// The window for a scan of a new region: once idle ones have retired, one that has not been used yet while there is
// one, else the one least lately used.
size_t StartScanWindow(ReadWindowSet& set) {
  RetireIdleWindows(set);
  if (set.started < set.count) return set.started++;
  const auto scans = std::span(set.lastUse).subspan(1, set.count - 1);
  return 1 + (std::ranges::min_element(scans) - scans.begin());
}

size_t Jump(ReadWindowSet& set, uint64_t offset) {
  set.jumps[set.jumpCount++ % set.jumps.size()] = offset;
  return kJumpWindow;
}

struct WindowChoice {
  size_t window;
  bool holds;  // Else it is the one to refill.
};

// The window that holds the bytes. Else the scan that the read continues, the latest if several do; a scan window when
// the read lands just behind a recent jump; or the jump window.
WindowChoice ChooseWindow(ReadWindowSet& set, uint64_t offset, size_t count) {
  if (Holds(set.windows[set.latest], offset, count)) return {set.latest, true};
  const size_t none = set.count;
  size_t holder = none, scan = none;
  uint64_t scanUse = 0;
  for (size_t i = 0; i < set.started; ++i) {
    holder = Holds(set.windows[i], offset, count) ? i : holder;
    const bool later = ContinuesScan(set.windows[i], offset) && set.lastUse[i] >= scanUse;
    scan = later ? i : scan;
    scanUse = later ? set.lastUse[i] : scanUse;
  }
  if (holder != none) return {holder, true};
  if (scan != none) return {scan, false};
  return {set.count > 1 && FollowsJump(set, offset) ? StartScanWindow(set) : Jump(set, offset), false};
}

size_t LargestRead(const ReadWindowSet& set) { return std::min(kLargestRead, kSetBudget / set.count); }

}  // namespace

[[nodiscard]] bool ReadThroughWindow(ReadWindow& window, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                                     ByteSpan& bytes) {
  return ReadThrough(window, file, offset, count, shortRead, kLargestRead, bytes);
}

[[nodiscard]] bool ReadThroughWindows(ReadWindowSet& set, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                                      ByteSpan& bytes) {
  const size_t window = ChooseWindow(set, offset, count).window;
  Use(set, window);
  return ReadThrough(set.windows[window], file, offset, count, shortRead, LargestRead(set), bytes);
}

[[nodiscard]] bool CopyThroughWindows(ReadWindowSet& set, HZFILE file, uint64_t offset, std::span<uint8_t> out,
                                      size_t& copied) {
  const auto [window, holds] = ChooseWindow(set, offset, out.size());
  if (!holds && window == kJumpWindow) {
    copied = Z_ReadFileAt(file, offset, out.data(), out.size(), 0);
    return copied > 0 || !Z_FileError(file);
  }
  Use(set, window);
  ByteSpan bytes;
  if (!ReadThrough(set.windows[window], file, offset, out.size(), out.size(), LargestRead(set), bytes)) return false;
  copied = std::min(bytes.size(), out.size());
  std::copy_n(bytes.data(), copied, out.data());
  return true;
}

}  // namespace qmv
