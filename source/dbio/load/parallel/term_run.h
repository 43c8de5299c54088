// Term runs: the inverted lists of a stretch of records, encoded and in the order of their terms.
//
// Each worker drains its own tree into one, so that sorting and encoding are shared out too. All that is left for the
// thread that owns the index is to join the lists of each term.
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
bool DrainIntoRun(ZKS_TermTree& tree, TermRun& run);

// Adds each term once, with its lists from all runs. The runs' records ascend from one run to the next.
bool AddTermRuns(ZKS_IndexHandle& index, ListFormat format, std::span<const TermRun> runs,
                 const std::atomic<bool>& stopped);

}  // namespace qmv
