#include "load/update/column_pass.h"

#include "foundation/errors.h"
#include "foundation/host.h"
#include "index/handle/weight_tables.h"
#include "load/update/tree_merge.h"
#include "load/values/document_converter.h"
#include "load/values/key_items.h"
#include "storage/columns/column_image.h"
#include "terms/column_terms.h"

namespace qmv {
namespace {

constexpr size_t kKeyRecordsPerPoll = 256;
constexpr float kFirstVersionWithScales = 6.0f;
constexpr int kPointsPerReport = 5;
// The share of a text column's progress that its merges get.
constexpr double kMergeShareAdding = 0.15, kMergeShareRemoving = 0.8;

// Between two records. The index is saved under its old mark.
bool MergeIfFull(ZKS_IndexBatch& batch, PassTrees& trees, ZKS_IndexHandle& index, int64_t& seconds) {
  return !trees.terms.IsFull() || (MergeTreesIntoIndex(batch, trees, index, seconds) && SaveIndexHandle(index));
}

void SetBits(uint32_t& flags, uint32_t mask, uint32_t bits, bool& dirty) {
  dirty |= (flags & mask) != bits;
  flags = (flags & ~mask) | bits;
}

void NoteRootScale(ZKS_IndexHandle& index, uint32_t scale) {
  SetBits(index.header.flags, kIndexRootWeights, scale == kWeightScaleRoot ? uint32_t{kIndexRootWeights} : 0,
          index.dirty);
}

// The scale of the records' weights, which the index's readers must know too.
uint32_t SettleWeightScale(const IndexWork& work, ZKS_IndexHandle& index) {
  constexpr int kScaleToFlagShift = 20;
  const uint32_t scale =
      index.header.version < kFirstVersionWithScales ? uint32_t{kWeightScaleLog} : AddressLimit(work.store->data);
  NoteRootScale(index, scale);
  ZKS_InvertFile& postings = *index.postings;
  if (postings.flags() & (kPostingsWeights | kPostingsAttributes)) {
    SetBits(postings.flags(), kPostingsWeightScale, scale >> kScaleToFlagShift, postings.dirty);
  }
  return scale;
}

// --- Texts ---

struct TextPass {
  ~TextPass() { Z_CatalogClose(&catalogBytes); }

  ZKS_IndexBatch& batch;
  ColumnWork& entry;
  ZKS_IndexHandle& index;
  uint32_t scale = 0;
  bool weighsRecords = false;  // The database's weight column; else a weight-image column has its catalog open.
  PassTrees trees = {};
  S_Catalog catalogBytes = {};

  bool KeepsWeights() const { return weighsRecords || entry.weights.valueSize != 0; }
};

bool PrepareWeights(TextPass& pass) {
  const IndexWork& work = pass.batch.work;
  const uint32_t firstRecord = pass.entry.queue.front().recordID;
  pass.scale = SettleWeightScale(work, pass.index);
  if (pass.batch.IsRemoval()) return true;
  pass.weighsRecords = pass.entry.column.columnId == work.database.weightColumn;
  if (IsWeightImageColumn(work, pass.entry) && !Z_CatalogOpen(&pass.entry.weights, sizeof(float), firstRecord))
    return false;
  if (!pass.KeepsWeights()) return true;

  ZKS_TermTree& terms = pass.trees.terms;
  terms.squaresWeights = pass.scale == kWeightScaleRoot;
  terms.format.weightFlag = pass.index.postings->format().weightFlag;
  terms.format.attributeFlag = pass.index.postings->format().attributeFlag;
  terms.catalog = &pass.catalogBytes;
  return !terms.format.attributeFlag || Z_CatalogOpen(&pass.catalogBytes, 1, firstRecord);
}

bool KeepRecordWeight(TextPass& pass, uint32_t recordID) {
  const auto total = static_cast<double>(pass.trees.terms.weightTotal);
  if (total == 0 || !pass.KeepsWeights()) return true;
  const uint8_t byte = Z_FloatToByteEx(total);
  if (pass.trees.terms.format.attributeFlag && !Z_CatalogWrite(&pass.catalogBytes, recordID, &byte, sizeof byte))
    return false;
  const float weight = ScaleWeightValue(total, pass.scale);
  return pass.weighsRecords ? SetRecordWeight(pass.batch.work.store->index, recordID, weight)
                            : Z_CatalogWrite(&pass.entry.weights, recordID, &weight, sizeof weight);
}

bool ExtractRecordTerms(TextPass& pass, const QueuedValue& text) {
  const ZKS_IndexBatch& batch = pass.batch;
  BeginPassRecord(pass.trees, batch, text.recordID);
  const ZKS_TermSource source = {.text = text.data,
                                 .isFile = text.isFile,
                                 .countOnly = batch.IsRemoval(),
                                 .index = &pass.index,
                                 .post = batch.IsRemoval() ? AddTermOccurrence : AddWeightedTerm,
                                 .tree = &pass.trees.terms,
                                 .featureTree = &pass.trees.features};
  const TermExtractor extract = PickTermExtractor(batch.work.formats, text.formatID);
  const bool extracted = !extract || extract(batch.work.lexical, source, &pass.entry.column);
  if (!extracted && !(batch.toleratesFilterErrors && ForgiveMalformedDocument())) return false;
  return KeepRecordWeight(pass, text.recordID);
}

// Spends a column's points in small steps as its bytes go by.
struct ProgressMeter {
  ProgressBlock& progress;
  int points;
  double step =
      (points > kPointsPerReport ? progress.queuedBytes * kPointsPerReport / points : progress.queuedBytes) + 1;
  double bytes = 0;

