// Appending, updating, deleting and removing records. A record must have been flushed before it is touched again.
//
// A record that is too large, or names an empty file, is refused and the store stays usable. After any other failure
// the store refuses all writing, without setting another error.
#pragma once

#include <span>

#include "storage/record/record_values.h"
#include "storage/store.h"

namespace qmv {

// Returns the record's identifier, the highest so far + 1; 0 on failure. A `sizeLimit` of 0 is none.
[[nodiscard]] uint32_t AppendRecord(ZKS_DBStore& store, const ZKS_RecordHead& record, uint32_t sizeLimit);

// Replaces a live record; any other is refused with kErrNoSuchRecord. A merge keeps the columns that `record` does not
// name and the attributes that it does not give, and clears a column that it names without a value. When no value
// would be left, nothing changes and `recordID` becomes 0.
[[nodiscard]] bool UpdateRecord(ZKS_DBStore& store, uint32_t& recordID, const ZKS_RecordHead& record,
                                uint32_t sizeLimit, bool merge);

// These take a range set, and flush the record index by themselves when it is long. Deleted records keep their
// contents, so that RecoverRecordEntry can bring them back; removed ones give them up.
[[nodiscard]] bool DeleteRecords(ZKS_DBStore& store, std::span<const uint32_t> recordIDs);
[[nodiscard]] bool RemoveRecords(ZKS_DBStore& store, std::span<const uint32_t> recordIDs);

}  // namespace qmv
