// Optimising and compacting a column's index. A missing index is no failure. A failure, an interruption by the host
// included, leaves the files that were being rewritten as they were.
#pragma once

#include <qmvkernel/maintenance.h>

#include "index/upkeep/index_files.h"
#include "storage/ids/record_filter.h"

namespace qmv {

struct IndexOptimization {
  const char* dataDirectory = nullptr;  // Has the record index.
  const char* workDirectory = nullptr;
  bool checkIndexSpace = false;  // The index's own device must have room for a copy too.
  ZKF_ProgressProc progress = nullptr;
  const char* label = nullptr;
};

// Rebuilds the index and its .AIDX without gone records, unless there is nothing to gain.
[[nodiscard]] bool OptimizeIndex(const IndexLocation& where, const IndexOptimization& optimization);
// Rewrites a key tree that has changed, with room for further keys.
[[nodiscard]] bool CompactIndex(const IndexLocation& where);

// Whether no record has gone or come back since the index applied the filter: each such change makes a generation of
// its own, and the count of gone records that the index took then still holds. A filter whose file was lost counts its
// generations again from the first, as an older database's did after each rebuild of its data files, so a generation
// alone may meet the one that the index applied long before. The stamps of the index and of the record index cannot
// tell, since each file's stamp runs on past the clock with its own writes within a second, or after the clock was set
// back. The index keeps 16 bits of the generation, so once the filter's has come round past its last, a generation
// may be one of a turn before: from then on no index is taken for current, and each optimisation rebuilds.
[[nodiscard]] bool IsIndexCurrent(const IndexHeader& header, const ZKS_RecordFilter& filter);

}  // namespace qmv
