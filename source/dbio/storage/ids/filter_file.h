// The files of the removed-record filter, which tell the deleted and removed ("gone") identifiers without a look at
// the record index.
//
// The filter:
//
//    0  u32  0xFFFFFFFF, written last; a file without it is cut short or of an old kind, and is not used
//    4  f32  version
//    8  u32  generation, in the high 16 bits; in the low 16, how often it has come round past its last, up to 0xFFFF
//   12  u32  first identifier of the map, 0 without one
//   16  u32  last identifier of the map
//   20       the gone identifiers in ascending u32 words; the words a, 0, b stand for a to b
//
// The map has no header. It holds a bit for each identifier of its span, from each byte's highest; set means gone.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "storage/ids/record_index.h"

namespace qmv {

constexpr float kFilterVersion = 6.1F;
// Of a generation's word, the turns: after as many generations as 16 bits tell, a generation meets one that an index
// may have applied a turn before, so a filter that has come round tells an index nothing.
constexpr uint32_t kFilterTurnBits = 0xFFFF;

struct IDRun {
  uint32_t first;
  uint32_t last;
};

// Ascending, and no two touch.
using IDRuns = std::vector<IDRun>;

// Adds a run that does not begin before the last one.
inline void AppendIDRun(IDRuns& runs, IDRun run) {
  if (runs.empty() || run.first - 1 > runs.back().last) {
    runs.push_back(run);
  } else {
    runs.back().last = std::max(runs.back().last, run.last);
  }
}

struct FilterHeader {
  float version = kFilterVersion;
  uint32_t generation = 0;
  IDRun mapSpan{};
};

// A filter file, read only as far as questions have reached.
struct FilterFile {
  FilePtr file;  // Null when there is none, or it has no header.
  FilterHeader header;
  IDRuns runs;
  uint64_t offset = 0;   // Of the next word.
  bool runOpen = false;  // The last word read was 0.
  bool exhausted = true;
};

std::string FilterPath(const ZKS_RecordIndex& index);
std::string FilterMapPath(const ZKS_RecordIndex& index);

// A missing or headerless file is no failure.
[[nodiscard]] bool OpenFilterFile(const ZKS_RecordIndex& index, FilterFile& filter);
[[nodiscard]] bool OpenFilterFileAt(const std::string& path, FilterFile& filter);
// Reads on until `runs` reach `id`, or the file ends.
[[nodiscard]] bool ReadFilterUpTo(FilterFile& filter, uint32_t id);

// The generation after this one, with the turns that it has made; the first after 0.
uint32_t NextFilterGeneration(uint32_t generation);
// The generation of the filter at `path`; 0 where there is none that can be read.
uint32_t StoredFilterGeneration(const std::string& path);
// Deletes the filter and its map. Readers that have them open keep what they had.
void DeleteFilterFiles(const ZKS_RecordIndex& index);
// Replaces the filter, and deletes the map; a failure leaves no filter. `generation` 0 stands for the first, which
// without runs is no filter at all. A later one without runs is a header alone: a time with no gone record goes on
// counting, so that an index that applied a generation of before never takes a later filter for the one it applied.
[[nodiscard]] bool WriteFilterFile(const ZKS_RecordIndex& index, std::span<const IDRun> runs, uint32_t generation);
[[nodiscard]] bool WriteFilterHeader(HZFILE file, const FilterHeader& header);

// What a walk over the record index finds.
struct GoneEntries {
  IDRuns runs;
  uint32_t deletedCount = 0;
  uint32_t removedCount = 0;
  uint32_t lowestRemovedID = 0;
};

// With `removedOnly` the runs leave out deleted entries.
[[nodiscard]] bool CollectGoneEntries(ZKS_RecordIndex& index, bool removedOnly, GoneEntries& gone);

}  // namespace qmv
