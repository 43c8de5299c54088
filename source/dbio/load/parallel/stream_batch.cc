/*
 * Sets the memory bound of a stream batch, reports its progress while records arrive, and resets
 * its counters when it is finished or set aside.
 */
#include "load/parallel/stream_batch.h"

namespace qmv {
namespace {

constexpr uint32_t kLeastMegabytes = 64, kMostMegabytes = 1024, kBudgetShare = 8;
constexpr uint32_t kSmallMachine = 512, kModestMachine = 1024;  // In megabytes.
constexpr uint32_t kPercentBeforeIndexing = 25, kPercentPerReport = 2;

void BeginNextBatch(StreamBatch& batch) {
  batch.recordCount = 0;
  batch.pendingBytes = 0;
}

}  // namespace

[[nodiscard]] bool PrepareStreamBatch(StreamBatch& batch) {
  uint32_t configured = 0;
  if (!ZKF_GetConfigMemsize(&configured)) return false;
  // A configured 256 gives 32 MB; a machine with 768 MB halves that to 16, and one below 512 MB
  // quarters it to 8.
  const uint64_t budget = uint64_t{std::clamp(configured, kLeastMegabytes, kMostMegabytes) / kBudgetShare} << 20;
  const uint32_t physical = Z_MemDetect();
  batch.memoryBudget = physical < kSmallMachine ? budget / 4 : physical < kModestMachine ? budget / 2 : budget;
  batch.work.countsTexts = true;
  return true;
}

void ReportStreamProgress(StreamBatch& batch) {
  ProgressBlock& progress = batch.work.progress;
  // Records per percent: a commit size of 10000 with indexing gives 400, so 4000 records make 10
  // percent. A commit size below the divisor gives 0, and nothing is reported.
  const int64_t step = batch.commitSize / (batch.indexesAll ? kPercentBeforeIndexing : kLastPercent);
  if (step == 0) return;
  const int64_t percent = std::min(batch.recordCount / step, kLastPercent);
  if (percent >= progress.percent + kPercentPerReport) progress.RiseTo(percent);
}

void FinishStreamBatch(StreamBatch& batch) {
  BeginNextBatch(batch);
  batch.work.progress.EndBatch();
}

uint32_t SetStreamBatchAside(StreamBatch& batch) {
  BeginNextBatch(batch);
  return batch.work.progress.SetBatchAside();
}

}  // namespace qmv
