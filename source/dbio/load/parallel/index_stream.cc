// Indexing stored records as a pipeline.
//
//   stage 0   reads; it alone uses the store
//   stage 1   fetches the documents that lie outside the database
//   stage 2   queues keys and texts
//   stage 3   frees the records

#include "foundation/host.h"
#include "foundation/settings.h"
#include "load/parallel/load_stream.h"
#include "load/parallel/parallel_update.h"
#include "storage/record/record_reader.h"

namespace qmv {
namespace {

// A record marked deleted is still read and queued; the flag travels with it to QueueStoredColumn.
struct StoredUnit {
  uint32_t recordID;
  bool isDeleted;
  RecordSetPtr values;
};

using Parcel = std::vector<StoredUnit>;

struct IndexStream {
  ZKS_IndexingContext& context;
  StreamBatch batch;
  uint32_t lastID;

  // Stage 0's.
  std::vector<uint32_t> columnIDs = {};
  // The last identifier dealt with, whether its record was read or gone. Reading starts at the one
  // after it.
  uint32_t passedID = context.lowestThreshold;
  uint32_t unitCount = 0;
};

// Leaves the parcel null when there is nothing to hand on. The limits are tested before each read,
// so the last record may carry a parcel past its byte limit.
[[nodiscard]] bool ReadParcel(IndexStream& stream, std::unique_ptr<Parcel>& parcel) {
  ZKS_DBStore& store = *stream.context.work.store;
  Parcel units;
  for (uint64_t bytes = 0; units.size() < kRecordsPerParcel && bytes < kBytesPerParcel;) {
    if (stream.passedID >= stream.lastID || stream.batch.IsFullWith(stream.unitCount) || stream.batch.control.stopped)
      break;
    const uint32_t recordID = ++stream.passedID;
    const ReadOutcome outcome = ReadRecord(store, {recordID, stream.columnIDs, {.textFormatID = store.textFormatID}});
    if (outcome == ReadOutcome::kFailed) return false;
    // A gone record takes no place in the batch, but its identifier is passed. From 10, with 11
    // gone and 12 read, passedID is 12 and unitCount has grown by one.
    if (outcome == ReadOutcome::kGone) continue;
    ++stream.unitCount;
    // Measured before the set is moved out of the store.
    bytes += ParcelBytesOf(*store.lastSet);
    units.push_back({recordID, TestRecordEntry(store.index, recordID) == kRecordDeleted, std::move(store.lastSet)});
  }
  if (!units.empty()) parcel = std::make_unique<Parcel>(std::move(units));
  return true;
}

// A document that is not to be had gets the identifier of no column.
[[nodiscard]] bool FetchDocuments(Parcel& parcel) {
  for (StoredUnit& unit : parcel) {
    for (ZKS_DATAColumn& value : EntriesOf(*unit.values)) {
      if (!FetchOutsideDocument(value)) value.columnID = 0;
    }
  }
  // A missing document does not stop the run; the record's other columns are still queued.
  return true;
}

[[nodiscard]] bool QueueParcel(IndexStream& stream, Parcel& parcel) {
  for (StoredUnit& unit : parcel) {
    for (ZKS_DATAColumn& value : EntriesOf(*unit.values)) {
      if (!QueueStoredColumn(stream.context, value, unit.recordID, unit.isDeleted)) return false;
    }
  }
  // This count trails unitCount, which stage 0 raises as it reads, ahead of the queueing.
  stream.batch.recordCount += static_cast<uint32_t>(parcel.size());
  stream.batch.pendingBytes = static_cast<uint64_t>(stream.context.work.progress.queuedBytes);
  return true;
}

// The marks pass the records that are gone, too.
[[nodiscard]] bool IndexBatch(IndexStream& stream) {
  stream.unitCount = 0;
  const Pipeline<Parcel> pipeline = {std::bind_front(ReadParcel, std::ref(stream)),
                                     {FetchDocuments, std::bind_front(QueueParcel, std::ref(stream))}};
  if (!RunPipeline(stream.batch.control, pipeline, [&] { ReportStreamProgress(stream.batch); }) ||
      Interrupted(kInterruptRecordWork))
    return false;
  stream.context.work.progress.waitingCount = stream.batch.recordCount;
  // A column's mark only moves forward. When passedID is 500, a threshold of 200 gives way to 500,
  // while one of 800 stays.
  return UpdateIndexesInParallel(stream.batch, Settings().maskFilterErrors != 0, [&](const ColumnWork& entry) {
    return entry.threshold < stream.passedID ? std::optional(stream.passedID) : std::nullopt;
  });
}

}  // namespace

// Indexes batch after batch until lastID is passed; 0 stands for the highest record. A larger
// lastID is cut to that too: 5000 becomes 1200 in a store that ends at 1200.
[[nodiscard]] bool RunIndexStream(ZKS_IndexingContext& context, uint32_t lastID, HZTFLOW flow) {
  IndexWork& work = context.work;
  if (work.columns.empty()) return true;
  const uint32_t highestID = work.store->index.highestID;
  IndexStream stream = {context, {work, {flow}}, lastID == 0 ? highestID : std::min(lastID, highestID)};
  // Only the columns to be indexed are read from each record.
  for (const ColumnWork& entry : work.columns) stream.columnIDs.push_back(entry.column.columnId);
  if (!PrepareStreamBatch(stream.batch)) return false;
  while (stream.passedID < stream.lastID) {
    if (!IndexBatch(stream)) return false;
  }
  return true;
}

}  // namespace qmv
