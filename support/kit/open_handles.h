// The handles of one kind that the engine has handed to the host and that are still open.
//
// A close looks its handle up before it touches it, so that a handle closed twice is passed over the second time
// instead of being freed again. Only opens and closes come here; the calls in between trust their handle.
#pragma once

#include <mutex>
#include <unordered_set>

namespace qmv {

class OpenHandles {
 public:
  // Throws std::bad_alloc.
  void Add(const void* handle) {
    const std::scoped_lock lock(mutex_);
    open_.insert(handle);
  }
  // False when the handle is not open: it was never handed out, or has been closed.
  [[nodiscard]] bool Remove(const void* handle) {
    const std::scoped_lock lock(mutex_);
    return open_.erase(handle) != 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<const void*> open_;
};

// The open handles of the kind `Handle`. Never destroyed: a host may close a handle while the process ends, from a
// thread that is still running or from a destructor of its own.
template <typename Handle>
OpenHandles& OpenHandlesOf() {
  static OpenHandles* const handles = new OpenHandles;
  return *handles;
}

}  // namespace qmv
