// Owners of the support library's resources, and a guard for everything else.
#pragma once

#include <zunkit/file.h>
#include <zunkit/file_system.h>
#include <zunkit/memory.h>

#include <memory>
#include <utility>

#include "kit/failure.h"

namespace qmv {

// A deleter that calls `kClose`, as in std::unique_ptr<ZKS_RAWDesc, Closer<ZKF_CloseRawDesc>>.
template <auto kClose>
struct Closer {
  template <typename T>
  void operator()(T* resource) const {
    (void)kClose(resource);  // An owner has nobody to tell; who must know closes by hand.
  }
};

inline void CloseFileQuietly(HZFILE file) {
  ErrorLock lock;
  (void)Z_CloseFile(file);
}

// Closing on scope exit reports nothing. A writer therefore flushes, or ends with CloseWrittenFile.
using FilePtr = std::unique_ptr<S_File, Closer<CloseFileQuietly>>;
using DirPtr = std::unique_ptr<S_Dir, Closer<Z_FindDirClose>>;
using FolderLockPtr = std::unique_ptr<S_FolderLock, Closer<Z_UnlockFolder>>;
using PoolPtr = std::unique_ptr<S_MemPool, Closer<Z_MemPoolClose>>;
template <typename T>
using MemPtr = std::unique_ptr<T, Closer<Z_MemFree>>;

[[nodiscard]] inline bool CloseWrittenFile(FilePtr& file) { return Z_CloseFile(file.release()); }

// `count` zeroed plain objects from the support library; null without memory.
template <typename T>
MemPtr<T> AllocZeroed(size_t count = 1) {
  static_assert(std::is_trivially_destructible_v<T>);
  return MemPtr<T>(static_cast<T*>(Z_MemAlloc(count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T), 1)));
}

// Runs `action` when the scope ends, unless dismissed.
template <typename Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (armed_) Guarded(action_);
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void Dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace qmv
