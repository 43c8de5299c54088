// What edits do to records that are stored already: taking their keys out of the indexes and putting them back,
// deleting them, and emptying a database that has lost its last one.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "load/context/load_context.h"

namespace qmv {

// The members of a sorted range set that name live records.
[[nodiscard]] bool ListLiveRecords(ZKS_DBStore& store, std::span<const uint32_t> recordIDs,
                                   std::vector<uint32_t>& liveIDs);
// The indexed columns whose keys are unique, ascending.
[[nodiscard]] bool ListIndexAtLoadColumns(uint32_t databaseID, std::vector<uint32_t>& columnIDs);
// The other indexed columns, ascending.
[[nodiscard]] bool ListSharedKeyColumns(uint32_t databaseID, std::vector<uint32_t>& columnIDs);

enum class ReindexPhase { kRemoveKeys, kAddKeys };

// Around a change in place: the keys of these columns and records, as far as the indexes' marks reach.
[[nodiscard]] bool ReindexChangedColumns(ZKS_LoadContext& context, std::span<const uint32_t> columnIDs,
                                         std::span<const uint32_t> recordIDs, ReindexPhase phase);

// Gives deleted records that are about to come back their keys in the indexes whose keys are not unique, as far as the
// marks reach and once each, whether an optimisation dropped them or not. No mark moves.
[[nodiscard]] bool RestoreSharedKeys(uint32_t databaseID, std::span<const uint32_t> recordIDs);

// Frees the unique keys of deleted records. The other indexes keep their postings, which a recovery needs.
[[nodiscard]] bool UnindexDeletedRecords(DBStorePtr& store, std::span<const uint32_t> recordIDs);
[[nodiscard]] bool DeleteAndFlush(ZKS_DBStore& store, std::span<const uint32_t> recordIDs);
// Both.
[[nodiscard]] bool DeleteAndUnindex(DBStorePtr& store, std::span<const uint32_t> recordIDs);

// Calls `closeFiles`, which closes the store among them, and resets the database if that had no live record. No other
// thread can add one in between.
[[nodiscard]] bool ResetIfEmpty(const ZKS_DBStore& store, const std::function<void()>& closeFiles);

}  // namespace qmv
