// What an operation tells the host about its records: the report, and two files in the temporary folder.
//
//   LD<load number>.<database>.ERR   a heading, then a line for each rejected record: the error code, the record's
//                                    place in the input or its identifier, and the prompt
//   LD<load number>.<database>.RID   32-bit record identifiers
//
// A run makes its own files: where a name is taken, by another run or by anything else, it takes the first free one of
// LD<load number>.<database>-2.ERR, -3 and so on. The report holds the paths. A file stays open from its creation to
// the run's end, and its name is never opened again: what others may put there meanwhile is never written through.
#pragma once

#include <qmvkernel/loading.h>
#include <qmvkernel/raw_records.h>
#include <zunkit/error.h>

#include <span>

#include "kit/owned.h"

namespace qmv {

struct LoadReporter {
  ZKS_MaintDBReport* report = nullptr;  // Without one no file is written.
  uint32_t loadNumber = 0;
  uint32_t databaseID = 0;
  uint32_t failedCount = 0;
  // An error that rejects one record, but would reject the next too. The batch in hand may still be committed.
  S_ErrorState stopError = {};
  // Each once its first line or identifier is written. What is written is handed to the system at once.
  FilePtr errorFile = nullptr;
  FilePtr loadedIDFile = nullptr;

  [[nodiscard]] bool MustStop() const { return stopError.code != 0; }
};

// Unless the report has an error already. Null is harmless.
void KeepLastError(ZKS_MaintDBReport* report);

// An operation's `result`, after a result of -1 has left its cause in the report too: a run refused before its first
// record tells the host as much as one that stopped later.
[[nodiscard]] int32_t ReportingFailure(ZKS_MaintDBReport* report, int32_t result);

// These count a rejected record and write its line, from the last error. False when the operation must end at once: on
// a system error, or when the line cannot be written.

// A raw record. `listedFile` (may be null) is the name of its data file when that comes from a list; it is written
// before the file's first line, and then emptied. A record without a size gets no line.
[[nodiscard]] bool WriteLoadError(LoadReporter& reporter, const ZKS_RawRecordData& record, char* listedFile);
[[nodiscard]] bool WriteLoadError(LoadReporter& reporter, uint32_t recordID);

[[nodiscard]] inline char* ListedFileName(ZKS_RAWDesc& raw) { return raw.listName ? raw.dataFileName : nullptr; }

[[nodiscard]] bool WriteLoadedIDs(LoadReporter& reporter, std::span<const uint32_t> recordIDs);

// Fills the report. A run that has not `succeeded` left its cause as the last error, unless a stop error ended it,
// which then becomes that. Returns `loadedCount`; -1 when the run failed and no record was loaded or rejected.
[[nodiscard]] int32_t FinishReport(LoadReporter& reporter, uint32_t loadedCount, bool succeeded);

}  // namespace qmv
