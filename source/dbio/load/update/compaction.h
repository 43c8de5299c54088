// Compacting the indexes whose insertions have slowed as they grew.
//
// An index's header keeps the rate at which it once took keys, and its size then. Well below that rate and well above
// that size, it is flagged; found so again by the next batch, it is compacted.
#pragma once

#include "load/context/index_work.h"

namespace qmv {

// After a pass that merged `bytes` in `seconds`. `wasFlagged` is the index's flag from before the pass.
void JudgeInsertionRate(ColumnWork& entry, ZKS_IndexHandle& index, double bytes, int64_t seconds, bool wasFlagged);
// When the largest index wants it, all of some size are compacted. A failure costs nothing, and is not reported.
void CompactSlowedIndexes(IndexWork& work, bool largestWantsIt);

}  // namespace qmv
