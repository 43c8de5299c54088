/*
 * Drains a pass's sorted term trees into the index, key by key, adding postings or taking the
 * removed records out. The terms go into the index itself, and after them the features into its
 * auxiliary index. On the way the host is polled for an interrupt, progress is reported, and the
 * time spent is summed for the caller.
 */
#include "load/update/tree_merge.h"

#include <zunkit/clock.h>

#include "foundation/settings.h"
#include "index/handle/index_keys.h"

namespace qmv {
namespace {

constexpr size_t kTermsPerPoll = 100, kFeaturesPerPoll = 1000;
constexpr int kPointsPerReport = 10;

// A poll that takes long was the host making the work wait.
[[nodiscard]] bool PollHost(const ZKS_IndexBatch& batch, int64_t& seconds) {
  const int64_t start = z_time();
  const bool goesOn = !batch.IsInterrupted();
  // The caller later adds the whole elapsed time, this wait included, so it is taken off in
  // advance: a poll of 5 seconds subtracts 5. A difference of 1 may be a mere tick of the clock
  // and is left in.
  if (const int64_t waited = z_time() - start; waited > 1) seconds -= waited;
  return goesOn;
}

// Calls `onMerged(list)` after each term.
template <typename OnMerged>
[[nodiscard]] bool DrainTree(const ZKS_IndexBatch& batch, ZKS_TermTree& tree, ZKS_IndexHandle& index,
                             size_t termsPerPoll, int64_t& seconds, OnMerged onMerged) {
  tree.format.structure = GetPostingsStructure(index);
  if (!SortTermTree(tree)) return false;
  TermList next;
  // An empty term marks the end and is the only way to succeed; a failed read, a failed key or an
  // interrupt leads to the `false` below.
  for (size_t count = 1; NextTermList(tree, next); ++count) {
    if (next.term.empty()) return true;
    const char* key = next.term.data();
    if (!(batch.IsRemoval() ? RemoveIndexKey(index, key, batch.removedIDs) : AddIndexKey(index, key, next.list))) break;
    if (count % termsPerPoll == 0 && !PollHost(batch, seconds)) break;
    onMerged(next.list);
  }
  return false;
}

[[nodiscard]] bool MergeTerms(ZKS_IndexBatch& batch, PassTrees& trees, ZKS_IndexHandle& index, int64_t& seconds) {
  const uint64_t entries = trees.terms.entryCount;
  // With 1,000 entries and 20 points the step is 501, so 10 points are reported once and 10 stay
  // in `trees.points`. The added 1 keeps the reports from exceeding the points. With 10 points or
  // fewer, nothing is reported here.
  const uint64_t step = trees.points > kPointsPerReport ? entries * kPointsPerReport / trees.points + 1 : UINT64_MAX;
  uint64_t merged = 0;
  return DrainTree(batch, trees.terms, index, kTermsPerPoll, seconds, [&](const ZKS_PostingsList& list) {
    // A list that counts no records still moves the progress by one.
    merged += std::max(list.recordCount, 1u);
    if (merged < step) return;
    merged = 0;
    trees.points -= kPointsPerReport;
    batch.work.progress.Advance(kPointsPerReport);
  });
}

[[nodiscard]] bool MergeFeatures(const ZKS_IndexBatch& batch, ZKS_TermTree& features, ZKS_IndexHandle& index,
                                 int64_t& seconds) {
  // The auxiliary index is attached only when there are features, so an index without them is not
  // given one.
  return features.termCount == 0 || (AttachAuxIndex(index) && DrainTree(batch, features, *index.aux, kFeaturesPerPoll,
                                                                        seconds, [](const ZKS_PostingsList&) {}));
}

}  // namespace

void PreparePassTrees(PassTrees& trees, const ZKS_IndexBatch& batch, const ZKS_IndexHandle& index) {
  trees.terms.budget = FlushThreshold();
  trees.features.allowsRepeats = true;
  if (batch.IsRemoval()) return;
  trees.terms.format.frameCode = GetListFormat(index).frameCode;
  trees.features.format.frameCode = kFrameAuxiliary;
}

[[nodiscard]] bool MergeTreesIntoIndex(ZKS_IndexBatch& batch, PassTrees& trees, ZKS_IndexHandle& index,
                                       int64_t& seconds) {
  const int64_t start = z_time();
  const bool merged = MergeTerms(batch, trees, index, seconds) && MergeFeatures(batch, trees.features, index, seconds);
  // The time is added after a failure too, which also settles what the polls took off.
  seconds += z_time() - start;
  return merged;
}

}  // namespace qmv
