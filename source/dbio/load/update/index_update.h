// Committing a batch: the free space is checked, the records are flushed, and then the indexes follow, column by
// column.
//
// There is no journal. An index's mark rises only when all of the batch is in it, so one that was not finished still
// asks for these records. Whatever the outcome, the queues are empty afterwards; a success counts the waiting records
// as loaded.
#pragma once

#include "load/context/indexing_context.h"
#include "load/context/load_context.h"

namespace qmv {

[[nodiscard]] bool CommitLoadBatch(ZKS_LoadContext& context);
// The marks rise to the work's current record.
[[nodiscard]] bool CommitIndexingBatch(ZKS_IndexingContext& context);
// Takes the queued values of these records, a sorted range set, out of the indexes.
[[nodiscard]] bool RemoveFromColumnIndexes(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs);

}  // namespace qmv
