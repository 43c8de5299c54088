// One column's part in a commit: its queued values become terms or keys in a term tree, which is merged into the index
// whenever it is full and at the end.
#pragma once

#include <atomic>

#include "foundation/host.h"
#include "load/context/index_work.h"
#include "terms/term_tree.h"

namespace qmv {

// One commit.
struct ZKS_IndexBatch {
  IndexWork& work;
  bool toleratesFilterErrors = false;    // A document that is not well formed is left out of the index.
  std::span<const uint32_t> removedIDs;  // A sorted range set when the batch is taken out; else empty.
  bool rebuildsImages = false;

  // A worker of a thread flow has a copy of the batch with an environment of its own, and never asks the host.
  ZKS_LEXENV* lexical = &work.lexical;
  const std::atomic<bool>* stopped = nullptr;

  [[nodiscard]] bool IsRemoval() const { return !removedIDs.empty(); }
  [[nodiscard]] bool IsInterrupted() const { return stopped ? stopped->load() : Interrupted(kInterruptRecordWork); }
};

// Its weights are kept in the records' column images.
[[nodiscard]] bool IsWeightImageColumn(const IndexWork& work, const ColumnWork& entry);

// Both leave their last merge unsaved, so that the caller saves it together with the index's new mark. `points` is the
// column's share of the batch's progress; `seconds` grows by the time spent merging.
[[nodiscard]] bool UpdateTextColumnIndex(ZKS_IndexBatch& batch, ColumnWork& entry, ZKS_IndexHandle& index, int points,
                                         int64_t& seconds);
[[nodiscard]] bool UpdateValueColumnIndex(ZKS_IndexBatch& batch, ColumnWork& entry, ZKS_IndexHandle& index, int points,
                                          int64_t& seconds);

// Writes the weights that the text passes have gathered into the records' column images.
[[nodiscard]] bool RebuildColumnImages(IndexWork& work);

}  // namespace qmv
