/*
 * Watches how fast values go into an index, and compacts indexes that have slowed down while
 * growing. JudgeInsertionRate compares a pass with the baseline in the index header and leaves its
 * verdict in the column's entry. CompactSlowedIndexes later acts on the verdicts of all columns.
 */
#include "load/update/compaction.h"

#include "index/dbidxkit.h"

namespace qmv {
namespace {

constexpr uint64_t kMegabyte = 0x100000;
constexpr double kSlowedShare = 0.7;

// By how much the key file must have grown.
uint64_t TellingGrowth(const ColumnWork& entry) {
  const bool hasSecondList = entry.column.ngramMode != 0;
  if (entry.type == ColumnType::kPhrase) return (hasSecondList ? 8 : 6) * kMegabyte;
  if (entry.type == ColumnType::kDocument) return (hasSecondList ? 32 : 24) * kMegabyte;
  return 4 * kMegabyte;
}

// For how long a pass must have run to be measured.
int64_t TellingSeconds(const ColumnWork& entry) { return entry.type == ColumnType::kDocument ? 5 : 1; }

void CompareWithBaseline(ColumnWork& entry, ZKS_IndexHandle& index, double rate, bool wasFlagged) {
  IndexHeader& header = index.header;
  // The cap keeps the sum of two such rates, formed below for the average, within 32 bits.
  const auto wholeRate = static_cast<uint32_t>(std::min<double>(rate, INT32_MAX));
  const uint64_t size = index.space.end;
  // A rate below 1 is cut to 0, so the baseline stays unset and the next measured pass tries
  // again.
  if (header.baselineRate == 0) {
    header.baselineSize = size;
    header.baselineRate = wholeRate;
    index.dirty |= wholeRate != 0;
  } else if (wholeRate > header.baselineRate) {
    // Moves halfway up: a baseline of 1000 and a rate of 1400 give 1200. The baseline size stays.
    header.baselineRate = (header.baselineRate + wholeRate) / 2;
    index.dirty = true;
  } else if (rate > 0 && size >= header.baselineSize + TellingGrowth(entry) &&
             rate <= kSlowedShare * header.baselineRate) {
    // A phrase index without a second list, with a baseline of 1000 at 10 MB, is flagged at 16 MB
    // or more and a rate of 650. The first such pass only sets the flag; compaction is wanted if
    // it was already flagged.
    header.flags |= kIndexWantsCompaction;
    entry.wantsCompaction = wasFlagged;
    index.dirty |= !wasFlagged;
  }
}

}  // namespace

void JudgeInsertionRate(ColumnWork& entry, ZKS_IndexHandle& index, double bytes, int64_t seconds, bool wasFlagged) {
  // The limit is at least one second, which also rules out a division by zero.
  if (seconds >= TellingSeconds(entry))
    CompareWithBaseline(entry, index, bytes / static_cast<double>(seconds), wasFlagged);
  const uint64_t size = index.space.end;
  // Covers indexes that cannot be judged by growth: a document index without a second list
  // qualifies from 1 MB to just below 24 MB, or at any larger size while it has no baseline.
  entry.mayBeCompacted = size >= kMegabyte && (size < TellingGrowth(entry) || index.header.baselineRate == 0);
}

void CompactSlowedIndexes(IndexWork& work, bool largestWantsIt) {
  ErrorLock lock;
  for (const ColumnWork& entry : work.columns) {
    // `keepsIndex` overrides both reasons for compacting.
    if (entry.keepsIndex || !(entry.wantsCompaction || (largestWantsIt && entry.mayBeCompacted))) continue;
    // A compaction that fails leaves the index as it was.
    Guarded([&] { (void)CompactIndex({work.database.dbId, entry.column.columnId, entry.column.indexPath}); });
  }
}

}  // namespace qmv
