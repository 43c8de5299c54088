// Putting stored records into indexes and taking them out, batch by batch, in constant memory.
//
// Identifiers come as sorted range sets, and an empty set of columns is all of them. Deleted records are walked too;
// the walk ends at the database's highest identifier. A batch that is committed stays, whatever happens later. The
// caller ends with ReturnIndexHandles, or with LowerIndexMarks.
#pragma once

#include <span>

#include "load/context/indexing_context.h"

namespace qmv {

constexpr int64_t kCollectFailed = -1, kCollectLacksDocument = -2;

// Queues the record's values and returns their bytes, those of files included; 0 for a record that is gone. A document
// that lies outside the database and cannot be had is skipped when that is tolerated.
[[nodiscard]] int64_t CollectStoredRecord(ZKS_IndexingContext& context, uint32_t recordID,
                                          std::span<const uint32_t> columnIDs, bool toleratesLostDocuments = true);

[[nodiscard]] bool IndexRecordRanges(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs,
                                     std::span<const uint32_t> columnIDs = {});
[[nodiscard]] bool UnindexRecordRanges(ZKS_IndexingContext& context, std::span<const uint32_t> recordIDs,
                                       std::span<const uint32_t> columnIDs = {});

// The identifiers above the highest will be handed out again. Their new records must count neither as indexed nor as
// versions of other records.
[[nodiscard]] bool ForgetDroppedIDs(ZKS_IndexingContext& context);

}  // namespace qmv
