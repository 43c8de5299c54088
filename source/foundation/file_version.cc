#include "foundation/file_version.h"

#include <zunkit/clock.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "foundation/date_parts.h"
#include "foundation/errors.h"
#include "kit/failure.h"

namespace qmv {
namespace {

constexpr float kAcceptedVersions[] = {6.1f, 6.0f, 5.0f, 4.52f, 4.51f, 4.5f, 4.1f, 4.01f, 4.0f};

// By the calendar alone, so that a change to or from summer time adds no hour. False for a damaged stamp.
[[nodiscard]] bool AddOneSecond(ZKS_Date& date) {
  using namespace std::chrono;
  const year_month_day day = year(date.year) / date.month / date.day;
  if (std::ranges::min(PartsOf(date)) < 0 || !day.ok()) return false;
  const sys_seconds next = sys_days(day) + hours(date.hour) + minutes(date.minute) + seconds(date.second + 1);
  const year_month_day nextDay = floor<days>(next);
  const hh_mm_ss time(next - floor<days>(next));
  date = {static_cast<int32_t>(nextDay.year()),          static_cast<int32_t>(unsigned{nextDay.month()}),
          static_cast<int32_t>(unsigned{nextDay.day()}), static_cast<int32_t>(time.hours().count()),
          static_cast<int32_t>(time.minutes().count()),  static_cast<int32_t>(time.seconds().count())};
  return true;
}

}  // namespace

[[nodiscard]] bool CheckFileVersion(float version, HZFILE file) {
  if (std::ranges::count(kAcceptedVersions, version) > 0) return true;
  constexpr int kSignificantDigits = 6;
  char digits[32];
  std::string prompt(
      digits,
      std::to_chars(digits, std::end(digits), double{version}, std::chars_format::general, kSignificantDigits).ptr);
  if (file) prompt.append(", ").append(Z_GetFileName(file));
  return Fail(kErrFileVersion, prompt);
}

void AdvanceTimeStamp(std::span<uint8_t, kPackedDateSize> stamp) {
  S_LocalTime local = {};
  (void)z_localtime(0, &local);  // The clock's own time is always in range.
  auto now = std::bit_cast<ZKS_Date>(local);
  PackedDate packedNow;
  ZKF_ComposeDate(&now, packedNow.data());
  ZKS_Date last;
  ZKF_DecomposeDate(stamp.data(), &last);
  const bool clockIsAhead = DateKeyCompare(packedNow.data(), stamp.data()) > 0;
  ZKF_ComposeDate(clockIsAhead || !AddOneSecond(last) ? &now : &last, stamp.data());
}

}  // namespace qmv
