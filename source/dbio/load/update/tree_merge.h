// Merging a column's term trees into its index.
#pragma once

#include "load/update/column_pass.h"

namespace qmv {

// The terms of one pass, and its structure features.
struct PassTrees {
  ZKS_TermTree terms;
  ZKS_TermTree features;
  int points = 0;  // Of the batch's progress, for the merges to report.
};

// Sets the trees up for the index, empty.
void PreparePassTrees(PassTrees& trees, const ZKS_IndexBatch& batch, const ZKS_IndexHandle& index);
inline void BeginPassRecord(PassTrees& trees, const ZKS_IndexBatch& batch, uint32_t recordID) {
  trees.terms.currentRecord = trees.features.currentRecord = batch.IsRemoval() ? 0 : recordID;
  trees.terms.weightTotal = 0;
}

// Adds the trees' postings to the index, or takes the batch's records out of their keys; the trees end up empty. It
// does not save. `seconds` grows by the time it took, less what the host spent in its interrupt hook.
[[nodiscard]] bool MergeTreesIntoIndex(ZKS_IndexBatch& batch, PassTrees& trees, ZKS_IndexHandle& index,
                                       int64_t& seconds);

}  // namespace qmv
