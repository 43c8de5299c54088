// The library's own side of the fault seam.
#pragma once

#include <zunkit/fault.h>

#include <atomic>
#include <cerrno>

namespace qmv {

extern std::atomic<uint32_t> armedFaultKinds;
extern std::atomic<int64_t> fixedClock;      // 0 while the clock runs
extern std::atomic<int64_t> fixedFreeSpace;  // negative while devices tell the truth

// Whether this operation is to fail; errno then says so too.
[[nodiscard]] inline bool FaultStrikes(uint32_t kind) {
  if (!(armedFaultKinds.load(std::memory_order_relaxed) & kind)) [[likely]]
    return false;
  if (!Z_FaultStrikes(kind)) return false;
  errno = EIO;
  return true;
}

}  // namespace qmv
