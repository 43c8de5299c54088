// Calendar time, in seconds since 1970 and broken down in the local time zone.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

typedef struct S_LocalTime {
  int32_t year;   // in full
  int32_t month;  // 1 to 12
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
} S_LocalTime;

// Now. Tests can set it (fault.h).
Z_API int64_t z_time(void);
// Breaks `time` down; 0 means now. Fails, setting no error, when it lies outside the calendar.
Z_NODISCARD Z_API int z_localtime(int64_t time, S_LocalTime* local);
// The inverse, -1 when there is none. Works out summer time itself, and carries fields that are out of range.
Z_NODISCARD Z_API int64_t z_mktime(const S_LocalTime* local);

Z_END_DECLS
