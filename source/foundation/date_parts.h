// The parts of a date, as its printer and its parser both see them.
#pragma once

#include <qmvkernel/foundation.h>

#include <array>
#include <bit>
#include <string_view>

namespace qmv {

enum DatePart { kYear, kMonth, kDay, kHour, kMinute, kSecond, kDatePartCount };
using DateParts = std::array<int32_t, kDatePartCount>;

constexpr size_t kPackedYearSize = 2;  // Every other part packs into one byte.
constexpr int32_t kPartNotGiven = -1;
constexpr DateParts kHighestParts = {9999, 12, 31, 23, 59, 59};

constexpr DateParts PartsOf(const ZKS_Date& date) { return std::bit_cast<DateParts>(date); }
constexpr ZKS_Date DateOf(const DateParts& parts) { return std::bit_cast<ZKS_Date>(parts); }

constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
constexpr size_t kShortMonthName = 3;

// The Chinese unit of each part; BIG5 has its own character for the hour.
constexpr std::u32string_view DateUnitsOf(bool isTraditional) {
  return isTraditional ? U"年月日時分秒" : U"年月日时分秒";
}

}  // namespace qmv
