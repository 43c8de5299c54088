#include "storage/shared_reads.h"

#include <qmvkernel/foundation.h>

#include "kit/failure.h"

namespace qmv {
namespace {

constexpr uint64_t kMegabyte = uint64_t{1} << 20;
constexpr uint64_t kShareOfMemory = 2;  // The cache takes one part in so many.

}  // namespace

[[nodiscard]] bool ShareFileReads(HZFILE file) {
  uint32_t megabytes = 0;
  {
    const ErrorLock noFailure;
    if (!ZKF_GetConfigMemsize(&megabytes)) megabytes = 0;
  }
  if (megabytes != 0) Z_SetDefaultReadCacheLimit(megabytes * kMegabyte / kShareOfMemory);
  return Z_CacheFileReads(file);
}

}  // namespace qmv
