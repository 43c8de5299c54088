/*
 * Counts rejected records, writes the error and identifier files, and fills the host's report at
 * the end. Both WriteLoadError functions count through CountRejection and then share
 * WriteErrorLine, which creates its file on first use. They work from the last error, so they must
 * be called before anything else replaces it. An error that should stop the run is kept in the
 * reporter until FinishReport makes it the last error again.
 */
#include "load/load_report.h"

#include <cinttypes>
#include <string>

#include "foundation/errors.h"
#include "kit/bytes.h"
#include "kit/files.h"
#include "kit/owned.h"

namespace qmv {
namespace {

constexpr size_t kTempFolderRoom = 80;
constexpr size_t kLineRoom = 512;
constexpr const char* kRawHeading = "ErrorNumber  RecordAddress  RecordSize     ErrorPrompt";
constexpr const char* kRecordHeading = "ErrorNumber  RecordID       ErrorPrompt";

// The first use of a run creates the file under the first free name, and enters its path in the report. Others may
// load under the same number at the same time, and may lay links in the folder, so no file there is reused.
[[nodiscard]] HZFILE OpenReportFile(const LoadReporter& reporter, FilePtr& file, char (&path)[128],
                                    const char* suffix) {
  if (file) return file.get();
  char folder[kTempFolderRoom];
  if (Z_GetTempFilePath(folder, sizeof folder) < 0) return nullptr;
  // The sample text has both numbers at their longest, ten digits each, so the name fits behind a
  // folder that fills its buffer.
  char stem[kTempFolderRoom + sizeof "LD4294967295.4294967295"];
  // The database is the one of the first use. A later cycle on another database goes on in the
  // same file.
  std::snprintf(stem, sizeof stem, "%sLD%" PRIu32 ".%" PRIu32, folder, reporter.loadNumber, reporter.databaseID);
  file.reset(Z_CreateFreshFile(path, sizeof path, stem, suffix));
  return file.get();
}

// The host may read the file while the run goes on, and a write that fails shows at once.
[[nodiscard]] bool HandOver(HZFILE file) { return Z_FlushFile(file, kFlushToSystem); }

// `place` is the line's middle columns.
[[nodiscard]] bool WriteErrorLine(LoadReporter& reporter, const char* heading, const char* place, char* listedFile) {
  // The line is composed before the file is touched, because it is made from the last error. Line
  // breaks and tabs in the prompt become spaces, which keeps one record to one line.
  char line[kLineRoom];
  const int used = std::snprintf(line, sizeof line, "%-13" PRId32 "%s", Z_GetLastError(), place);
  const int length = used + Z_GetLastErrorPrompt(line + used, sizeof line - used);
  std::replace_if(
      line, line + length, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');

  HZFILE file = OpenReportFile(reporter, reporter.errorFile, reporter.report->errorFile, ".ERR");
  // Offset 0 means that nothing has been written yet, so the heading goes in just once.
  if (!file || (Z_GetFileOffset(file) == 0 && !Z_WriteFileLine(file, heading, -1))) return false;
  if (listedFile && *listedFile) {
    if (!WriteAll(file, "File: ") || !Z_WriteFileLine(file, listedFile, -1)) return false;
    *listedFile = '\0';
  }
  return Z_WriteFileLine(file, line, length) && HandOver(file);
}

// The record is counted even when the result is false. A file or serial error is only saved: its
// line is still written, and MustStop ends the run afterwards.
[[nodiscard]] bool CountRejection(LoadReporter& reporter) {
  ++reporter.failedCount;
  const int32_t code = Z_GetLastError();
  if (Z_ExistError() || code == kErrOutOfMemory) return false;
  if (code == kErrFileCall || code == kErrSerialOverflow) Z_SaveError(&reporter.stopError);
  return true;
}

}  // namespace

void KeepLastError(ZKS_MaintDBReport* report) {
  // The first cause stays, so FinishReport and ReportingFailure can both call this for one run.
  if (!report || report->errorCode != 0) return;
  report->errorCode = Z_GetLastError();
  Z_GetLastErrorPrompt(report->errorPrompt, sizeof report->errorPrompt);
}

[[nodiscard]] int32_t ReportingFailure(ZKS_MaintDBReport* report, int32_t result) {
  if (result < 0) KeepLastError(report);
  return result;
}

[[nodiscard]] bool WriteLoadError(LoadReporter& reporter, const ZKS_RawRecordData& record, char* listedFile) {
  if (!CountRejection(reporter)) return false;
  if (!reporter.report || record.sourceLength == 0) return true;
  char place[64];
  std::snprintf(place, sizeof place, "%-15" PRIu64 "%-15" PRIu32, record.sourceOffset, record.sourceLength);
  return WriteErrorLine(reporter, kRawHeading, place, listedFile);
}

[[nodiscard]] bool WriteLoadError(LoadReporter& reporter, uint32_t recordID) {
  if (!CountRejection(reporter)) return false;
  char place[32];
  std::snprintf(place, sizeof place, "%-15" PRIu32, recordID);
  return !reporter.report || WriteErrorLine(reporter, kRecordHeading, place, nullptr);
}

// The identifiers go out as they lie in memory, four bytes each: 1000 of them add 4000 bytes.
[[nodiscard]] bool WriteLoadedIDs(LoadReporter& reporter, std::span<const uint32_t> recordIDs) {
  if (!reporter.report || recordIDs.empty()) return true;
  HZFILE file = OpenReportFile(reporter, reporter.loadedIDFile, reporter.report->loadedIDFile, ".RID");
  return file && Z_WriteFile(file, recordIDs.data(), recordIDs.size_bytes()) && HandOver(file);
}

[[nodiscard]] int32_t FinishReport(LoadReporter& reporter, uint32_t loadedCount, bool succeeded) {
  // Restored first, so that KeepLastError enters the stop error in the report.
  if (reporter.MustStop()) Z_RestoreError(&reporter.stopError);
  const bool failed = !succeeded || reporter.MustStop();
  if (failed) KeepLastError(reporter.report);
  if (reporter.report) {
    reporter.report->loadedCount = loadedCount;
    reporter.report->failedCount = reporter.failedCount;
  }
  // A run that fails after loading 40 records returns 40, and only the report's error code tells
  // of the failure. With nothing loaded and one record rejected it returns 0.
  return failed && loadedCount == 0 && reporter.failedCount == 0 ? -1 : static_cast<int32_t>(loadedCount);
}

}  // namespace qmv
