// Rewriting an index with all its lists.
#pragma once

#include "index/upkeep/index_copy.h"
#include "storage/ids/record_filter.h"

namespace qmv {

// Leaves out the records that `filter` has as gone, and keys that are left without any. Without a filter, lists that
// are compact already stay, and only a changed key tree is copied. `filter` and `label` may be null.
[[nodiscard]] bool RebuildIndexWithPostings(IndexPtr source, const CopyRequest& request, ZKS_RecordFilter* filter,
                                            const char* label);

}  // namespace qmv
