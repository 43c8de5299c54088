// The walk over all keys of an index that validation, copying and rebuilding share, and its progress reports.
#pragma once

#include <qmvkernel/maintenance.h>

#include <functional>

#include "index/handle/index_handle.h"

namespace qmv {

// Reports go in steps of 5 percent.
struct IndexProgress {
  ZKF_ProgressProc proc = nullptr;  // May be null.
  uint32_t column = 0;
};

constexpr int kPercentBeforeSwap = 95;
constexpr int kPercentDone = 100;

void ReportProgress(IndexProgress progress, int percent);
// A null or empty label is not announced.
void AnnounceProgress(IndexProgress progress, const char* label);

// Asks for the key file, and the postings file when given, to be read into the system's cache. That is the first 15
// percent of the work. False when the host interrupts.
[[nodiscard]] bool PrecacheIndexFiles(const ZKS_IndexHandle& index, const ZKS_InvertFile* postings,
                                      IndexProgress progress);

// Calls `visit` with the index's search on each key in turn, and reports up to 90 percent. Fails when `visit` does,
// when keys are damaged or out of order, and when the host interrupts.
[[nodiscard]] bool WalkIndexKeys(ZKS_IndexHandle& index, IndexProgress progress, const std::function<bool()>& visit);

}  // namespace qmv
