// What every operation that changes indexes works with: the database's store, and for each column to be indexed the
// values that wait for the batch's commit. The load context and the indexing context each hold one.
#pragma once

#include <qmvkernel/lexical.h>
#include <qmvkernel/loading.h>
#include <zunkit/catalog.h>

#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "index/dbidxkit.h"
#include "load/context/column_filter.h"
#include "load/values/load_formats.h"
#include "storage/store.h"

namespace qmv {

// A batch ends after so many records, unless the load control file says otherwise.
constexpr uint32_t kRecordsPerBatch = 10'000;
// The threshold of a column whose index takes every new record.
constexpr uint32_t kIndexAllRecords = UINT32_MAX;

// A record's keys, text or document file.
struct QueuedValue {
  std::string_view data;  // In the pool; a NUL follows it.
  uint32_t recordID = 0;
  uint16_t formatID = 0;
  bool isFile = false;
  bool ownsFile = false;  // It is deleted with the queue.
  uint64_t size = 0;      // Of the text or its file, where texts are counted.
};

struct ColumnWork {
  ZKS_ColumnDict column = {};
  ColumnType type = ColumnType::kUnknown;
  int32_t keyWidth = 0;    // The elementWidth of its values.
  uint32_t threshold = 0;  // Parts the records that this operation may index from those it may not.
  ColumnFilterPtr filter;

  std::vector<QueuedValue> queue;  // By ascending record.
  double queuedBytes = 0;

  // For the uniqueness of an index-at-load column.
  std::unordered_set<std::string_view> batchKeys;
  std::set<std::string, std::less<>> rewrittenKeys;  // Written in place, and not yet back in the index.
  IndexPtr lookupIndex;
  bool keepsLookupOpen = false;

  // The busiest text columns keep their handle from batch to batch.
  IndexPtr keptIndex;
  bool keepsIndex = false;
  bool wasReleased = false;  // Memory has run short, so it never does again.

  bool wantsCompaction = false;
  bool mayBeCompacted = false;
  S_Catalog weights = {};  // Of a weight-image column, from its pass until the images are rebuilt.
};

struct ProgressBlock {
  uint32_t loadedCount = 0;
  uint32_t waitingCount = 0;  // Of the batch in hand.
  double queuedBytes = 0;     // Texts count only when there is a callback, or the work asks for it.
  int64_t percent = 0;
  ZKF_ProgressProc callback = nullptr;

  // Tells the host, when there is something to tell.
  void Advance(int64_t points) {
    if (callback && points > 0) callback(static_cast<int32_t>(loadedCount), percent += points);
  }
  void RiseTo(int64_t reached) { Advance(reached - percent); }
  // The waiting records are committed.
  void EndBatch() { CountCommitted(SetBatchAside()); }
  // The same when the batch's indexes are not all saved yet: its records are counted by CountCommitted.
  uint32_t SetBatchAside() {
    const uint32_t committed = waitingCount;
    *this = {.loadedCount = loadedCount, .callback = callback};
    return committed;
  }
  void CountCommitted(uint32_t committed) {
    loadedCount += committed;
    if (callback) callback(static_cast<int32_t>(loadedCount), 0);
  }
  void Announce(const char* text) const {
    if (callback) callback(kProgressLabel, reinterpret_cast<intptr_t>(text));
  }
};

// Destroying it drops what no commit has written.
struct IndexWork {
  IndexWork() = default;
  IndexWork(const IndexWork&) = delete;
  IndexWork& operator=(const IndexWork&) = delete;
  ~IndexWork();

  ZKS_DatabaseDict database = {};
  DBStorePtr store;  // Holds the writer's token. Null for a lexicon database, which has nothing of what follows.
  ZKS_LEXENV lexical = {};
  ZKS_FormatSuit formats = {};
  PoolPtr pool;  // Of the batch in hand.
  std::vector<ColumnWork> columns;
  std::vector<uint16_t> columnSlots;  // By column identifier: one more than its place in `columns`, or 0.

  uint32_t currentRecord = 0;   // The one stored or collected last.
  uint32_t lastTextColumn = 0;  // Only the first value of a text column is indexed.
  ProgressBlock progress;
  int32_t memoryLimit = 0;        // For the key pages of the handles that are kept.
  bool checksCompaction = false;  // Measure the indexes' speed, and compact those that have slowed.
  bool countsTexts = false;       // Even without a progress callback.
  // What killed runs left under the temporary names of the files that it writes is deleted as it opens. A run over
  // many records does it; the edit of a few would list a large folder each time, and leaves its files to the next.
  bool deletesLeftovers = false;
};

// --- Setting up ---

// For a record database whose definition is in `work`: opens the store, the lexical environment and the pool.
[[nodiscard]] bool OpenIndexWork(IndexWork& work);
// Whether the host's definition agrees with the data file's. It is then made what the engine will act on.
[[nodiscard]] bool AgreesWithTable(ZKS_ColumnDict& column, const ZKS_ColumnEntry& entry);
// Null on failure. The result is valid until the next call.
[[nodiscard]] ColumnWork* AddColumnWork(IndexWork& work, const ZKS_ColumnDict& column);
// Sets the flush threshold of the process and the work's memory limit.
void SetMemoryLimits(IndexWork& work, uint32_t configuredMegabytes);

// Null for a column that is not being indexed.
[[nodiscard]] inline ColumnWork* FindColumnWork(IndexWork& work, uint32_t columnID) {
  const uint16_t slot = columnID < work.columnSlots.size() ? work.columnSlots[columnID] : 0;
  return slot ? &work.columns[slot - 1] : nullptr;
}

[[nodiscard]] IndexPtr OpenColumnIndex(const IndexWork& work, const ZKS_ColumnDict& column,
                                       IndexAccess access = IndexAccess::kWriter);
// A writer's tree that keeps no pages from one save to the next reads its pages ahead, in windows that each of its own
// writes empties: a batch edits the leaves in key order, which is mostly their order in the file, so that one read
// serves several. Every take of the handle empties them too, so that no batch reads what an earlier one read.
void ReadKeyPagesAhead(ZKS_IndexHandle& index);

// Whether the column is indexed here and keeps its keys unique.
[[nodiscard]] inline bool IsUniqueColumn(IndexWork& work, uint32_t columnID) {
  const ColumnWork* column = FindColumnWork(work, columnID);
  return column && column->column.indexAtLoad;
}

// The record's values of these columns as they are stored, documents in the work's text format. False on failure;
// `set` stays null for a record that is gone.
[[nodiscard]] bool ReadStoredValues(IndexWork& work, uint32_t recordID, std::span<const uint32_t> columnIDs,
                                    RecordSetPtr& set);

// --- Queues ---

// For `work.currentRecord`. Keys are normalised, and those of an index-at-load column noted as taken.
[[nodiscard]] bool QueueKeys(IndexWork& work, ColumnWork& column, std::string_view keys);
// `text.data` is copied. On failure a file stays the caller's.
[[nodiscard]] bool QueueText(IndexWork& work, ColumnWork& column, QueuedValue text);
void DropQueue(ColumnWork& column);
// Ends the batch in hand: drops all queues and resets the pool.
void DropQueues(IndexWork& work);

// --- Handles ---

// False when a handle's changes could not be written.
[[nodiscard]] bool ReturnLookupHandles(IndexWork& work);
// All handles. An operation ends with it: a kept handle may hold changes that no commit has written.
[[nodiscard]] bool ReturnIndexHandles(IndexWork& work);

}  // namespace qmv
