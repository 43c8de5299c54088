/*
 * Looks forward from a damaged record for the next place where a record holds up, and moves the
 * data file there. The search walks the file piece by piece and puts offsets behind boundary bytes
 * to the caller's test, which reads through the same FileSearch. ReadAt refills only the second
 * window, so the piece still being walked stays valid.
 */
#include "raw/formats/record_search.h"

#include <algorithm>

namespace qmv {

// `size_` is declared before `isOpen_`, so its zero is in place before the call writes the real
// size over it.
FileSearch::FileSearch(HZFILE file) : file_(file), isOpen_(Z_GetOpenFileSize(file, &size_) != 0) {}

[[nodiscard]] std::optional<size_t> FileSearch::Window::Holds(uint64_t at, size_t size, uint64_t fileSize) const {
  if (at < offset || at - offset > count) return std::nullopt;
  const size_t held = std::min<uint64_t>(size, count - (at - offset));
  // A short answer counts only at the file's end: in a file of 8292 bytes, a window of 100 bytes
  // from 8192 answers a request for 24 bytes at 8280 with 12.
  const bool reachesTheEnd = offset + count == fileSize;
  return held == size || reachesTheEnd ? std::optional(held) : std::nullopt;
}

[[nodiscard]] std::string_view FileSearch::Fill(Window& window, uint64_t offset) {
  window.offset = offset;
  window.count = offset < size_ ? Z_ReadFileAt(file_, offset, window.bytes, kWindowSize, 0) : 0;
  return {window.bytes, window.count};
}

[[nodiscard]] size_t FileSearch::ReadAt(uint64_t offset, std::span<char> bytes) {
  if (bytes.size() > kWindowSize) return Z_ReadFileAt(file_, offset, bytes.data(), bytes.size(), 0);
  for (const Window* window : {&piece_, &ahead_}) {
    if (const std::optional<size_t> held = window->Holds(offset, bytes.size(), size_)) {
      std::copy_n(window->bytes + (offset - window->offset), *held, bytes.data());
      return *held;
    }
  }
  const std::string_view read = Fill(ahead_, offset);
  const size_t count = std::min(read.size(), bytes.size());
  std::copy_n(read.data(), count, bytes.data());
  return count;
}

[[nodiscard]] std::string_view FileSearch::ReadPiece(uint64_t offset) { return Fill(piece_, offset); }

[[nodiscard]] std::optional<uint64_t> FindNextRecord(HZFILE file, uint64_t start, std::string_view boundaries,
                                                     const RecordTest& holdsUp) {
  FileSearch search(file);
  if (!search.IsOpen()) return std::nullopt;
  for (uint64_t offset = start; offset < search.size();) {
    const std::string_view piece = search.ReadPiece(offset);
    if (piece.empty()) return std::nullopt;
    for (size_t index = 0; index < piece.size(); ++index) {
      // A boundary may be a piece's last byte: index 4095 of the piece at 0 gives 4096, which
      // ReadAt fetches into the other window.
      const uint64_t next = offset + index + 1;
      if (boundaries.find(piece[index]) != boundaries.npos && holdsUp(search, next)) return next;
    }
    offset += piece.size();
  }
  return search.size();
}

[[nodiscard]] bool ResumeAfterDamage(ZKS_RAWDesc& raw, uint64_t start, std::string_view boundaries,
                                     const RecordTest& holdsUp) {
  const std::optional<uint64_t> next = FindNextRecord(raw.dataFile, start, boundaries, holdsUp);
  if (!next || !Z_SeekFile(raw.dataFile, *next)) return false;
  // Set only once the seek has succeeded, so a failure leaves the old offset.
  raw.recordOffset = *next;
  return true;
}

}  // namespace qmv
