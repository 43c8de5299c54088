/*
 * Drives a load through its cycles and keeps the bookkeeping that belongs to the stored records.
 * RunLoadCycles opens the change log or the mirror map, calls the given load function, and then
 * either finishes the report or replaces the context for the next allotment. The load function
 * enters its records through NoteStoredRecord, and CommitLogAndMap writes those entries once the
 * records are committed.
 */
#include "load/load_cycle.h"

#include "foundation/errors.h"
#include "load/update/index_update.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

// A database with a change log keeps no mirror map.
[[nodiscard]] bool BeginCycle(LoadRun& run) {
  IndexWork& work = run.context->work;
  ZKS_RAWDesc& raw = *run.context->raw;
  // Set in each cycle, since the host may have named another database in between.
  run.reporter.databaseID = work.database.dbId;
  if (raw.inputKind == kInputTransport) work.memoryLimit = 0;
  if (work.database.changeLog) return (run.log = BeginLogBlock(work.database, LogBlockKind::kInsert)) != nullptr;
  if (!run.request.isMirror) return true;
  raw.recordSizeLimit = kNoRecordSizeLimit;
  return (run.mirror = OpenMirrorMap(work.store->directory, work.database.dbId, true)) != nullptr;
}

// Records left over mean that the cycle ended before its allotment did, so the host is not asked
// for more.
[[nodiscard]] bool WantsAnotherCycle(const LoadRun& run) {
  const ZKS_RAWDesc& raw = *run.context->raw;
  return run.request.moreInput && !run.reporter.MustStop() && !run.HasTooManyErrors() && raw.recordsLeft == 0 &&
         raw.processCount > 0;
}

// The host prepares its input while the database is unlocked, and may name another database meanwhile.
[[nodiscard]] bool RenewContext(LoadRun& run, uint32_t loadedCount) {
  // The descriptor outlives the context, so that reading goes on where it stood. From the reset to
  // the reopening there is no context, and the early returns leave it null.
  RawDescPtr raw = std::move(run.context->raw);
  run.log.reset();
  run.mirror.reset();
  run.context.reset();
  const uint32_t ready = AwaitInput(run.request);
  if (ready == 0 || !ResolveColumnControls(*raw, run.request.databaseID)) return false;
  AllotRecords(*raw, ready);
  run.context = OpenLoadContext(run.request, std::move(raw), run.reporter.loadNumber);
  if (!run.context) return false;
  run.context->work.progress.loadedCount = loadedCount;
  return run.context->raw || FailWithMark(kErrMaintCheck, kMarkNoLoadRequest);
}

}  // namespace

[[nodiscard]] uint32_t AwaitInput(ZKS_LoadDBRec& request) {
  int ready = 0;
  while (ready == 0) {
    // Cleared before each call, so the test after the loop sees only what the last call left.
    // Answers of 0, 0 and 250 give 250; an answer of -1 gives 0.
    Z_ClearError();
    ready = request.moreInput(request.moreInputContext, &request);
  }
  if (ready < 0 && Z_GetLastError() == 0) Fail(kErrInputEnded);
  return std::max(ready, 0);
}

// With 300 records still to process, 100 ready leave 200 for later cycles; 500 ready allot 300 and
// leave 0, which makes this cycle the last.
void AllotRecords(ZKS_RAWDesc& raw, uint32_t ready) {
  raw.recordsLeft = std::min(ready, raw.processCount);
  raw.processCount -= raw.recordsLeft;
}

[[nodiscard]] int32_t RunLoadCycles(LoadRun& run, const std::function<bool(LoadRun&)>& loadCycle) {
  uint32_t loadedCount = 0;
  const bool succeeded = Guarded(false, [&] {
    for (;;) {
      IndexWork& work = run.context->work;
      {
        // Takes the count on failure too, and before RenewContext destroys the work that holds it.
        const ScopeExit countLoaded([&] { loadedCount = work.progress.loadedCount; });
        if (!BeginCycle(run) || !loadCycle(run) || !ReturnIndexHandles(work)) return false;
      }
      if (!WantsAnotherCycle(run)) return true;
      if (!RenewContext(run, loadedCount)) return false;
    }
  });
  return FinishReport(run.reporter, loadedCount, succeeded);
}

// Call this before another record is stored, because the identifier is taken from currentRecord.
[[nodiscard]] bool NoteStoredRecord(LoadRun& run, uint32_t documentNumber) {
  const uint32_t recordID = run.context->work.currentRecord;
  run.NoteLoadedID(recordID);
  if (run.log) run.unloggedIDs.push_back(recordID);
  return !run.mirror || SetMirrorID(*run.mirror, documentNumber, recordID);
}

[[nodiscard]] bool CommitLogAndMap(LoadRun& run) {
  const auto logRecord = [&](uint32_t recordID) { return LogRecordID(run.log.get(), recordID); };
  return std::ranges::all_of(std::exchange(run.unloggedIDs, {}), logRecord) && CommitLogBlock(run.log.get()) &&
         FlushMirrorMap(run.mirror.get());
}

[[nodiscard]] bool CommitWaitingRecords(LoadRun& run) {
  const uint32_t waiting = run.context->work.progress.waitingCount;
  if (waiting == 0) return true;
  if (!Guarded(false, [&] { return CommitLoadBatch(*run.context); })) {
    run.reporter.failedCount += waiting;
    return false;
  }
  return CommitLogAndMap(run);
}

void AnnounceDataFile(ZKS_LoadContext& context) {
  if (std::exchange(context.raw->isNewFile, 0)) context.work.progress.Announce(context.raw->dataFileName);
}

}  // namespace qmv
