// One cycle of a load: the records that the host has allotted, read under one context. Between cycles the database is
// not locked.
#pragma once

#include "load/context/load_context.h"
#include "load/load_report.h"
#include "storage/change_log.h"
#include "storage/ids/mirror_map.h"

namespace qmv {

// A load from its first cycle to its last.
struct LoadRun {
  ZKS_LoadDBRec& request;
  LoadReporter reporter;
  std::vector<uint32_t> loadedIDs = {};  // Not yet written.

  // Of the cycle. The log and the map close before the context gives up the token.
  LoadContextPtr context = nullptr;
  ChangeLogPtr log = nullptr;
  MirrorMapPtr mirror = nullptr;

  bool HasTooManyErrors() const { return reporter.failedCount >= context->raw->errorLimit; }
};

// Loads and commits until the raw descriptor's allotment is used up, the input ends or the rejections call a stop.
// False when the run must end with the last error.
bool LoadRecordsSerial(LoadRun& run);

}  // namespace qmv
