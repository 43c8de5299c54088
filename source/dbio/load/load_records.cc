// The export that loads records, and the cycles of a load.

#include "foundation/errors.h"
#include "load/load_cycle.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkNoLoadRequest = 3101;
constexpr uint32_t kMarkListForLexicon = 3102;

// How many records the host has ready; 0, and an error, when none will come.
uint32_t AwaitInput(ZKS_LoadDBRec& request) {
  int ready = 0;
  while (ready == 0) {
    Z_ClearError();
    ready = request.moreInput(request.moreInputContext, &request);
  }
  if (ready < 0 && Z_GetLastError() == 0) Fail(kErrInputEnded);
  return std::max(ready, 0);
}

void Allot(ZKS_RAWDesc& raw, uint32_t ready) {
  raw.recordsLeft = std::min(ready, raw.processCount);
  raw.processCount -= raw.recordsLeft;
}

bool SkipToStartRecord(ZKS_RAWDesc& raw) {
  const uint32_t count = raw.startRecord - 1, first = std::min<uint32_t>(count, INT32_MAX);
  return ZKF_SkipRawRecordData(&raw, static_cast<int>(first)) &&
         (count == first || ZKF_SkipRawRecordData(&raw, static_cast<int>(count - first)));
}

// A database with a change log keeps no mirror map.
bool BeginCycle(LoadRun& run) {
  IndexWork& work = run.context->work;
  ZKS_RAWDesc& raw = *run.context->raw;
  run.reporter.databaseID = work.database.dbId;
  if (raw.inputKind == kInputTransport) work.memoryLimit = 0;
  if (work.database.changeLog) return (run.log = BeginLogBlock(work.database, LogBlockKind::kInsert)) != nullptr;
  if (!run.request.isMirror) return true;
  raw.recordSizeLimit = INT32_MAX;  // What the source could store, its mirror must.
  return (run.mirror = OpenMirrorMap(work.store->directory, work.database.dbId, true)) != nullptr;
}

bool WantsAnotherCycle(const LoadRun& run) {
  const ZKS_RAWDesc& raw = *run.context->raw;
  return run.request.moreInput && !run.reporter.MustStop() && !run.HasTooManyErrors() && raw.recordsLeft == 0 &&
         raw.processCount > 0;
}

// The host prepares its input while the database is unlocked, and may name another database meanwhile.
bool RenewContext(LoadRun& run, uint32_t loadedCount) {
  RawDescPtr raw = std::move(run.context->raw);
  run.log.reset();
  run.mirror.reset();
  run.context.reset();
  const uint32_t ready = AwaitInput(run.request);
  if (ready == 0 || !ResolveColumnControls(*raw, run.request.databaseID)) return false;
  Allot(*raw, ready);
  run.context = OpenLoadContext(run.request, std::move(raw), run.reporter.loadNumber);
  if (!run.context) return false;
  run.context->work.progress.loadedCount = loadedCount;
  return run.context->raw || FailWithMark(kErrMaintCheck, kMarkNoLoadRequest);
}

int32_t RunCycles(LoadRun& run) {
  uint32_t loadedCount = 0;
  const bool succeeded = Guarded(false, [&] {
    for (;;) {
      IndexWork& work = run.context->work;
      {
        const ScopeExit countLoaded([&] { loadedCount = work.progress.loadedCount; });
        if (!BeginCycle(run) || !LoadRecordsSerial(run) || !ReturnIndexHandles(work)) return false;
      }
      if (!WantsAnotherCycle(run)) return true;
      if (!RenewContext(run, loadedCount)) return false;
    }
  });
  return FinishReport(run.reporter, loadedCount, succeeded);
}

int32_t LoadLexicon(const ZKS_LoadDBRec& request, ZKS_MaintDBReport* report) {
  if (request.isList) {
    FailWithMark(kErrMaintCheck, kMarkListForLexicon);
    return -1;
  }
  const int32_t count = ZKF_AppendLexicon(request.databaseID, request.dataPath, request.inputCharset, request.progress);
  if (report && count > 0) report->loadedCount = count;
  return count;
}

int32_t LoadRecords(ZKS_LoadDBRec& request, ZKS_MaintDBReport* report, uint32_t loadNumber) {
  const uint32_t ready = request.moreInput ? AwaitInput(request) : 0;
  if (request.moreInput && ready == 0) return -1;
  LoadRun run = {
      .request = request, .reporter = {report, loadNumber}, .context = OpenLoadContext(request, nullptr, loadNumber)};
  if (!run.context) return -1;
  if (!run.context->raw) return LoadLexicon(request, report);
  if (!SkipToStartRecord(*run.context->raw)) return -1;
  if (request.moreInput) Allot(*run.context->raw, ready);
  return RunCycles(run);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

int32_t ZKF_LoadDBRecords(ZKS_LoadDBRec* request, ZKS_MaintDBReport* report, uint32_t loadNumber, int) {
  if (report) *report = {};
  if (!request || request->databaseID == 0 || !request->dataPath) {
    FailWithMark(kErrMaintCheck, kMarkNoLoadRequest);
    return -1;
  }
  Z_ClearError();
  return Guarded(-1, [&] { return LoadRecords(*request, report, loadNumber); });
}
