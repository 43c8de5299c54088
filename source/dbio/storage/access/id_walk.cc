// Walking, checking and listing the identifiers of live records, through a data descriptor.

#include <zunkit/range.h>

#include "storage/access/descriptor.h"

namespace qmv {
namespace {

constexpr uint32_t kFailedCount = UINT32_MAX;
constexpr uint32_t kRejectsBetweenPolls = 256;
constexpr uint32_t kRunWords = 3;  // Also the fewest identifiers that are written as a run.

// The map is loaded, if at all, when the filter is opened.
[[nodiscard]] ZKS_RecordFilter* NeedGoneFilter(DataDescriptor& desc, bool withMap) {
  if (!desc.goneFilter) {
    RecordFilterPtr filter = OpenRecordFilterRead(desc.store->index);
    if (filter && (!withMap || LoadFilterMap(*filter, FilterMapKind::kGone))) desc.goneFilter = std::move(filter);
  }
  return desc.goneFilter.get();
}

// Without a value filter every live record passes. False on failure.
[[nodiscard]] bool PassesValueFilter(DataDescriptor& desc, uint32_t id, bool& passes) {
  const bool usesImages = desc.source == RecordSource::kColumnImageSelected;
  passes = true;
  return desc.filter.given.columnID == 0 || TestRecordFilter(*desc.store, desc.filter, id, usesImages, passes);
}

// The host is asked now and then, while records are refused, whether to stop.
[[nodiscard]] bool IsInterruptedAtReject(const ZKS_DATAFlt& condition, uint32_t& rejects) {
  const bool polls = ++rejects % kRejectsBetweenPolls == 0 && condition.interruptProc;
  return polls && condition.interruptProc(condition.interruptContext);
}

// `id` goes from `after` to the answer, which is 0 at the end. False on failure and interruption.
[[nodiscard]] bool FindNextID(DataDescriptor& desc, uint32_t& id, uint32_t skip, uint32_t upper) {
  ZKS_RecordFilter* gone = NeedGoneFilter(desc, true);
  if (!gone) return false;
  uint32_t rejects = 0;
  while (++id != 0) {
    if (!SeekLiveID(*gone, id, upper)) return false;
    if (id == 0) break;
    bool passes = true;
    if (!PassesValueFilter(desc, id, passes)) return false;
    if (passes && skip-- == 0) break;
    if (!passes && IsInterruptedAtReject(desc.filter.given, rejects)) return false;
  }
  return true;
}

// How far the records from the live one `first` on are known to be live too, without asking for each.
[[nodiscard]] bool FindEndOfLiveRun(ZKS_RecordFilter& filter, uint32_t first, uint32_t& last) {
  const ZKS_RecordIndex& index = *filter.index;
  last = HasGoneEntries(index) && !filter.stored.file ? first : index.highestID;
  if (!filter.stored.file) return true;
  if (!ReadFilterUpTo(filter.stored, first)) return false;
  const IDRuns& gone = filter.stored.runs;
  const auto next = std::ranges::upper_bound(gone, first, {}, &IDRun::first);
  if (next != gone.end()) last = std::min(last, next->first - 1);
  return true;
}

uint32_t CompressLiveIDs(DataDescriptor& desc, std::span<uint32_t> words, uint32_t after, uint32_t& covered) {
  ZKS_RecordFilter* filter = NeedGoneFilter(desc, false);
  if (!filter) return kFailedCount;
  uint32_t used = 0;
  for (uint32_t first = after + 1, last = 0; first != 0 && used < words.size(); first = last + 1) {
    if (!SeekLiveID(*filter, first, UINT32_MAX)) return kFailedCount;
    if (first == 0) break;
    if (!FindEndOfLiveRun(*filter, first, last)) return kFailedCount;
    if (words.size() - used < kRunWords || last - first + 1 < kRunWords) last = first;
    used =
        first == last ? Z_InsertRangeNo(words.data(), used, first) : Z_InsertRangeSet(words.data(), used, first, last);
    covered += last - first + 1;
  }
  return used;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_SetDBDataFilter(ZKS_DATADesc* desc, const ZKS_DATAFlt* filter) {
  if (!desc) return 1;
  DataDescriptor& inside = Inside(desc);
  inside.filter = {};
  if (!filter || filter->columnID == 0) return 1;
  if (!Guarded(false, [&] { return MakeValueFilter(*inside.store, *filter, inside.filter); })) return 0;
  const uint32_t columnID = inside.filter.given.columnID;
  return columnID == 0 || filter->valueProc || ZKF_SetDBDataParams(desc, nullptr, &columnID, 1, kDataRaw);
}

ZKF_NODISCARD uint32_t ZKF_GetDBDataNextID(ZKS_DATADesc* desc, uint32_t after, uint32_t skip, uint32_t upper,
                                           int* done) {
  uint32_t id = desc ? after : 0;
  const bool finished = !desc || Guarded(false, [&] { return FindNextID(Inside(desc), id, skip, upper); });
  if (done) *done = finished;
  return finished ? id : 0;
}

ZKF_NODISCARD uint32_t ZKF_ValidateDBDataIDs(ZKS_DATADesc* desc, int checkWithIndex, uint32_t* recordIDs, int32_t count,
                                             int stride) {
  if (!desc || !recordIDs) return 0;
  return Guarded(kFailedCount, [&] {
    DataDescriptor& inside = Inside(desc);
    ZKS_RecordFilter* filter = NeedGoneFilter(inside, checkWithIndex || HasDeletedEntries(inside.store->index));
    if (!filter) return kFailedCount;
    const std::span<uint32_t> ids(recordIDs, std::max(count, 0));
    return static_cast<uint32_t>(ClearFilteredIDs(*filter, checkWithIndex != 0, ids, stride));
  });
}

ZKF_NODISCARD uint32_t ZKF_CompressDBDataIDs(ZKS_DATADesc* desc, uint32_t* words, int32_t capacity, uint32_t after,
                                             uint32_t* covered) {
  uint32_t count = 0;
  uint32_t used = 0;
  if (desc && words && capacity > 0) {
    const std::span<uint32_t> room(words, capacity);
    used = Guarded(kFailedCount, [&] { return CompressLiveIDs(Inside(desc), room, after, count); });
  }
  if (covered) *covered = used == kFailedCount ? 0 : count;
  return used;
}
