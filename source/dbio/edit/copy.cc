// The export that copies records, and the copy on one thread. A copy is a load whose input is another database or a
// view.

#include "edit/copy_columns.h"
#include "foundation/host.h"
#include "load/load_report.h"
#include "load/parallel/load_stream.h"
#include "load/record_conversion.h"
#include "maintenance/database.h"

namespace qmv {
namespace {

// State of one serial copy cycle. CopyNext reads a record, CopyRecord converts it, and Commit
// writes out the waiting batch. The source is locked while records are read and unlocked for each
// commit.
struct SerialCopy {
  LoadRun& run;
  CopySource& source;
  bool hasEnded = false;

  // True while converted records still wait for their commit.
  [[nodiscard]] bool IsWithinBatch() const { return run.context->work.progress.waitingCount > 0; }
};

[[nodiscard]] bool Commit(SerialCopy& copy) {
  // The source is not kept locked while the target is written. Whoever reads on after a commit
  // must call RelockCopySource first.
  UnlockCopySource(copy.source);
  // The list of loaded identifiers is flushed only once the records it names are committed.
  return CommitWaitingRecords(copy.run) && copy.run.FlushLoadedIDs();
}

[[nodiscard]] bool CopyRecord(SerialCopy& copy, SourceRecord& record) {
  ZKS_LoadContext& context = *copy.run.context;
  const RecordOutcome outcome = ConvertCopiedRecord(context, *record.values);
  // A rejected record does not end the copy as long as its error can be written. It also leaves
  // `recordsLeft` untouched.
  if (outcome == RecordOutcome::kRejected) return WriteLoadError(copy.run.reporter, record.recordID);
  if (outcome == RecordOutcome::kFatal) return false;
  // Counts records that conversion accepted, whether or not they were stored. Without `moreInput`
  // the allotment is not reduced here.
  if (copy.run.request.moreInput) --context.raw->recordsLeft;
  if (outcome == RecordOutcome::kStored && !NoteStoredRecord(copy.run, record.recordID)) return false;
  return !IsBatchFull(context) || (Commit(copy) && RelockCopySource(copy.source));
}

[[nodiscard]] bool CopyNext(SerialCopy& copy) {
  // An error left by an earlier rejected record must not be taken for one of this record.
  Z_ClearError();
  // Asked only between batches; within one, the poll is left to conversion or to the rejected case
  // below.
  if (!copy.IsWithinBatch() && Interrupted(kInterruptRecordWork)) return false;
  SourceRecord record;
  switch (ReadSourceRecord(copy.source, *copy.run.context, record)) {
    case SourceOutcome::kRead: return CopyRecord(copy, record);
    // The assignment doubles as the result: the end of the source is a success, and the caller's
    // loop then stops and commits the rest.
    case SourceOutcome::kEnded: return copy.hasEnded = true;
    // Conversion polls the host; a source that only fails would never come to that.
    case SourceOutcome::kRejected:
      // The error is written before the host is asked, so an interruption does not lose it.
      return WriteLoadError(copy.run.reporter, record.recordID) &&
             (!copy.IsWithinBatch() || !Interrupted(kInterruptRecordWork));
    case SourceOutcome::kFailed: break;
  }
  return false;
}

// One cycle, as RunCopyStream.
[[nodiscard]] bool CopyRecordsSerial(LoadRun& run, CopySource& source) {
  SerialCopy copy = {run, source};
  run.context->work.checksCompaction = true;
  if (!RelockCopySource(source)) return false;
  // Running out of source or allotment, or a reporter that must stop, leads to the final commit. A
  // failed CopyNext returns without it, leaving the waiting records uncommitted by this function.
  while (!copy.hasEnded && run.context->raw->recordsLeft > 0 && !run.reporter.MustStop()) {
    if (!CopyNext(copy)) return false;
  }
  return Commit(copy);
}

// Replaces settings in the opened load context, so it must run after OpenLoadContext and before
// the first cycle.
void SetCopyOptions(ZKS_RAWDesc& raw, const ZKS_CopytoDBRec& request) {
  raw.centuryDefault = 0;
  raw.recordSizeLimit = kNoRecordSizeLimit;
  raw.commitSize = kRecordsPerBatch;
  if (!request.indexesAll) raw.syncCreateIndex = 0;
}

[[nodiscard]] int32_t CopyRecords(ZKS_CopytoDBRec& request, ZKS_MaintDBReport* report, uint32_t loadNumber) {
  ZKS_LoadDBRec load = {.databaseID = request.targetID,
                        .listsLoadedIDs = request.listsLoadedIDs,
                        .moreInput = request.moreInput,
                        .moreInputContext = request.moreInputContext,
                        .progress = request.progress,
                        .threadFlow = request.threadFlow};
  // The number of records ready becomes the first allotment below; 0 from AwaitInput fails the
  // copy before a context is opened.
  const uint32_t ready = load.moreInput ? AwaitInput(load) : 0;
  if (load.moreInput && ready == 0) return -1;
  LoadRun run = {
      .request = load, .reporter = {report, loadNumber}, .context = OpenLoadContext(load, nullptr, loadNumber, true)};
  if (!run.context) return -1;
  // Nothing to load into counts as zero records copied, not as a failure; so does a mapping that
  // yields no source columns.
  if (!run.context->raw || run.context->raw->controlCount == 0) return 0;
  SetCopyOptions(*run.context->raw, request);
  if (load.moreInput) AllotRecords(*run.context->raw, ready);

  CopySource source;
  if (!MapCopyColumns(run.context->work.database, request, source)) return -1;
  if (source.sourceColumns.empty()) return 0;
  const auto copyCycle = CanRunLoadStream(load.threadFlow) ? RunCopyStream : CopyRecordsSerial;
  const int32_t count = RunLoadCycles(run, [&](LoadRun&) {
    // Done inside the cycle, so the thresholds are cleared again each time a new one starts.
    if (!request.indexesAll) ClearIndexAllThresholds(*run.context, std::nullopt, true);
    return copyCycle(run, source);
  });
  // Without a report, a failed log can show only in the return value, so it turns the count into
  // -1. With a report the count is returned as it is.
  return !report && run.log && run.log->failed ? -1 : count;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_CopytoDBRecords(ZKS_CopytoDBRec* request, ZKS_MaintDBReport* report, uint32_t loadNumber,
                                          int) {
  // Cleared before the request is checked, so that a refused call leaves no old figures in it.
  if (report) *report = {};
  if (!Require(request && request->targetID != 0 && request->sourceID != 0, BadRequest::kCopy))
    return ReportingFailure(report, -1);
  // Copying a database onto itself does nothing unless a separate record source is given.
  if (request->targetID == request->sourceID && !request->recordSource) return 0;
  Z_ClearError();
  return ReportingFailure(report, Guarded(-1, [&] { return CopyRecords(*request, report, loadNumber); }));
}
