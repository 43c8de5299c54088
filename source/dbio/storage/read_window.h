// A window on a file that adapts to the way it is read: a jump costs one short read, while a scan in either direction
// reads ever more at a time.
#pragma once

#include <zunkit/file.h>

#include "kit/bytes.h"

namespace qmv {

struct ReadWindow {
  ByteVector buffer;
  uint64_t offset = 0;  // Of the buffer in the file.
  size_t valid = 0;
  size_t step = 0;  // What the last read asked for.
};

// Gives the bytes from `offset` to the window's end: `count` at least, unless the file ends first. A jump reads
// `shortRead` bytes, which is not less than `count`. The bytes last until the window's next use.
bool ReadThroughWindow(ReadWindow& window, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                       ByteSpan& bytes);

// Due after every write to the file.
inline void InvalidateWindow(ReadWindow& window) { window.valid = 0; }

}  // namespace qmv
