// Where the records of a copy come from: another database's store, or the host, for a view.
#pragma once

#include <vector>

#include "load/context/load_context.h"

namespace qmv {

struct CopySource {
  DBStorePtr store;  // Opened shared. Null when the host supplies the records.
  ZKF_RecordSourceProc supply = nullptr;
  uint64_t supplyContext = 0;

  // Of a store: the range set of the records to copy, and the walk through it.
  std::vector<uint32_t> recordIDs;
  uint32_t cursor = 0;
  uint32_t currentID = 0;
  uint32_t highestID = UINT32_MAX;

  // The columns to copy, in pairs.
  std::vector<uint32_t> sourceColumns;
  std::vector<uint32_t> targetColumns;
};

struct SourceRecord {
  uint32_t recordID = UINT32_MAX;  // In the source; as it stands when that is not known.
  RecordSetPtr values;             // Printed, and under the target's column identifiers.
};

enum class [[nodiscard]] SourceOutcome{
    kRead,
    kRejected,  // The last error says why this record is not to be had. The copy goes on.
    kEnded,
    kFailed,
};

// Passes over the records that are gone, and those that the host skips.
SourceOutcome ReadSourceRecord(CopySource& source, const ZKS_LoadContext& target, SourceRecord& record);

// The source is not locked while the target commits, or while the host prepares input.
void UnlockCopySource(CopySource& source);
[[nodiscard]] bool RelockCopySource(CopySource& source);

}  // namespace qmv
