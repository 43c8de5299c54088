// A window on a file that adapts to the way it is read: a jump costs one short read, while a scan in either direction
// reads ever more at a time.
#pragma once

#include <zunkit/file.h>

#include <array>
#include <memory>
#include <span>

#include "kit/bytes.h"

namespace qmv {

// Two to a cache line, since a set of them is searched at every read that misses.
struct ReadWindow {
  uint64_t offset = 0;  // Of the buffer in the file.
  uint32_t valid = 0;
  uint32_t step = 0;  // What the last read asked for.
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t capacity = 0;
};

// Gives the bytes from `offset` to the window's end: `count` at least, unless the file ends first. A jump reads
// `shortRead` bytes, which is not less than `count`. The bytes last until the window's next use.
[[nodiscard]] bool ReadThroughWindow(ReadWindow& window, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                                     ByteSpan& bytes);

// Due after every write to the file.
inline void InvalidateWindow(ReadWindow& window) { window.valid = 0; }

// Windows on one file: one for jumps, and as many more as the owner allows for regions that its reads walk through. A
// walk over an index's terms in key order is such a reader: it reads the lists that each commit wrote in that order,
// one region a commit, and moves forward through all of them at once. A read that continues a window's scan refills
// that window; one that lands just behind a recent jump starts a scan in the window least lately used; any other is a
// jump. Scan windows that serve nothing for a while are given up. However many windows there are, they hold 256 KB at
// most, unless single reads ask for more than a sixteenth of that.
struct ReadWindowSet {
  static constexpr size_t kMostWindows = 16;
  std::array<ReadWindow, kMostWindows> windows;  // The first takes the jumps.
  std::array<uint64_t, kMostWindows> lastUse{};
  // Where the latest jumps went, the oldest overwritten first. Until there have been so many, the rest count as jumps
  // to 0.
  std::array<uint64_t, kMostWindows> jumps{};
  uint64_t clock = 0;
  size_t jumpCount = 0;
  size_t latest = 0;   // Tried first.
  size_t count = 1;    // Of windows that may be used.
  size_t started = 1;  // Of windows in use: these come first.
};

// For an owner whose reads walk through several regions of its file at once; before the set's first read.
inline void SpreadReadWindows(ReadWindowSet& set) { set.count = ReadWindowSet::kMostWindows; }

// As ReadThroughWindow; the bytes last until the set's next use.
[[nodiscard]] bool ReadThroughWindows(ReadWindowSet& set, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                                      ByteSpan& bytes);

// Copies the bytes from `offset` on, as many as `out` has room for unless the file ends first. A jump reads straight
// into `out`, so a set of windows costs a reader that only jumps nothing but the search.
[[nodiscard]] bool CopyThroughWindows(ReadWindowSet& set, HZFILE file, uint64_t offset, std::span<uint8_t> out,
                                      size_t& copied);

inline void InvalidateWindows(ReadWindowSet& set) {
  for (ReadWindow& window : set.windows) InvalidateWindow(window);
}

}  // namespace qmv
