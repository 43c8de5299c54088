// The recency window of a data descriptor: which period the database's newest record falls into.

#include <zunkit/clock.h>

#include "storage/access/descriptor.h"

namespace qmv {
namespace {

constexpr int64_t kDay = 86400;
// The greatest ages of the periods from 1 on; period 0 is today.
constexpr int64_t kPeriodAges[kRecencyPeriods - 1] = {kDay, 7 * kDay, 30 * kDay, 365 * kDay};

// False unless the last record has a date with year, month and day in the column.
[[nodiscard]] bool ReadNewestDate(ZKS_DBStore& store, uint32_t columnID, ZKS_Date& date) {
  const ErrorLock noFailure;
  RecordRequest request;
  request.recordID = store.index.highestID;
  request.columns = {&columnID, 1};
  if (ReadRecord(store, request) != ReadOutcome::kFound) return false;
  const ZKS_DATAColumn* entry = FindSetEntry(*store.lastSet, columnID);
  if (!entry || FindColumnEntry(store.data.columns, columnID)->type != ColumnType::kDate) return false;
  ZKF_DecomposeDate(ValueBytes(*entry).data(), &date);
  return date.year >= 0 && date.month >= 0 && date.day >= 0;
}

uint32_t PeriodOf(const ZKS_Date& date) {
  const int64_t now = z_time();
  S_LocalTime today{};
  (void)z_localtime(now, &today);  // The clock's own time is always in range.
  if (date.year == today.year && date.month == today.month && date.day == today.day) return 0;
  const S_LocalTime then{
      date.year, date.month, date.day, std::max(date.hour, 0), std::max(date.minute, 0), std::max(date.second, 0)};
  const int64_t age = now - z_mktime(&then);
  return 1 + static_cast<uint32_t>(std::ranges::lower_bound(kPeriodAges, age) - std::begin(kPeriodAges));
}

void PlaceWindow(DataDescriptor& desc, const uint32_t* counts, uint32_t level, uint32_t base) {
  uint32_t sum = base;
  for (uint32_t passed = 0; passed < level; ++passed) sum += counts[passed];
  while (level < kRecencyPeriods && sum >= counts[level]) sum += counts[level++];

  std::ranges::fill(desc.focusCounts, UINT32_MAX);
  std::copy(counts + level, counts + kRecencyPeriods, desc.focusCounts);
  if (level < kRecencyPeriods) desc.focusCounts[0] -= sum;
  desc.focusLevel = level;
  desc.focusHighestID = desc.store->index.highestID;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

void ZKF_FocusDBDataTime(ZKS_DATADesc* desc, const uint32_t* counts, uint32_t dateColumn, uint32_t base,
                         uint8_t* date) {
  if (!desc || !counts) return;
  Guarded([&] {
    ZKS_DBStore& store = *Inside(desc).store;
    const PackedDate& lastChange = store.index.header.modified;
    const bool usesDate = dateColumn == 0 && date;
    if (usesDate && base == 0) std::ranges::copy(lastChange, date);
    ZKS_Date reference{};
    if (dateColumn != 0 && ReadNewestDate(store, dateColumn, reference)) {
      base = 0;
    } else {
      ZKF_DecomposeDate(usesDate ? date : lastChange.data(), &reference);
    }
    PlaceWindow(Inside(desc), counts, PeriodOf(reference), base);
  });
}
