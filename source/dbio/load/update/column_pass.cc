/*
 * Feeds a column's queued values into term trees and merges these into its index, then puts the
 * gathered record weights into the column images. Text columns go through a gatherer that also
 * yields a weight for each record, and value columns through plain trees of keys. Both check for a
 * full tree between records and merge once more at the end. RebuildColumnImages has to come after
 * the text passes, since it reads the weights they kept and then closes them.
 */
#include "load/update/column_pass.h"

#include "load/update/text_pass.h"
#include "load/values/key_items.h"
#include "storage/columns/column_image.h"

namespace qmv {
namespace {

constexpr size_t kKeyRecordsPerPoll = 256;
constexpr int kPointsPerReport = 5;
// The share of a text column's progress that its merges get.
constexpr double kMergeShareAdding = 0.15, kMergeShareRemoving = 0.8;

// Between two records. The index is saved under its old mark.
[[nodiscard]] bool MergeIfFull(ZKS_IndexBatch& batch, PassTrees& trees, ZKS_IndexHandle& index, int64_t& seconds) {
  // An index merged midway is saved at once, unlike the last merge of a pass.
  return !trees.terms.IsFull() || (MergeTreesIntoIndex(batch, trees, index, seconds) && SaveIndexHandle(index));
}

// --- Texts ---

// Spends a column's points in small steps as its bytes go by.
struct ProgressMeter {
  ProgressBlock& progress;
  int points;
  // With 1000 queued bytes and 40 points, a step is 1000 * 5 / 40 + 1 = 126 bytes for 5 points.
  // With 5 points or fewer the step exceeds all the queued bytes, which also keeps 0 points out of
  // the division.
  double step =
      (points > kPointsPerReport ? progress.queuedBytes * kPointsPerReport / points : progress.queuedBytes) + 1;
  double bytes = 0;

