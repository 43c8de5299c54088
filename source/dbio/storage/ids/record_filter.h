// Dropping deleted and removed ("gone") records from lists of identifiers.
//
// The answer comes from the cheapest source at hand: a bit map, the filter's runs, or, when the filter is missing or
// has no header, the record index itself.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "storage/ids/filter_file.h"

namespace qmv {

enum class FilterMapKind {
  kGone,         // Read from the map file.
  kRemovedOnly,  // Built from the record index.
};

struct GoneBitmap {
  IDRun span{};
  ByteVector bits;  // Empty for no map.
};

struct ZKS_RecordFilter {
  ZKS_RecordIndex* index = nullptr;  // Must outlive the filter.
  FilterFile stored;
  GoneBitmap map;
  FilterMapKind mapKind = FilterMapKind::kGone;

  // In the high 16 bits, and its turns in the low (kFilterTurnBits); 0 without a filter file. An index that has applied
  // this generation, in this turn, need not do so again.
  uint32_t generation() const { return stored.header.generation; }
  [[nodiscard]] bool HasMap() const { return !map.bits.empty(); }
};

// Destroying it closes the filter.
using RecordFilterPtr = std::unique_ptr<ZKS_RecordFilter>;

// Null on failure.
[[nodiscard]] RecordFilterPtr OpenRecordFilterRead(ZKS_RecordIndex& index);
// Gives the filter a map of that kind when one can be had; fewer than two identifiers make none.
[[nodiscard]] bool LoadFilterMap(ZKS_RecordFilter& filter, FilterMapKind kind);

// With a map of the matching kind kRecordRemoved or kRecordLive, else the record index's answer; with `removedOnly` a
// deleted record counts as live.
RecordState TestFilterID(ZKS_RecordFilter& filter, uint32_t id, bool removedOnly);
// Moves `id` up to the first live identifier from there on; to 0 when there is none up to `last` and the highest.
[[nodiscard]] bool SeekLiveID(ZKS_RecordFilter& filter, uint32_t& id, uint32_t last);
// Zeroes the gone identifiers among every `stride`-th element of `ids`, which ascend or descend; with `check` also
// those that the record index does not have as live. Returns how many it zeroed, -1 on failure.
[[nodiscard]] int64_t ClearFilteredIDs(ZKS_RecordFilter& filter, bool check, std::span<uint32_t> ids,
                                       int32_t stride = 1);

[[nodiscard]] bool BuildGoneBitmap(ZKS_RecordIndex& index, bool removedOnly, GoneBitmap& map);
// Writes the map file when the map option is on and the filter lacks one.
[[nodiscard]] bool WriteFilterMap(ZKS_RecordIndex& index);
// Rebuilds a database's filter from its record index, `always` or only when it is needed and unusable; then the map.
// The filter keeps its generation, or takes `generation` where that is given.
[[nodiscard]] bool RebuildRecordFilter(std::string_view directory, uint32_t databaseID, bool always,
                                       uint32_t generation = 0);

}  // namespace qmv
