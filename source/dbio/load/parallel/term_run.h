// Term runs: the inverted lists of a stretch of records, encoded and in the order of their terms.
//
// Each worker drains its own tree into one, and then joins a share of the terms from all of them. So sorting, encoding
// and joining are shared out too, and the thread that owns the index has only to add the lists.
#pragma once

#include <atomic>

#include "index/handle/index_handle.h"
#include "terms/term_tree.h"

namespace qmv {

struct TermRun {
  PoolPtr pool;  // What the lists view.
  std::vector<TermList> lists;
};

// Leaves the tree empty.
[[nodiscard]] bool DrainIntoRun(ZKS_TermTree& tree, TermRun& run);

// The terms are cut into as many shares as there are runs. `joined` gets each term of one share once, with its lists
// from all runs, which it may view. The runs' records ascend from one run to the next.
[[nodiscard]] bool JoinTermRuns(ListFormat format, std::span<const TermRun> runs, size_t share, TermRun& joined);

[[nodiscard]] bool AddTermRuns(ZKS_IndexHandle& index, std::span<const TermRun> runs, const std::atomic<bool>& stopped);

}  // namespace qmv
