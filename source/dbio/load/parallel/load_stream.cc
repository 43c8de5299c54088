// Loads and copies as a pipeline.
//
//   stage 0   reads; it alone moves through the input
//   stage 1   converts documents, and compresses them while stage 2 is behind; it has its own converter and encoder
//   stage 2   converts keys, stores and queues; it alone uses the store, the queues, the log and the report
//   stage 3   frees what the records held
//
// A run of the flow never passes the end of a data file, so what the raw descriptor knows of the file holds for all
// records under way. Files are opened and batches committed between runs, by the calling thread.

#include "load/parallel/load_stream.h"

#include <mutex>

#include "foundation/errors.h"
#include "foundation/host.h"
#include "load/parallel/parallel_update.h"
#include "load/parallel/record_unit.h"
#include "load/update/index_space.h"

namespace qmv {
namespace {

using Parcel = std::vector<RecordUnit>;

// With so many parcels before it, stage 2 has work for as long as stage 1 takes to compress one.
constexpr uint32_t kSafeBacklog = 3;

struct ZKS_LoadStream {
  LoadRun& run;
  CopySource* source;  // Null for raw input.
  ZKS_LoadContext& context = *run.context;
  ZKS_RAWDesc& raw = *context.raw;
  const ColumnTable& table = context.work.store->data.columns;
  StreamBatch batch = {context.work, {run.request.threadFlow}, raw.commitSize, raw.syncCreateIndex != 0};

  // Stage 1's.
  DocumentConverter documents = context.documents;
  ByteEncoderPtr encoder = nullptr;  // Null when the database compresses nothing.

  // Stage 0's.
  uint32_t unitCount = 0;  // The batch's records, if all that are under way get stored.
  bool sourceEnded = false;

