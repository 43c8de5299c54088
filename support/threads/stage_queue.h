// The queue between two stages of a thread flow: one thread puts, one takes.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>

namespace qmv {

class StageQueue {
 public:
  // Blocks while the queue is full.
  void Put(void* item) {
    std::unique_lock lock(mutex_);
    if (count_ == kCapacity) drained_.wait(lock, [&] { return count_ <= kResumeLevel; });
    items_[(first_ + count_++) % kCapacity] = item;
    lock.unlock();
    filled_.notify_one();
  }

  // No more items will come in this run.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    filled_.notify_one();
  }

  // Blocks while the queue is empty. False at the end of the run, which leaves the queue ready for the next.
  [[nodiscard]] bool Take(void*& item) {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return count_ > 0 || closed_; });
    if (count_ == 0) return closed_ = false;
    item = items_[first_];
    first_ = (first_ + 1) % kCapacity;
    if (--count_ == kResumeLevel) drained_.notify_one();
    return true;
  }

 private:
  static constexpr size_t kCapacity = 16;
  static constexpr size_t kResumeLevel = kCapacity / 2;  // A blocked producer wakes for a run of items, not for each.

  std::mutex mutex_;
  std::condition_variable filled_, drained_;
  std::array<void*, kCapacity> items_{};
  size_t first_ = 0, count_ = 0;
  bool closed_ = false;
};

}  // namespace qmv
