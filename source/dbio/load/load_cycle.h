// One cycle of a load: the records that the host has allotted, read under one context. Between cycles the database is
// not locked.
#pragma once

#include <functional>

#include "load/context/load_context.h"
#include "load/load_report.h"
#include "storage/change_log.h"
#include "storage/ids/mirror_map.h"

namespace qmv {

constexpr uint32_t kMarkNoLoadRequest = 3101;

// A load from its first cycle to its last.
struct LoadRun {
  ZKS_LoadDBRec& request;
  LoadReporter reporter;
  std::vector<uint32_t> loadedIDs = {};    // Not yet written.
  std::vector<uint32_t> unloggedIDs = {};  // A long log block commits itself, so these wait for the records' commit.

  // Of the cycle. The log and the map close before the context gives up the token.
  LoadContextPtr context = nullptr;
  ChangeLogPtr log = nullptr;
  MirrorMapPtr mirror = nullptr;

  [[nodiscard]] bool HasTooManyErrors() const { return reporter.failedCount >= context->raw->errorLimit; }
  void NoteLoadedID(uint32_t recordID) {
    if (request.listsLoadedIDs) loadedIDs.push_back(recordID);
  }
  [[nodiscard]] bool FlushLoadedIDs() { return WriteLoadedIDs(reporter, std::exchange(loadedIDs, {})); }
};

// How many records the request's more-input callback has ready; 0, and an error, when none will come.
[[nodiscard]] uint32_t AwaitInput(ZKS_LoadDBRec& request);
// Lets the next cycle read so many, as far as the load's options allow.
void AllotRecords(ZKS_RAWDesc& raw, uint32_t ready);

// Runs `loadCycle` on the run's context, and again on a new one for each further allotment; opens the log or the map
// for it. Fills the report, and returns as FinishReport does.
[[nodiscard]] int32_t RunLoadCycles(LoadRun& run, const std::function<bool(LoadRun&)>& loadCycle);

// Enters the record just stored in the loaded-ID list, the change log and the mirror map.
[[nodiscard]] bool NoteStoredRecord(LoadRun& run, uint32_t documentNumber);
// Once the records so entered are committed.
[[nodiscard]] bool CommitLogAndMap(LoadRun& run);
// Commits the batch on this thread, and then the log and the map. A failure counts its records as failed.
[[nodiscard]] bool CommitWaitingRecords(LoadRun& run);
// Tells the host of a data file that has been opened since the last call.
void AnnounceDataFile(ZKS_LoadContext& context);

// Loads and commits until the raw descriptor's allotment is used up, the input ends or the rejections call a stop.
// False when the run must end with the last error.
[[nodiscard]] bool LoadRecordsSerial(LoadRun& run);

}  // namespace qmv
