// The export that loads records.

#include "foundation/errors.h"
#include "load/load_cycle.h"
#include "load/load_report.h"
#include "load/parallel/load_stream.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkListForLexicon = 3102;

// The skip takes an int, so a larger count is split in two. A start at record 3000000001 skips
// 2147483647 records and then 852516353; a start at record 1 skips none.
[[nodiscard]] bool SkipToStartRecord(ZKS_RAWDesc& raw) {
  const uint32_t count = raw.startRecord - 1, first = std::min<uint32_t>(count, INT32_MAX);
  return ZKF_SkipRawRecordData(&raw, static_cast<int>(first)) &&
         (count == first || ZKF_SkipRawRecordData(&raw, static_cast<int>(count - first)));
}

[[nodiscard]] int32_t LoadLexicon(const ZKS_LoadDBRec& request, ZKS_MaintDBReport* report) {
  if (request.isList) {
    FailWithMark(kErrMaintCheck, kMarkListForLexicon);
    return -1;
  }
  const int32_t count = ZKF_AppendLexicon(request.databaseID, request.dataPath, request.inputCharset, request.progress);
  // A failure or an empty result leaves the count at the zero that the export put there.
  if (report && count > 0) report->loadedCount = count;
  return count;
}

[[nodiscard]] int32_t LoadRecords(ZKS_LoadDBRec& request, ZKS_MaintDBReport* report, uint32_t loadNumber) {
  // Waits before the context is opened, so the database is not held while the host prepares the
  // first input.
  const uint32_t ready = request.moreInput ? AwaitInput(request) : 0;
  if (request.moreInput && ready == 0) return -1;
  LoadRun run = {.request = request,
                 .reporter = {report, loadNumber},
                 .context = OpenLoadContext(request, nullptr, loadNumber, true)};
  if (!run.context) return -1;
  // A context without a raw descriptor stands for a lexicon here. RenewContext treats the same
  // thing as an error, so only the first cycle can take this way.
  if (!run.context->raw) return LoadLexicon(request, report);
  if (ControlsOf(*run.context->raw).empty()) return 0;
  // Done once, ahead of the allotment, so skipped records do not use up any of it.
  if (!SkipToStartRecord(*run.context->raw)) return -1;
  if (request.moreInput) AllotRecords(*run.context->raw, ready);
  return RunLoadCycles(run, CanRunLoadStream(request.threadFlow) ? RunLoadStream : LoadRecordsSerial);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_LoadDBRecords(ZKS_LoadDBRec* request, ZKS_MaintDBReport* report, uint32_t loadNumber, int) {
  // KeepLastError keeps the first error it finds, so an error code from an earlier call has to go
  // first.
  if (report) *report = {};
  if (!request || request->databaseID == 0 || !request->dataPath) {
    FailWithMark(kErrMaintCheck, kMarkNoLoadRequest);
    return ReportingFailure(report, -1);
  }
  Z_ClearError();
  return ReportingFailure(report, Guarded(-1, [&] { return LoadRecords(*request, report, loadNumber); }));
}
