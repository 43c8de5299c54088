// The loader of several threads. Records stream through the stages of the host's thread flow, and each batch's indexes
// are updated on its workers; records and postings come out as they do on one thread.
//
// The host's interrupt hook and its progress callback are called on the calling thread only.
#pragma once

#include "load/context/indexing_context.h"
#include "load/copy_source.h"
#include "load/load_cycle.h"

namespace qmv {

// Null is no flow.
[[nodiscard]] inline bool CanRunLoadStream(HZTFLOW flow) { return Z_CheckThreadFlow(flow) >= kFlowStages; }

// A cycle for RunLoadCycles, on the flow of the run's request: as LoadRecordsSerial.
[[nodiscard]] bool RunLoadStream(LoadRun& run);
// The same with the records of a copy. The source is unlocked for each commit, and stays so after the last.
[[nodiscard]] bool RunCopyStream(LoadRun& run, CopySource& source);

// Adds the stored records above the columns' thresholds, up to `lastID` (0: the highest), to the context's indexes.
[[nodiscard]] bool RunIndexStream(ZKS_IndexingContext& context, uint32_t lastID, HZTFLOW flow);

}  // namespace qmv
