#include "storage/read_window.h"

#include <algorithm>

namespace qmv {
namespace {

constexpr size_t kScanReach = 4096;  // A miss this close to the window continues a scan.
constexpr size_t kScanGrowth = 4;
constexpr size_t kLargestRead = 128 * 1024;

bool Refill(ReadWindow& window, HZFILE file, uint64_t offset, size_t shortRead) {
  const bool backward = offset < window.offset;
  const uint64_t distance = backward ? window.offset - offset : offset - window.offset;
  const bool scanning = window.valid > 0 && distance <= kScanReach + (backward ? 0 : window.valid);

  window.step = std::max(shortRead, scanning ? std::min(window.step * kScanGrowth, kLargestRead) : 0);
  window.offset = scanning && backward ? offset - std::min<uint64_t>(offset, window.step - shortRead) : offset;
  window.valid = 0;
  if (window.buffer.size() < window.step) window.buffer.resize(window.step);
  window.valid = Z_ReadFileAt(file, window.offset, window.buffer.data(), window.step, 0);
  return window.valid > 0 || !Z_FileError(file);
}

// The bytes that the window has from `offset` on.
ByteSpan BytesFrom(const ReadWindow& window, uint64_t offset) {
  if (offset < window.offset || offset - window.offset >= window.valid) return {};
  return ByteSpan(window.buffer).first(window.valid).subspan(offset - window.offset);
}

}  // namespace

bool ReadThroughWindow(ReadWindow& window, HZFILE file, uint64_t offset, size_t count, size_t shortRead,
                       ByteSpan& bytes) {
  bytes = BytesFrom(window, offset);
  if (bytes.size() >= count) return true;
  if (!Refill(window, file, offset, shortRead)) return false;
  bytes = BytesFrom(window, offset);
  return true;
}

}  // namespace qmv
