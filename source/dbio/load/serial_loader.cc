// The loader of one thread: read a record, convert it, store it, and every so often commit.

#include "foundation/errors.h"
#include "foundation/host.h"
#include "load/load_cycle.h"
#include "load/record_conversion.h"

namespace qmv {
namespace {

// After kEndCycle the records waiting are still flushed and committed; after kFail they are not.
enum class [[nodiscard]] Step{kGoOn, kEndCycle, kFail};

Step GoOnIf(bool succeeded) { return succeeded ? Step::kGoOn : Step::kFail; }

uint32_t WaitingCount(const LoadRun& run) { return run.context->work.progress.waitingCount; }

// Converting a record polls the host, and so does the start of a batch; this is for what comes by neither.
Step PollWithinBatch(const LoadRun& run) {
  // With nothing waiting there is no need to ask, as LoadNext polls before it reads the next
  // record.
  return GoOnIf(WaitingCount(run) == 0 || !Interrupted(kInterruptRecordWork));
}

Step Reject(LoadRun& run, const ZKS_RawRecordData& head) {
  // A rejection that cannot be reported ends the load as a failure.
  if (!WriteLoadError(run.reporter, head, ListedFileName(*run.context->raw))) return Step::kFail;
  if (run.HasTooManyErrors()) return Step::kEndCycle;
  run.NoteLoadedID(0);
  return Step::kGoOn;
}

Step LoadRecord(LoadRun& run, const ZKS_RawRecordData& head) {
  if (run.mirror) {
    if (head.documentNumber == 0) {
      Fail(kErrNoMirrorNumber);
      return Reject(run, head);
    }
    // A 0 means either that the number is not mirrored yet or that the lookup failed. The error
    // state tells which, and LoadNext has cleared it beforehand.
    if (GetMirrorID(*run.mirror, head.documentNumber) != 0) return Step::kGoOn;
    if (Z_ExistError()) return Step::kFail;
  }
  switch (ConvertRawRecord(*run.context, head)) {
    case RecordOutcome::kStored:
      // The record is noted before the batch is checked, so a commit made here already includes
      // it.
      return GoOnIf(NoteStoredRecord(run, head.documentNumber) &&
                    (!IsBatchFull(*run.context) || CommitWaitingRecords(run)));
    case RecordOutcome::kRejected: return Reject(run, head);
    case RecordOutcome::kEmpty: run.NoteLoadedID(0); return Step::kGoOn;
    case RecordOutcome::kFatal: break;
  }
  return Step::kFail;
}

Step EndDataFile(LoadRun& run) {
  ZKS_RAWDesc& raw = *run.context->raw;
  // Gives back what LoadNext took off before reading, since the end of a file is no record: 5
  // becomes 4 and then 5 again.
  ++raw.recordsLeft;
  if (raw.isFinal) return Step::kEndCycle;
  return GoOnIf(raw.throughAccess == kThroughAccessShare || CommitWaitingRecords(run));
}

Step LoadNext(LoadRun& run) {
  ZKS_RAWDesc& raw = *run.context->raw;
  Z_ClearError();
  if (WaitingCount(run) == 0 && Interrupted(kInterruptRecordWork)) return Step::kFail;
  if (run.loadedIDs.size() >= kRecordsPerBatch && !run.FlushLoadedIDs()) return Step::kFail;

  --raw.recordsLeft;
  // Kept from before the read, to see afterwards whether the list has moved on.
  const uint64_t listPosition = raw.listPosition;
  ZKS_RawRecordData head;
  const bool wasRead = ZKF_ReadRawRecordData(&raw, &head);
  AnnounceDataFile(*run.context);
  // Tested before the end of the file, so that a last record read together with the end is still
  // loaded.
  if (wasRead && raw.filledCount > 0) return LoadRecord(run, head);
  if (wasRead && raw.atEnd) return EndDataFile(run);
  if (wasRead) {
    // A record without any filled column is noted as 0, like one that was rejected or left empty.
    run.NoteLoadedID(0);
    return PollWithinBatch(run);
  }
  // A list that cannot be read on would fail at the same line for ever.
  if (!raw.dataFile && raw.listPosition == listPosition) {
    Z_SaveError(&run.reporter.stopError);
    return Step::kEndCycle;
  }
  // A record that could not be read counts as rejected. It never reached the conversion, so the
  // host is polled here.
  const Step step = Reject(run, head);
  return step == Step::kGoOn ? PollWithinBatch(run) : step;
}

}  // namespace

[[nodiscard]] bool LoadRecordsSerial(LoadRun& run) {
  AnnounceDataFile(*run.context);
  Step step = Step::kGoOn;
  while (step == Step::kGoOn && run.context->raw->recordsLeft > 0 && !run.reporter.MustStop()) step = LoadNext(run);
  // The IDs are flushed first, and the last partial batch is committed only if that succeeded.
  return step != Step::kFail && run.FlushLoadedIDs() && CommitWaitingRecords(run);
}

}  // namespace qmv