  std::atomic<uint32_t> backlog = 0;  // Parcels converted and not yet stored.
  std::mutex mirrorLock = {};
  std::atomic<bool> takesNoMore = false;  // The rejections have called a stop.
};

// --- Stage 0 ---

[[nodiscard]] bool IsMirrored(ZKS_LoadStream& stream, uint32_t documentNumber) {
  if (!stream.run.mirror || documentNumber == 0) return false;
  const std::lock_guard lock(stream.mirrorLock);
  return GetMirrorID(*stream.run.mirror, documentNumber) != 0;
}

void MarkUnread(RecordUnit& unit, RecordUnit::State state = RecordUnit::State::kUnread) {
  unit.state = state;
  unit.KeepError();
}

// These two return whether there is a unit to hand on.

[[nodiscard]] bool ReadRawUnit(ZKS_LoadStream& stream, RecordUnit& unit) {
  ZKS_RAWDesc& raw = stream.raw;
  const bool wasRead = ZKF_ReadRawRecordData(&raw, &unit.head);
  const bool isEmpty = wasRead && raw.filledCount == 0;
  if (!(isEmpty && raw.atEnd)) --raw.recordsLeft;
  if (!wasRead) {
    MarkUnread(unit);
  } else if (isEmpty || IsMirrored(stream, unit.head.documentNumber)) {
    return false;
  } else if (stream.run.mirror && unit.head.documentNumber == 0) {
    Fail(kErrNoMirrorNumber);
    MarkUnread(unit);
  } else {
    TakeRawValues(raw, stream.table, unit);
  }
  return true;
}

[[nodiscard]] bool ReadCopyUnit(ZKS_LoadStream& stream, RecordUnit& unit) {
  const SourceOutcome outcome = ReadSourceRecord(*stream.source, stream.context, unit.source);
  stream.sourceEnded = outcome == SourceOutcome::kEnded || outcome == SourceOutcome::kFailed;
  if (!stream.sourceEnded) --stream.raw.recordsLeft;
  if (outcome == SourceOutcome::kRejected) MarkUnread(unit);
  if (outcome == SourceOutcome::kFailed) MarkUnread(unit, RecordUnit::State::kInputLost);
  return outcome != SourceOutcome::kEnded;
}

// As ParcelBytesOf.
uint64_t SizeOf(const RecordUnit& unit) {
  uint64_t size = unit.head.sourceLength;
  for (const UnitColumn& column : unit.columns) {
    if (column.raw && IsDocumentReference(*column.raw)) size += kBytesPerParcel;
  }
  return size + (unit.source.values ? ParcelBytesOf(*unit.source.values) : 0);
}

[[nodiscard]] bool HasInputAtHand(const ZKS_LoadStream& stream) {
  return stream.source ? !stream.sourceEnded : stream.raw.dataFile != nullptr;
}

[[nodiscard]] bool WantsMoreRecords(const ZKS_LoadStream& stream) {
  return stream.raw.recordsLeft > 0 && !stream.takesNoMore;
}

[[nodiscard]] bool ReadParcel(ZKS_LoadStream& stream, std::unique_ptr<Parcel>& parcel) {
  Parcel units;
  units.reserve(kRecordsPerParcel);
  for (uint64_t bytes = 0; units.size() < kRecordsPerParcel && bytes < kBytesPerParcel;) {
    if (!WantsMoreRecords(stream) || !HasInputAtHand(stream)) break;
    if (stream.batch.IsFullWith(stream.unitCount) || stream.batch.control.stopped) break;
    RecordUnit unit;
    Z_ClearError();
    if (!(stream.source ? ReadCopyUnit : ReadRawUnit)(stream, unit)) continue;
    ++stream.unitCount;
    bytes += SizeOf(unit);
    units.push_back(std::move(unit));
  }
  if (!units.empty()) parcel = std::make_unique<Parcel>(std::move(units));
  return true;
}

// --- Stage 1 ---

[[nodiscard]] bool ConvertParcel(ZKS_LoadStream& stream, Parcel& parcel) {
  for (RecordUnit& unit : parcel) {
    if (stream.takesNoMore || stream.batch.control.stopped) break;
    Z_ClearError();
    if (unit.state != RecordUnit::State::kRead) continue;
    ConvertDocumentsAhead(stream.documents, stream.table, unit);
    if (stream.encoder && stream.backlog >= kSafeBacklog) PackValuesAhead(*stream.encoder, unit);
  }
  ++stream.backlog;
  return true;
}

// --- Stage 2 ---

[[nodiscard]] bool Reject(ZKS_LoadStream& stream, const RecordUnit& unit) {
  LoadReporter& reporter = stream.run.reporter;
  const bool written = stream.source ? WriteLoadError(reporter, unit.source.recordID)
                                     : WriteLoadError(reporter, unit.head, ListedFileName(stream.raw));
  stream.takesNoMore = reporter.MustStop() || stream.run.HasTooManyErrors();
  return written;
}

[[nodiscard]] bool NoteStoredUnit(ZKS_LoadStream& stream, const RecordUnit& unit) {
  const IndexWork& work = stream.context.work;
  stream.batch.recordCount = work.progress.waitingCount;
  stream.batch.pendingBytes = static_cast<uint64_t>(work.progress.queuedBytes) + QueuedStoreBytes(*work.store);
  const std::lock_guard lock(stream.mirrorLock);
  return NoteStoredRecord(stream.run, unit.head.documentNumber);
}

[[nodiscard]] bool StoreUnit(ZKS_LoadStream& stream, RecordUnit& unit) {
  if (unit.state != RecordUnit::State::kRead) {
    Z_RestoreError(unit.error.get());
    return unit.state == RecordUnit::State::kUnread && Reject(stream, unit);
  }
  // Its document number may have been stored while it was under way.
  if (IsMirrored(stream, unit.head.documentNumber)) return true;
  if (Z_ExistError()) return false;

  RecordDraft record;
  if (!CompleteRecord(stream.context, unit, record)) return Reject(stream, unit);
  switch (StoreRecord(stream.context, record)) {
    case RecordOutcome::kStored: return NoteStoredUnit(stream, unit);
    case RecordOutcome::kEmpty: return true;
    case RecordOutcome::kRejected: stream.run.NoteLoadedID(0); return Reject(stream, unit);
    case RecordOutcome::kFatal: break;
  }
  return false;
}

[[nodiscard]] bool StoreParcel(ZKS_LoadStream& stream, Parcel& parcel) {
  for (RecordUnit& unit : parcel) {
    if (stream.takesNoMore || stream.batch.control.stopped) return true;
    Z_ClearError();
    if (!StoreUnit(stream, unit)) return false;
  }
  --stream.backlog;
  return stream.run.loadedIDs.size() < kRecordsPerBatch || stream.run.FlushLoadedIDs();
}

// --- The calling thread ---

// The records of a deferred add that failed, once no worker stores.
void CountLostRecords(ZKS_LoadStream& stream) {
  if (stream.batch.lostCount == 0) return;
  stream.run.reporter.failedCount += std::exchange(stream.batch.lostCount, 0);
  MarkDBStoreFailed(*stream.context.work.store);
}

// Until the batch may be full, or there is nothing more to take from the data file or the source. Meanwhile the
// calling thread adds what the last commit deferred.
[[nodiscard]] bool StreamRecords(ZKS_LoadStream& stream) {
  stream.unitCount = stream.batch.recordCount;
  NoteInputFile(stream.documents.input, stream.raw);
  const Pipeline<Parcel> pipeline = {
      std::bind_front(ReadParcel, std::ref(stream)),
      {std::bind_front(ConvertParcel, std::ref(stream)), std::bind_front(StoreParcel, std::ref(stream))}};
  const bool streamed = RunPipeline(
      stream.batch.control, pipeline, [&] { ReportStreamProgress(stream.batch); },
      [&] {
        if (!AddDeferredTerms(stream.batch)) stream.batch.control.Stop();
      });
  CountLostRecords(stream);
  return streamed;
}

[[nodiscard]] bool CommitRecords(ZKS_LoadStream& stream) {
  ZKS_DBStore& store = *stream.context.work.store;
  if (!CheckBatchSpace(store) || !FlushDBStore(store)) return false;
  if (!stream.run.log && !stream.run.mirror) return true;
  TokenHold hold;
  return HoldForCommit(store.index, hold) && CommitLogAndMap(stream.run);
}

// The last batch's index is saved before this one's records are flushed.
bool CommitWaitingRecords(ZKS_LoadStream& stream) {
  IndexWork& work = stream.context.work;
  if (!AddDeferredTerms(stream.batch) || Interrupted(kInterruptRecordWork)) return false;
  if (work.progress.waitingCount == 0) return true;
  return CommitRecords(stream) &&
         UpdateIndexesInParallel(stream.batch, stream.raw.maskOEMFilterError != 0, [&](const ColumnWork& entry) {
           return entry.threshold == kIndexAllRecords ? std::optional(work.currentRecord) : std::nullopt;
         });
}

// It leaves a copy's source unlocked.
[[nodiscard]] bool CommitStreamBatch(ZKS_LoadStream& stream) {
  if (stream.source) UnlockCopySource(*stream.source);
  if (Guarded(false, [&] { return stream.run.FlushLoadedIDs() && CommitWaitingRecords(stream); })) return true;
  IndexWork& work = stream.context.work;
  stream.run.reporter.failedCount += work.progress.waitingCount;
  MarkDBStoreFailed(*work.store);
  CountLostRecords(stream);
  return false;
}

// What has been read is committed; the run still ends with the error that stopped it.
void CommitBeforeFailing(ZKS_LoadStream& stream) {
  S_ErrorState error;
  Z_SaveError(&error);
  Z_ClearError();
  (void)CommitStreamBatch(stream);  // The run ends with the first failure either way.
  Z_RestoreError(&error);
}

enum class Input { kReady, kUsedUp, kFailed };

// The data file in hand, or else the next one. A batch read from a file whose access is not shared is committed before
// another file is read.
[[nodiscard]] Input ReadyInput(ZKS_LoadStream& stream) {
  if (HasInputAtHand(stream)) return Input::kReady;
  ZKS_RAWDesc& raw = stream.raw;
  const int32_t opened = stream.source || raw.isFinal ? 0 : ZKF_GetRawNextDataFile(&raw);
  if (opened == 0) return Input::kUsedUp;
  if (opened < 0) {
    CommitBeforeFailing(stream);
    return Input::kFailed;
  }
  const bool commitsFirst = raw.throughAccess != kThroughAccessShare && stream.batch.recordCount > 0;
  return !commitsFirst || CommitStreamBatch(stream) ? Input::kReady : Input::kFailed;
}

// Records from the file in hand, into the batch in hand unless that is full.
[[nodiscard]] bool StreamFromInput(ZKS_LoadStream& stream) {
  if (stream.batch.IsFull() && !CommitStreamBatch(stream)) return false;
  AnnounceDataFile(stream.context);
  return (!stream.source || RelockCopySource(*stream.source)) && StreamRecords(stream);
}

[[nodiscard]] bool RunBatches(ZKS_LoadStream& stream) {
  while (WantsMoreRecords(stream)) {
    const Input input = ReadyInput(stream);
    if (input == Input::kUsedUp) break;
    if (input == Input::kFailed || !StreamFromInput(stream)) return false;
  }
  // A stop error gives up the batch in hand.
  return stream.run.reporter.MustStop() || CommitStreamBatch(stream);
}

// Whatever ended the run, a batch whose records are flushed gets its index. A run that failed keeps its own error.
[[nodiscard]] bool AddLastDeferredTerms(ZKS_LoadStream& stream, bool ran) {
  if (!stream.batch.deferred) return ran;
  S_ErrorState error;
  Z_SaveError(&error);
  const bool added = Guarded(false, [&] { return AddDeferredTerms(stream.batch); });
  CountLostRecords(stream);
  if (ran) return added;
  Z_RestoreError(&error);
  return false;
}

[[nodiscard]] bool RunStream(LoadRun& run, CopySource* source) {
  ZKS_LoadStream stream = {run, source};
  const IndexWork& work = stream.context.work;
  if (work.database.invertMode != 0) {
    ErrorLock storingWillTell;
    stream.encoder.reset(OpenByteEncoder(FieldText(work.store->data.tail.byteMethod)));
  }
  // A copy commits with its source unlocked, so it adds each batch's terms before it reads on.
  stream.batch.defersTexts = source == nullptr;
  // A failed allocation must not skip the pending add, or its batch would be counted neither loaded nor failed.
  return AddLastDeferredTerms(stream,
                              PrepareStreamBatch(stream.batch) && Guarded(false, [&] { return RunBatches(stream); }));
}

}  // namespace

[[nodiscard]] bool RunLoadStream(LoadRun& run) { return RunStream(run, nullptr); }

[[nodiscard]] bool RunCopyStream(LoadRun& run, CopySource& source) { return RunStream(run, &source); }

}  // namespace qmv
