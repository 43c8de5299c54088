/*
 * Sets up the pass over one text column, turns each queued text into terms in a gatherer's trees,
 * and computes and stores the records' weights. BeginTextPass must come first, because it settles
 * the scale and opens the catalog that the other steps rely on. Each gatherer is then prepared
 * once and takes its texts one at a time. The weight that an extraction yields is handed to
 * KeepRecordWeight, which alone writes to the shared record index or column catalog.
 */
#include "load/update/text_pass.h"

#include "foundation/errors.h"
#include "index/handle/weight_tables.h"
#include "load/values/document_converter.h"
#include "terms/column_terms.h"

namespace qmv {
namespace {

constexpr float kFirstVersionWithScales = 6.0f;

void SetBits(uint32_t& flags, uint32_t mask, uint32_t bits, bool& dirty) {
  // The old bits must be compared before they are replaced. `dirty` is only ever raised, so a
  // change noted earlier is not lost.
  dirty |= (flags & mask) != bits;
  flags = (flags & ~mask) | bits;
}

// The scale of the records' weights, which the index's readers must know too.
uint32_t SettleWeightScale(const IndexWork& work, ZKS_IndexHandle& index) {
  constexpr int kScaleToFlagShift = 20;
  // An index older than version 6.0 stays on kWeightScaleLog whatever the store says; for later
  // ones the store's address limit itself serves as the scale.
  const uint32_t scale =
      index.header.version < kFirstVersionWithScales ? uint32_t{kWeightScaleLog} : AddressLimit(work.store->data);
  NoteRootScale(index, scale);
  ZKS_InvertFile& postings = *index.postings;
  // Postings that carry neither weights nor attributes have no use for the scale, and are not made
  // dirty for it.
  if (postings.flags() & (kPostingsWeights | kPostingsAttributes)) {
    SetBits(postings.flags(), kPostingsWeightScale, scale >> kScaleToFlagShift, postings.dirty);
  }
  return scale;
}

[[nodiscard]] bool KeepsWeights(const TextPass& pass) {
  return pass.weighsRecords || pass.entry.weights.valueSize != 0;
}

}  // namespace

void NoteRootScale(ZKS_IndexHandle& index, uint32_t scale) {
  SetBits(index.header.flags, kIndexRootWeights, scale == kWeightScaleRoot ? uint32_t{kIndexRootWeights} : 0,
          index.dirty);
}

[[nodiscard]] bool BeginTextPass(TextPass& pass) {
  const IndexWork& work = pass.batch.work;
  ColumnWork& entry = pass.entry;
  // This has to precede SettleWeightScale, which dereferences the postings.
  if (!pass.index.postings) return Fail(kErrNoPostingsFile, std::string(FieldText(entry.column.columnName)));
  pass.scale = SettleWeightScale(work, pass.index);
  // A removal computes no weights, so `weighsRecords` stays false and no catalog is opened.
  if (pass.batch.IsRemoval()) return true;
  pass.weighsRecords = entry.column.columnId == work.database.weightColumn;
  return !IsWeightImageColumn(work, entry) ||
         Z_CatalogOpen(&entry.weights, sizeof(float), entry.queue.front().recordID);
}

[[nodiscard]] bool PrepareGatherer(const TextPass& pass, TermGatherer& gatherer) {
  PreparePassTrees(gatherer.trees, pass.batch, pass.index);
  if (!KeepsWeights(pass)) return true;
  ZKS_TermTree& terms = gatherer.trees.terms;
  terms.squaresWeights = pass.scale == kWeightScaleRoot;
  terms.format.weightFlag = pass.index.postings->format().weightFlag;
  terms.format.attributeFlag = pass.index.postings->format().attributeFlag;
  terms.catalog = &gatherer.catalogBytes;
  // The catalog of attributes holds one byte a record and starts at the first queued record, so
  // the queue must not be empty.
  return !terms.format.attributeFlag || Z_CatalogOpen(&gatherer.catalogBytes, 1, pass.entry.queue.front().recordID);
}

[[nodiscard]] bool ExtractRecordTerms(const TextPass& pass, ZKS_LEXENV& lexical, const QueuedValue& text,
                                      TermGatherer& gatherer, RecordWeight& weight) {
  const ZKS_IndexBatch& batch = pass.batch;
  PassTrees& trees = gatherer.trees;
  BeginPassRecord(trees, batch, text.recordID);
  const ZKS_TermSource source = {.text = text.data,
                                 .isFile = text.isFile,
                                 .countOnly = batch.IsRemoval(),
                                 .index = &pass.index,
                                 .post = batch.IsRemoval() ? AddTermOccurrence : AddWeightedTerm,
                                 .tree = &trees.terms,
                                 .featureTree = &trees.features};
  const TermExtractor extract = PickTermExtractor(batch.work.formats, text.formatID);
  // A format without an extractor counts as a success that yields no terms.
  const bool extracted = !extract || extract(lexical, source, &pass.entry.column);
  // After a forgiven failure the record goes on with the terms and the total gathered up to then.
  if (!extracted && !(batch.toleratesFilterErrors && ForgiveMalformedDocument())) return false;

  const auto total = static_cast<double>(trees.terms.weightTotal);
  if (total == 0 || !KeepsWeights(pass)) return true;
  weight = ScaleWeightValue(total, pass.scale);
  // The byte is made from the unscaled total, not from the weight above.
  const uint8_t byte = Z_FloatToByteEx(total);
  return !trees.terms.format.attributeFlag || Z_CatalogWrite(&gatherer.catalogBytes, text.recordID, &byte, sizeof byte);
}

[[nodiscard]] bool KeepRecordWeight(const TextPass& pass, uint32_t recordID, RecordWeight weight) {
  if (!weight) return true;
  // The database's weight column goes first; only another column's weights reach its own catalog.
  return pass.weighsRecords ? SetRecordWeight(pass.batch.work.store->index, recordID, *weight)
                            : Z_CatalogWrite(&pass.entry.weights, recordID, &*weight, sizeof *weight);
}

}  // namespace qmv
