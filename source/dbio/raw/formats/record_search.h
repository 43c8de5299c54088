// Finding the next record after a damaged one, in the formats whose records can be told by their frame alone.
//
// A damaged record's own lengths cannot be trusted, so it is taken to reach to the first place after its start that
// follows one of the format's boundary bytes and at which a record holds up by the format's test.
#pragma once

#include <qmvkernel/raw_records.h>
#include <zunkit/file.h>

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace qmv {

// A file as a search reads it: piece after piece, and around any offset on demand. Reads that fall inside the piece
// in hand cost no system call, so a candidate that fails at its first bytes costs little; reads elsewhere go through a
// second window, so that a candidate whose columns lead far ahead walks them at the cost of reading them once.
class FileSearch {
 public:
  explicit FileSearch(HZFILE file);

  // False when the file's size cannot be had; nothing else may then be asked.
  [[nodiscard]] bool IsOpen() const { return isOpen_; }
  uint64_t size() const { return size_; }

  // Reads up to `bytes.size()` bytes at `offset`; returns how many were read: fewer at the file's end, 0 on failure.
  [[nodiscard]] size_t ReadAt(uint64_t offset, std::span<char> bytes);
  // Makes the piece that starts at `offset` the piece in hand. Empty at the file's end or on failure.
  [[nodiscard]] std::string_view ReadPiece(uint64_t offset);

 private:
  static constexpr size_t kWindowSize = 4096;

  // Bytes of the file from `offset` on, as one read gave them.
  struct Window {
    uint64_t offset = 0;
    size_t count = 0;
    char bytes[kWindowSize];

    // How many of the `size` bytes at `at` it holds, when it holds them all or all that the file has there.
    [[nodiscard]] std::optional<size_t> Holds(uint64_t at, size_t size, uint64_t fileSize) const;
  };

  // Fills `window` from `offset` on; the bytes it holds.
  [[nodiscard]] std::string_view Fill(Window& window, uint64_t offset);

  HZFILE file_;
  uint64_t size_ = 0;
  bool isOpen_ = false;
  Window piece_;
  Window ahead_;
};

// Whether a record of the format begins at `offset`. One search asks it of ever later offsets, and may keep what it
// learnt about the file from one offset to the next.
using RecordTest = std::function<bool(FileSearch& search, uint64_t offset)>;

// The first offset after `start` that follows one of `boundaries` and where `holdsUp`; the file's end when there is
// none; nothing when the file cannot be read.
[[nodiscard]] std::optional<uint64_t> FindNextRecord(HZFILE file, uint64_t start, std::string_view boundaries,
                                                     const RecordTest& holdsUp);

// Moves the data file of `raw` to the next record after the damaged one at `start`, which is then the record offset.
// False when the file cannot be read.
[[nodiscard]] bool ResumeAfterDamage(ZKS_RAWDesc& raw, uint64_t start, std::string_view boundaries,
                                     const RecordTest& holdsUp);

}  // namespace qmv