  void Count(const QueuedValue& text) {
    if (!progress.callback) return;
    bytes += static_cast<double>(text.isFile ? Z_GetFileSizeEx(text.data.data()) : text.data.size());
    if (bytes < step) return;
    bytes = 0;
    points -= kPointsPerReport;
    progress.Advance(kPointsPerReport);
  }
};

// --- Keys ---

bool AddRecordKeys(const ColumnWork& entry, std::string_view items, ZKS_TermTree& tree,
                   std::vector<std::string>& derived) {
  while (!items.empty()) {
    const std::string_view item = TakeItem(items, entry.keyWidth);
    if (!AddTerm(tree, {item})) return false;
    if (!entry.filter) continue;
    ApplyColumnFilters(*entry.filter, item, derived);
    if (!std::ranges::all_of(derived, [&](const std::string& key) { return AddTerm(tree, {key}); })) return false;
  }
  return true;
}

// --- Images ---

bool RebuildImageOf(IndexWork& work, uint32_t recordID, std::vector<ZKS_ImagePiece>& pieces) {
  pieces.clear();
  for (const ColumnWork& entry : work.columns) {
    const void* weight = nullptr;
    const size_t size = Z_CatalogRead(&entry.weights, recordID, &weight);
    if (size > 0) pieces.push_back({entry.column.columnId, {static_cast<const uint8_t*>(weight), size}});
  }
  if (pieces.empty()) return true;
  ZKS_DBStore& store = *work.store;
  ZKS_RecordEntry record;
  if (!GetRecordEntry(store.index, recordID, record)) return false;
  if (record.gone()) return true;  // Its entry could not follow an image that moves.
  uint64_t position = record.imagePosition;
  store.dirty = true;
  return BuildColumnImage(store.images, pieces, position, true) &&
         (position == record.imagePosition ||
          SetRecordEntry(store.index, recordID, record.position, record.status, position));
}

bool RebuildImages(IndexWork& work) {
  uint64_t recordID = UINT64_MAX;
  for (const ColumnWork& entry : work.columns) {
    if (entry.weights.valueSize != 0) recordID = std::min<uint64_t>(recordID, entry.weights.firstID);
  }
  for (std::vector<ZKS_ImagePiece> pieces; recordID <= work.currentRecord; ++recordID) {
    if (!RebuildImageOf(work, static_cast<uint32_t>(recordID), pieces)) return false;
  }
  return true;
}

}  // namespace

bool IsWeightImageColumn(const IndexWork& work, const ColumnWork& entry) {
  return IsTextType(entry.type) && entry.column.weighted && entry.column.columnId != work.database.weightColumn;
}

bool UpdateTextColumnIndex(ZKS_IndexBatch& batch, ColumnWork& entry, ZKS_IndexHandle& index, int points,
                           int64_t& seconds) {
  if (entry.queue.empty()) return true;
  if (!index.postings) return Fail(kErrNoPostingsFile, std::string(FieldText(entry.column.columnName)));
  TextPass pass = {batch, entry, index};
  PreparePassTrees(pass.trees, batch, index);
  if (!PrepareWeights(pass)) return false;
  pass.trees.points = static_cast<int>(points * (batch.IsRemoval() ? kMergeShareRemoving : kMergeShareAdding));
  ProgressBlock& progress = batch.work.progress;
  ProgressMeter meter = {progress, points - pass.trees.points};

  for (const QueuedValue& text : entry.queue) {
    if (Interrupted(kInterruptRecordWork) || !ExtractRecordTerms(pass, text)) return false;
    meter.Count(text);
    if (!MergeIfFull(batch, pass.trees, index, seconds)) return false;
  }
  progress.Advance(meter.points);
  if (!MergeTreesIntoIndex(batch, pass.trees, index, seconds)) return false;
  progress.Advance(pass.trees.points);
  return !pass.weighsRecords || batch.rebuildsImages || FlushRecordIndex(batch.work.store->index);
}

bool UpdateValueColumnIndex(ZKS_IndexBatch& batch, ColumnWork& entry, ZKS_IndexHandle& index, int points,
                            int64_t& seconds) {
  if (entry.queue.empty()) return true;
  NoteRootScale(index, AddressLimit(batch.work.store->data));
  PassTrees trees;
  PreparePassTrees(trees, batch, index);
  std::vector<std::string> derived;
  for (size_t i = 0; i < entry.queue.size(); ++i) {
    if (i % kKeyRecordsPerPoll == 0 && Interrupted(kInterruptRecordWork)) return false;
    BeginPassRecord(trees, batch, entry.queue[i].recordID);
    if (!AddRecordKeys(entry, entry.queue[i].data, trees.terms, derived) || !MergeIfFull(batch, trees, index, seconds))
      return false;
  }
  if (!MergeTreesIntoIndex(batch, trees, index, seconds)) return false;
  batch.work.progress.Advance(points);
  return true;
}

bool RebuildColumnImages(IndexWork& work) {
  ZKS_DBStore& store = *work.store;
  // A database that got its weighted column after its first record has no images.
  const bool hasImages = IsColumnImageFileOpen(store.images);
  const bool rebuilt = !hasImages || RebuildImages(work);
  for (ColumnWork& entry : work.columns) Z_CatalogClose(&entry.weights);

  std::optional<ErrorLock> keepsFirstError;
  if (!rebuilt) keepsFirstError.emplace();
  TokenHold hold;
  return HoldForCommit(store.index, hold) && (!hasImages || FlushColumnImageFile(store.images)) &&
         FlushRecordIndex(store.index) && rebuilt;
}

}  // namespace qmv
