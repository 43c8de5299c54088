#include "raw/formats/record_search.h"

#include <algorithm>

namespace qmv {

FileSearch::FileSearch(HZFILE file) : file_(file), isOpen_(Z_GetOpenFileSize(file, &size_) != 0) {}

size_t FileSearch::ReadAt(uint64_t offset, std::span<char> bytes) const {
  const bool isInPiece = offset >= pieceOffset_ && offset - pieceOffset_ + bytes.size() <= pieceCount_;
  if (!isInPiece) return Z_ReadFileAt(file_, offset, bytes.data(), bytes.size(), 0);
  std::copy_n(piece_ + (offset - pieceOffset_), bytes.size(), bytes.data());
  return bytes.size();
}

std::string_view FileSearch::ReadPiece(uint64_t offset) {
  pieceOffset_ = offset;
  pieceCount_ = offset < size_ ? Z_ReadFileAt(file_, offset, piece_, kPieceSize, 0) : 0;
  return {piece_, pieceCount_};
}

std::optional<uint64_t> FindNextRecord(HZFILE file, uint64_t start, std::string_view boundaries, RecordTest holdsUp) {
  FileSearch search(file);
  if (!search.IsOpen()) return std::nullopt;
  for (uint64_t offset = start; offset < search.size();) {
    const std::string_view piece = search.ReadPiece(offset);
    if (piece.empty()) return std::nullopt;
    for (size_t index = 0; index < piece.size(); ++index) {
      const uint64_t next = offset + index + 1;
      if (boundaries.find(piece[index]) != boundaries.npos && holdsUp(search, next)) return next;
    }
    offset += piece.size();
  }
  return search.size();
}

bool ResumeAfterDamage(ZKS_RAWDesc& raw, uint64_t start, std::string_view boundaries, RecordTest holdsUp) {
  const std::optional<uint64_t> next = FindNextRecord(raw.dataFile, start, boundaries, holdsUp);
  if (!next || !Z_SeekFile(raw.dataFile, *next)) return false;
  raw.recordOffset = *next;
  return true;
}

}  // namespace qmv
