/*
 * Drives a caller's visit over an index's keys in order and turns the work done into percentages.
 * Precaching takes the reports to 15, the walk goes on from there to at most 90, and the caller
 * reports the rest.
 */
#include "index/upkeep/key_walk.h"

#include "foundation/host.h"
#include "index/search/index_search.h"

namespace qmv {
namespace {

constexpr int kPrecachePercent = 15;
constexpr int kLastWalkPercent = 90;
constexpr int kStepPercent = 5;
constexpr double kStepsOfAllWork = 19;

}  // namespace

void ReportProgress(IndexProgress progress, int percent) {
  if (progress.proc) progress.proc(static_cast<int32_t>(progress.column), percent);
}

void AnnounceProgress(IndexProgress progress, const char* label) {
  if (progress.proc && label && *label) progress.proc(kProgressLabel, reinterpret_cast<intptr_t>(label));
}

[[nodiscard]] bool PrecacheIndexFiles(const ZKS_IndexHandle& index, const ZKS_InvertFile* postings,
                                      IndexProgress progress) {
  if (postings) {
    Z_TryCacheFile(postings->handle());
    // The postings file's part of all bytes: with 2 MB of postings and 1 MB of keys it is 2/3,
    // which reports 10. The floor of 1.0 avoids dividing by zero.
    const double share =
        1.0 / (1.0 + static_cast<double>(index.header.end) / std::max(static_cast<double>(postings->end()), 1.0));
    if (const int percent = static_cast<int>(share * kPrecachePercent); percent > 0 && percent < kPrecachePercent) {
      ReportProgress(progress, percent);
    }
  }
  Z_TryCacheFile(index.file.get());
  ReportProgress(progress, kPrecachePercent);
  return !progress.proc || !Interrupted();
}

[[nodiscard]] bool WalkIndexKeys(ZKS_IndexHandle& index, IndexProgress progress, const std::function<bool()>& visit) {
  const bool countsPositions = index.header.totalPositions > 0;
  const double units = countsPositions ? index.header.totalPositions : static_cast<double>(index.tree.keyCount);
  // With 1615 units a step is 1615 * 100 / 85 / 19 = 100 units.
  const double unitsPerStep = units * kPercentDone / (kPercentDone - kPrecachePercent) / kStepsOfAllWork;
  int percent = kPrecachePercent;
  double unreported = 0;

  const char* key = FindIndexKey(index, nullptr, 0);
  if (key) StartOrderGuard(index.cursor, index.tree);
  for (; key; key = NextIndexKey(index)) {
    unreported += countsPositions ? static_cast<double>(index.keyStats.positions) : 1;
    if (!visit() || Interrupted()) return false;
    // One key with a long list can cover several steps. The bound on percent also ends the loop
    // when a step is 0 units.
    for (; unreported >= unitsPerStep && percent < kLastWalkPercent; unreported -= unitsPerStep) {
      ReportProgress(progress, percent += kStepPercent);
    }
  }
  // The key is null at the end and after damage alike; this flag tells them apart.
  return !index.tree.failed;
}

}  // namespace qmv
