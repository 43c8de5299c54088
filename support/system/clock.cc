// Calendar time.

#include <zunkit/clock.h>

#include <climits>
#include <ctime>
#include <mutex>

#include "system/fault_seam.h"

namespace {

// Reads the clock and converts between seconds and local calendar fields, with years and months
// counted as people write them. A fixed time other than 0 replaces the real clock, also where
// z_localtime is asked for the present.
constexpr int kEpochYear = 1900;  // of std::tm

}  // namespace

int64_t z_time(void) {
  const int64_t fixed = qmv::fixedClock.load(std::memory_order_relaxed);
  return fixed ? fixed : std::time(nullptr);
}

Z_NODISCARD int z_localtime(int64_t time, S_LocalTime* local) {
  // 0 asks for the present, so the epoch itself cannot be converted.
  const std::time_t seconds = time ? time : z_time();
  std::tm parts;
  if (!localtime_r(&seconds, &parts) || parts.tm_year > INT_MAX - kEpochYear) return 0;
  *local = {parts.tm_year + kEpochYear, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  return 1;
}

Z_NODISCARD int64_t z_mktime(const S_LocalTime* local) {
  // These values would overflow in the subtractions below. The result -1 also stands for the
  // second before the epoch.
  if (local->year < INT_MIN + kEpochYear || local->month == INT_MIN) return -1;
  std::tm parts = {.tm_sec = local->second,
                   .tm_min = local->minute,
                   .tm_hour = local->hour,
                   .tm_mday = local->day,
                   .tm_mon = local->month - 1,
                   .tm_year = local->year - kEpochYear,
                   .tm_isdst = -1};
  // The C library locks the time zone itself, but in a way that the thread sanitizer cannot see.
  static std::mutex zoneMutex;
  std::lock_guard lock(zoneMutex);
  return std::mktime(&parts);
}