  void Count(const QueuedValue& text) {
    if (points <= 0) return;
    bytes += static_cast<double>(text.size);
    if (bytes < step) return;
    // Bytes beyond the step are dropped, so a large text brings one report at most. The points not
    // spent are paid out at the end of the pass.
    bytes = 0;
    points -= kPointsPerReport;
    progress.Advance(kPointsPerReport);
  }
};

// --- Keys ---

[[nodiscard]] bool AddRecordKeys(const ColumnWork& entry, std::string_view items, ZKS_TermTree& tree,
                                 std::vector<std::string>& derived) {
  while (!items.empty()) {
    // The queued data is a row of keys, cut off one by one by the key width. Empty data adds no
    // key and succeeds.
    const std::string_view item = TakeItem(items, entry.keyWidth);
    if (!AddTerm(tree, {item})) return false;
    if (!entry.filter) continue;
    ApplyColumnFilters(*entry.filter, item, derived);
    // The keys made by the filters are added beside the original, not in its place.
    if (!std::ranges::all_of(derived, [&](const std::string& key) { return AddTerm(tree, {key}); })) return false;
  }
  return true;
}

// --- Images ---

[[nodiscard]] bool RebuildImageOf(IndexWork& work, uint32_t recordID, std::vector<ZKS_ImagePiece>& pieces) {
  pieces.clear();
  for (const ColumnWork& entry : work.columns) {
    const void* weight = nullptr;
    // A size of 0 means that this column gathered no weight for the record, so it adds no piece.
    const size_t size = Z_CatalogRead(&entry.weights, recordID, &weight);
    if (size > 0) pieces.push_back({entry.column.columnId, {static_cast<const uint8_t*>(weight), size}});
  }
  // A record without new weights keeps the image it has.
  if (pieces.empty()) return true;
  ZKS_DBStore& store = *work.store;
  ZKS_RecordEntry record;
  if (!GetRecordEntry(store.index, recordID, record)) return false;
  if (record.gone()) return true;  // Its entry could not follow an image that moves.
  uint64_t position = record.imagePosition;
  // Set before the image is built, so that the mark stands even if the build fails halfway.
  store.dirty = true;
  // `position` goes in as the old place and comes back as the one used. The record's entry is
  // rewritten only when the image has moved.
  return BuildColumnImage(store.images, pieces, position, true) &&
         (position == record.imagePosition ||
          SetRecordEntry(store.index, recordID, record.position, record.status, position));
}

[[nodiscard]] bool RebuildImages(IndexWork& work) {
  // Starts above any record ID, so that the loop below does not run when no column has weights. At
  // 64 bits the counter can also step past the highest 32-bit ID without wrapping.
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

[[nodiscard]] bool IsWeightImageColumn(const IndexWork& work, const ColumnWork& entry) {
  return IsTextType(entry.type) && entry.column.weighted && entry.column.columnId != work.database.weightColumn;
}

[[nodiscard]] bool UpdateTextColumnIndex(ZKS_IndexBatch& batch, ColumnWork& entry, ZKS_IndexHandle& index, int points,
                                         int64_t& seconds) {
  if (entry.queue.empty()) return true;
  TextPass pass = {batch, entry, index};
  TermGatherer gatherer;
  if (!BeginTextPass(pass) || !PrepareGatherer(pass, gatherer)) return false;
  // Of 50 points, adding gives the merges 7 (7.5 cut off) and the texts 43; a removal gives them
  // 40 and 10. The texts get the remainder, so rounding loses no point.
  gatherer.trees.points = static_cast<int>(points * (batch.IsRemoval() ? kMergeShareRemoving : kMergeShareAdding));
  ProgressBlock& progress = batch.work.progress;
  ProgressMeter meter = {progress, points - gatherer.trees.points};

  for (const QueuedValue& text : entry.queue) {
    RecordWeight weight;
    if (batch.IsInterrupted() || !ExtractRecordTerms(pass, *batch.lexical, text, gatherer, weight)) return false;
    // Kept before a merge may follow, so the record is complete by then.
    if (!KeepRecordWeight(pass, text.recordID, weight)) return false;
    meter.Count(text);
    if (!MergeIfFull(batch, gatherer.trees, index, seconds)) return false;
  }
  // Pays out what the meter has left over from its steps.
  progress.Advance(meter.points);
  if (!MergeTreesIntoIndex(batch, gatherer.trees, index, seconds)) return false;
  progress.Advance(gatherer.trees.points);
  // When images are to be rebuilt, the flush is left to RebuildColumnImages, which commits the
  // store's index itself.
  return !pass.weighsRecords || batch.rebuildsImages || FlushRecordIndex(batch.work.store->index);
}

[[nodiscard]] bool UpdateValueColumnIndex(ZKS_IndexBatch& batch, ColumnWork& entry, ZKS_IndexHandle& index, int points,
                                          int64_t& seconds) {
  if (entry.queue.empty()) return true;
  NoteRootScale(index, AddressLimit(batch.work.store->data));
  PassTrees trees;
  PreparePassTrees(trees, batch, index);
  std::vector<std::string> derived;
  for (size_t i = 0; i < entry.queue.size(); ++i) {
    // Polls at records 0, 256, 512 and so on, as asking for each short key record would cost too
    // much.
    if (i % kKeyRecordsPerPoll == 0 && batch.IsInterrupted()) return false;
    // Must come before the record's keys, because AddTerm is not told which record they belong to.
    BeginPassRecord(trees, batch, entry.queue[i].recordID);
    if (!AddRecordKeys(entry, entry.queue[i].data, trees.terms, derived) || !MergeIfFull(batch, trees, index, seconds))
      return false;
  }
  if (!MergeTreesIntoIndex(batch, trees, index, seconds)) return false;
  batch.work.progress.Advance(points);
  return true;
}

[[nodiscard]] bool RebuildColumnImages(IndexWork& work) {
  ZKS_DBStore& store = *work.store;
  // A database that got its weighted column after its first record has no images.
  const bool hasImages = IsColumnImageFileOpen(store.images);
  const bool rebuilt = !hasImages || RebuildImages(work);
  // Closed after a failed rebuild too, and not before, since the images are built from them.
  for (ColumnWork& entry : work.columns) Z_CatalogClose(&entry.weights);

  std::optional<ErrorLock> keepsFirstError;
  // The commit below still runs after a failed rebuild. The lock is there so that its errors do
  // not replace the one that counts.
  if (!rebuilt) keepsFirstError.emplace();
  TokenHold hold;
  // `rebuilt` stands last, so the store is committed even if the rebuild failed, while the result
  // is still false.
  return HoldForCommit(store.index, hold) && (!hasImages || FlushColumnImageFile(store.images)) &&
         CommitStoreIndex(store) && rebuilt;
}

}  // namespace qmv
