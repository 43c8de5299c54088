// Checking every key and list of an index.
#pragma once

#include <qmvkernel/maintenance.h>

#include "index/upkeep/index_files.h"
#include "storage/ids/record_filter.h"

namespace qmv {

// Keys, records and positions must be in order and agree with their counts. With a filter, a posting of a removed
// record is kErrIndexDisagrees; deleted records stay in an index until it is optimised. The last three may be null.
[[nodiscard]] bool ValidateIndexPostings(const IndexLocation& where, ZKF_ProgressProc progress,
                                         ZKS_RecordFilter* filter, const char* label);

}  // namespace qmv
