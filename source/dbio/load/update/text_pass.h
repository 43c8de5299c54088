// From the queued texts of one column to terms in trees, and to the records' weights.
#pragma once

#include <optional>

#include "load/update/tree_merge.h"

namespace qmv {

struct TextPass {
  const ZKS_IndexBatch& batch;
  ColumnWork& entry;  // Its queue is not empty.
  ZKS_IndexHandle& index;
  uint32_t scale = 0;
  bool weighsRecords = false;  // The database's weight column; else a weight-image column has its catalog open.
};

// What one thread makes of its texts.
struct TermGatherer {
  ~TermGatherer() { Z_CatalogClose(&catalogBytes); }

  PassTrees trees;
  S_Catalog catalogBytes = {};
};

// None for a text without terms, and in a column whose weights are not kept.
using RecordWeight = std::optional<float>;

// Tells the index's readers whether the records' weights are roots.
void NoteRootScale(ZKS_IndexHandle& index, uint32_t scale);

[[nodiscard]] bool BeginTextPass(TextPass& pass);
// Threads with a gatherer each may call these two at once, unless the index's frame has elements.
[[nodiscard]] bool PrepareGatherer(const TextPass& pass, TermGatherer& gatherer);
[[nodiscard]] bool ExtractRecordTerms(const TextPass& pass, ZKS_LEXENV& lexical, const QueuedValue& text,
                                      TermGatherer& gatherer, RecordWeight& weight);

// In the record index or in the column's catalog; by ascending record.
[[nodiscard]] bool KeepRecordWeight(const TextPass& pass, uint32_t recordID, RecordWeight weight);

}  // namespace qmv
