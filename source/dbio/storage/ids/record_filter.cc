#include "storage/ids/record_filter.h"

#include <algorithm>

#include "foundation/settings.h"

namespace qmv {
namespace {

constexpr uint8_t kFirstBit = 0x80;

size_t MapSize(IDRun span) { return (span.last - span.first) / 8 + 1; }

[[nodiscard]] bool IsMarked(const GoneBitmap& map, uint32_t id) {
  const uint32_t bit = id - map.span.first;
  return id >= map.span.first && id <= map.span.last && (map.bits[bit / 8] & kFirstBit >> bit % 8);
}

[[nodiscard]] bool HasMapOf(const ZKS_RecordFilter& filter, FilterMapKind kind) {
  return filter.HasMap() && filter.mapKind == kind;
}

// Whether the map file is there and covers the span that the filter names.
[[nodiscard]] bool HasUsableMapFile(const ZKS_RecordIndex& index, const FilterHeader& header) {
  if (header.version != kFilterVersion || header.mapSpan.first >= header.mapSpan.last) return false;
  ErrorLock lock;
  uint64_t size = 0;
  return Z_GetFileSize(FilterMapPath(index).c_str(), &size) && size >= MapSize(header.mapSpan);
}

// The map under the name is the filter's own while the filter lies under its name: a writer of another process that
// puts a filter in its place deletes the map first, and writes one of its own, of a span of its own, only after.
[[nodiscard]] bool ReadMapFile(const ZKS_RecordFilter& filter, GoneBitmap& map) {
  const FilterHeader& header = filter.stored.header;
  if (!Settings().recordStateMap || !HasUsableMapFile(*filter.index, header)) return true;
  map = {header.mapSpan, ByteVector(MapSize(header.mapSpan))};
  const bool read = Z_UploadFromFile(FilterMapPath(*filter.index).c_str(), map.bits.data(), map.bits.size());
  if (Z_IsFileAt(filter.stored.file.get(), FilterPath(*filter.index).c_str())) return read;
  map = {};  // The runs of the filter tell what it knew.
  if (!read) Z_ClearError();
  return true;
}

// Records have gone, and no filter file says which.
[[nodiscard]] bool MustAskIndex(const ZKS_RecordFilter& filter) {
  return !filter.stored.file && HasGoneEntries(*filter.index);
}

// Moves `run`, an index into `runs`, to the first that does not end before `id`. Lists of identifiers and filters are
// dense in each other as often as sparse, so it looks next door before it searches.
void AdvanceToRun(const IDRuns& runs, uint32_t id, size_t& run) {
  if (run > 0 && runs[run - 1].last >= id) run = 0;
  if (run < runs.size() && runs[run].last < id) ++run;
  if (run < runs.size() && runs[run].last < id) {
    run = std::ranges::lower_bound(runs.begin() + static_cast<ptrdiff_t>(run), runs.end(), id, {}, &IDRun::last) -
          runs.begin();
  }
}

// Zeroes the elements that `stateOf(id)` does not report live, visiting them in ascending order.
template <typename StateOf>
[[nodiscard]] int64_t ClearWhereGone(std::span<uint32_t> ids, size_t stride, StateOf stateOf) {
  const size_t count = ids.size() / stride;
  const bool descending = ids[0] > ids[(count - 1) * stride];
  int64_t cleared = 0;
  for (size_t step = 0; step < count; ++step) {
    uint32_t& id = ids[(descending ? count - 1 - step : step) * stride];
    const RecordState state = id == 0 ? kRecordLive : stateOf(id);
    if (state == kRecordUnreadable) return -1;
    if (state == kRecordLive) continue;
    id = 0;
    ++cleared;
  }
  return cleared;
}

}  // namespace

[[nodiscard]] RecordFilterPtr OpenRecordFilterRead(ZKS_RecordIndex& index) {
  auto filter = std::make_unique<ZKS_RecordFilter>();
  filter->index = &index;
  if (HasGoneEntries(index) && !OpenFilterFile(index, filter->stored)) return nullptr;
  return filter;
}

[[nodiscard]] bool LoadFilterMap(ZKS_RecordFilter& filter, FilterMapKind kind) {
  if (HasMapOf(filter, kind)) return true;
  filter.map = {};
  filter.mapKind = kind;
  GoneBitmap map;
  const bool loaded = kind == FilterMapKind::kGone
                          ? ReadMapFile(filter, map)
                          : !HasRemovedEntries(*filter.index) || BuildGoneBitmap(*filter.index, true, map);
  if (loaded) filter.map = std::move(map);
  return loaded;
}

RecordState TestFilterID(ZKS_RecordFilter& filter, uint32_t id, bool removedOnly) {
  if (HasMapOf(filter, removedOnly ? FilterMapKind::kRemovedOnly : FilterMapKind::kGone)) {
    return IsMarked(filter.map, id) ? kRecordRemoved : kRecordLive;
  }
  const RecordState state = TestRecordEntry(*filter.index, id);
  return removedOnly && state == kRecordDeleted ? kRecordLive : state;
}

[[nodiscard]] bool SeekLiveID(ZKS_RecordFilter& filter, uint32_t& id, uint32_t last) {
  last = std::min(last, filter.index->highestID);
  const IDRuns& runs = filter.stored.runs;
  for (id = std::max(id, 1U); id <= last; ++id) {
    if (HasMapOf(filter, FilterMapKind::kGone) || MustAskIndex(filter)) {
      const RecordState state = TestFilterID(filter, id, false);
      if (state == kRecordLive || state == kRecordUnreadable) return state == kRecordLive;
      continue;
    }
    if (!ReadFilterUpTo(filter.stored, id)) return false;
    const auto run = std::ranges::lower_bound(runs, id, {}, &IDRun::last);
    if (run == runs.end() || run->first > id) return true;
    id = std::min(run->last, last);
  }
  id = 0;
  return true;
}

namespace {

// By the map of gone records. Beyond the highest record (`check`) every one is gone.
int64_t ClearMarkedIDs(const ZKS_RecordFilter& filter, bool check, std::span<uint32_t> ids, int32_t stride) {
  const ZKS_RecordIndex& index = *filter.index;
  if (!check && !HasDeletedEntries(index)) return 0;
  const uint32_t highest = check ? index.highestID : UINT32_MAX;
  return ClearWhereGone(ids, stride, [&](uint32_t id) {
    return id > highest || IsMarked(filter.map, id) ? kRecordRemoved : kRecordLive;
  });
}

// By the stored runs of removed records, and (`check`, or where the runs do not tell it all) the record index.
int64_t ClearIDsInRuns(ZKS_RecordFilter& filter, bool check, std::span<uint32_t> ids, int32_t stride) {
  check = check || MustAskIndex(filter);
  if (!check && !filter.stored.file) return 0;
  const IDRuns& runs = filter.stored.runs;
  size_t run = 0;
  return ClearWhereGone(ids, stride, [&](uint32_t id) {
    if (!ReadFilterUpTo(filter.stored, id)) return kRecordUnreadable;
    AdvanceToRun(runs, id, run);
    if (run < runs.size() && runs[run].first <= id) return kRecordRemoved;
    return check ? TestRecordEntry(*filter.index, id) : kRecordLive;
  });
}

}  // namespace

[[nodiscard]] int64_t ClearFilteredIDs(ZKS_RecordFilter& filter, bool check, std::span<uint32_t> ids, int32_t stride) {
  if (stride < 1 || ids.size() < static_cast<size_t>(stride)) return 0;
  return HasMapOf(filter, FilterMapKind::kGone) ? ClearMarkedIDs(filter, check, ids, stride)
                                                : ClearIDsInRuns(filter, check, ids, stride);
}

[[nodiscard]] bool BuildGoneBitmap(ZKS_RecordIndex& index, bool removedOnly, GoneBitmap& map) {
  map = {};
  GoneEntries gone;
  if (!CollectGoneEntries(index, removedOnly, gone)) return false;
  if (gone.runs.empty() || gone.runs.front().first == gone.runs.back().last) return true;

  map.span = {gone.runs.front().first, gone.runs.back().last};
  map.bits.resize(MapSize(map.span));
  for (const IDRun run : gone.runs) {
    for (uint32_t bit = run.first - map.span.first; bit <= run.last - map.span.first; ++bit) {
      map.bits[bit / 8] |= kFirstBit >> bit % 8;
    }
  }
  return true;
}

[[nodiscard]] bool WriteFilterMap(ZKS_RecordIndex& index) {
  if (!Settings().recordStateMap || !HasGoneEntries(index)) return true;
  FilterFile stored;
  if (!OpenFilterFile(index, stored)) return false;
  if (!stored.file || HasUsableMapFile(index, stored.header)) return true;
  GoneBitmap map;
  if (!BuildGoneBitmap(index, false, map)) return false;
  if (map.bits.empty()) return true;

  const std::string path = FilterMapPath(index);
  ScopeExit discard([&] { DeleteFileQuietly(path.c_str()); });
  const FilePtr filter(Z_OpenFile(FilterPath(index).c_str(), kOpenReadWrite));
  if (!filter || !CreateFileWith(path, map.bits)) return false;
  if (!WriteFilterHeader(filter.get(), {.generation = stored.header.generation, .mapSpan = map.span})) return false;
  discard.Dismiss();
  return true;
}

[[nodiscard]] bool RebuildRecordFilter(std::string_view directory, uint32_t databaseID, bool always,
                                       uint32_t generation) {
  ZKS_RecordIndex index;
  if (!OpenRecordIndex(index, directory, databaseID, false)) return false;
  const RecordFilterPtr current = OpenRecordFilterRead(index);
  if (!current) return false;
  if (always || MustAskIndex(*current)) {
    TokenHold hold;
    if (!HoldForCommit(index, hold)) return false;
    if (generation == 0) generation = StoredFilterGeneration(FilterPath(index));
    if (!RebuildFilterFromIndex(index, generation) || !FlushRecordIndex(index)) return false;
  }
  return WriteFilterMap(index);
}

}  // namespace qmv
