// Everyday file work in terms of C++ strings and spans.
#pragma once

#include <zunkit/file.h>
#include <zunkit/file_system.h>
#include <zunkit/path.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kit/ascii.h"
#include "kit/bytes.h"
#include "kit/failure.h"
#include "kit/owned.h"

namespace qmv {

[[nodiscard]] inline bool ReadExact(HZFILE file, std::span<uint8_t> bytes) {
  return Z_ReadFile(file, bytes.data(), bytes.size(), 1) == bytes.size();
}

[[nodiscard]] inline bool ReadExactAt(HZFILE file, uint64_t offset, std::span<uint8_t> bytes) {
  return Z_ReadFileAt(file, offset, bytes.data(), bytes.size(), 1) == bytes.size();
}

[[nodiscard]] inline bool WriteAll(HZFILE file, std::span<const uint8_t> bytes) {
  return Z_WriteFile(file, bytes.data(), bytes.size()) == bytes.size();
}

[[nodiscard]] inline bool WriteAll(HZFILE file, std::string_view text) {
  return Z_WriteFile(file, text.data(), text.size()) == text.size();
}

// Writes that continue one another are gathered in the handle's buffer.
[[nodiscard]] inline bool WriteAllAt(HZFILE file, uint64_t offset, std::span<const uint8_t> bytes) {
  return Z_SeekFile(file, offset) && WriteAll(file, bytes);
}

// Fills a std::string or a vector of bytes.
template <typename Bytes>
[[nodiscard]] bool ReadWholeFile(const char* path, Bytes& contents) {
  uint64_t size = 0;
  if (!Z_GetFileSize(path, &size)) return false;
  contents.resize(size);
  return Z_UploadFromFile(path, contents.data(), contents.size());
}

inline std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

// The folder that the file was opened in, ending in '/', whatever the working folder is now; empty for a bare name that
// could not be anchored.
inline std::string OpenedFolderOf(HZFILE file) {
  const char* name = Z_GetFileAnchoredName(file);
  return {name, static_cast<size_t>(std::max(Z_GetFileNamePathLength(name), 0))};
}

// Deletes a file that is no longer needed; a failure leaves the last error alone.
inline void DeleteFileQuietly(const char* path) {
  ErrorLock lock;
  (void)Z_DeleteFile(path);
}

// For a source that is to be deleted afterwards: the copy has reached the disk. A failure leaves no copy.
[[nodiscard]] inline bool CopyFileToDisk(const char* source, const char* target) {
  if (!Z_CopyFile(source, target)) return false;
  const FilePtr copy(Z_OpenFile(target, kOpenReadWrite));
  if (copy && Z_FlushFile(copy.get(), kFlushToDisk)) return true;
  DeleteFileQuietly(target);
  return false;
}

// A hold on a page of the read cache, which keeps the bytes viewed in it as they were. Copies hold it too.
class PageHold {
 public:
  PageHold() = default;
  PageHold(const PageHold& other) : page_(other.page_) {
    if (page_) Z_HoldPage(page_);
  }
  PageHold(PageHold&& other) noexcept : page_(std::exchange(other.page_, nullptr)) {}
  PageHold& operator=(PageHold other) noexcept {
    std::swap(page_, other.page_);
    return *this;
  }
  ~PageHold() { reset(); }

  void reset() {
    if (page_) Z_ReleasePage(std::exchange(page_, nullptr));
  }
  HZPAGE get() const { return page_; }

  // As Z_ViewFileAt, into `bytes`, which this then holds; the page held before is let go of first.
  [[nodiscard]] int64_t View(HZFILE file, uint64_t offset, size_t count, ByteSpan& bytes) {
    reset();
    const uint8_t* start = nullptr;
    const int64_t viewed = Z_ViewFileAt(file, offset, count, &start, &page_);
    if (viewed > 0) bytes = {start, static_cast<size_t>(viewed)};
    return viewed;
  }

 private:
  HZPAGE page_ = nullptr;
};

// A temporary path whose file is deleted with the object.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (path_[0]) DeleteFileQuietly(path_);
  }

  // Chooses the path, once, and makes an empty file there (Z_MakeTempFileNameEx). A null folder is the temporary one.
  [[nodiscard]] bool Name(const char* suffix = nullptr, const char* folder = nullptr) {
    return Z_MakeTempFileNameEx(path_, sizeof path_, suffix, folder);
  }
  // Takes a file over in place of that, once.
  void Adopt(const char* path) { SetFieldText(path_, path); }
  const char* path() const { return path_; }
  explicit operator bool() const { return path_[0] != '\0'; }
  // The file has a new owner or a new name.
  void Keep() { path_[0] = '\0'; }

 private:
  char path_[kMaxPath] = "";
};

}  // namespace qmv
