// The export that changes records from a file: its raw records are read in batches, and each batch is one pass of
// rewriting.

#include <qmvkernel/editing.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "edit/record_upkeep.h"
#include "edit/rewrite.h"
#include "load/load_report.h"
#include "maintenance/database.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

struct ModifyEntry {
  ZKS_RawRecordData head;
  DBColumnPtr values;
};

// By document number. Of two raw records with one number, the later counts.
using ModifyBatch = std::map<uint32_t, ModifyEntry>;

// Reads one record ahead. Its values must not stay in the descriptor while a batch is applied: a new version that lacks
// a column would take them for its own.
struct ModifyInput {
  ZKS_RAWDesc& raw;
  ModifyEntry next = {};

  [[nodiscard]] bool ReadRecord() { return ZKF_ReadRawRecordData(&raw, &next.head); }
  [[nodiscard]] bool TakeValues() {
    ZKS_DBColumn* chain = nullptr;
    const bool taken = ZKF_GetRawDBColumnData(&raw, 0, &chain);
    // The chain gets its owner before the result is looked at, so what a failed call may have left
    // in it is freed as well.
    next.values.reset(chain);
    return taken;
  }
  // The descriptor can be at its end while the last record's values still wait in `next`, so both
  // conditions are needed, or that record would be lost.
  [[nodiscard]] bool HasEnded() const { return raw.atEnd && !next.values; }
};

// The batch stays empty at the end of the input.
[[nodiscard]] bool ReadModifyBatch(ModifyInput& input, ModifyBatch& batch) {
  while (!input.HasEnded() && batch.size() < kRecordsPerBatch) {
    // Stores the record read ahead, then reads the next one; a record without values is skipped. A
    // repeated number replaces its entry and does not enlarge the batch: 5, 7, 5 make a batch of
    // two. Once the batch is full, the record just read stays in `input` and opens the next batch.
    if (input.next.values) batch[input.next.head.documentNumber] = std::move(input.next);
    if (!input.ReadRecord() || !input.TakeValues()) return false;
  }
  return true;
}

[[nodiscard]] bool Carries(const ZKS_DBColumn* values, uint32_t columnID) {
  for (; values; values = values->next) {
    if (values->columnId == columnID) return true;
  }
  return false;
}

RecordAccess AccessOf(const ZKS_ModifyDBRec& request, const ZKS_RawRecordData& head) {
  // Keeping beats both values, and a record's own value beats the request's: own 3 with fallback 7
  // gives 3, own 0 gives 7.
  const auto choose = [](bool keeps, uint32_t own, uint32_t fallback) {
    return keeps ? kAttributeNotGiven : own != 0 ? own : fallback;
  };
  const std::string_view password = head.password[0] ? FieldText(head.password) : FieldText(request.password);
  return {choose(request.keepsSecurityCode, head.securityCode, request.securityCode),
          choose(request.keepsGroup, head.groupCode, request.groupID),
          request.keepsPassword ? kNoPasswordGiven : password.substr(0, kRecordPasswordLength)};
}

std::vector<uint32_t> RecordIDsOf(const ModifyBatch& batch) {
  std::vector<uint32_t> recordIDs;
  for (const auto& [number, entry] : batch) {
    // In a range set 0 marks a range and cannot be a member. The map yields its numbers in
    // ascending order, so each is appended behind the ones before it.
    if (number != 0) AppendToRangeSet(recordIDs, number);
  }
  return recordIDs;
}

// The change notes take the columns in the order of the controls, while the rewrite gets this
// ascending copy.
std::vector<uint32_t> SortedColumnIDs(std::span<const LoggedColumn> columns) {
  std::vector<uint32_t> columnIDs;
  for (const LoggedColumn& column : columns) columnIDs.push_back(column.columnID);
  std::ranges::sort(columnIDs);
  return columnIDs;
}

// The unique columns that a record does not carry keep their stored values.
std::vector<KeptValues> KeptUniqueValues(IndexWork& work, std::span<const uint32_t> columnIDs,
                                         const ModifyBatch& batch) {
  std::vector<uint32_t> uniqueIDs;
  std::ranges::copy_if(columnIDs, std::back_inserter(uniqueIDs),
                       [&](uint32_t columnID) { return IsUniqueColumn(work, columnID); });
  std::vector<KeptValues> kept;
  for (const auto& [number, entry] : batch) {
    KeptValues& record = kept.emplace_back(KeptValues{number});
    for (const uint32_t columnID : uniqueIDs) {
      if (!Carries(entry.values.get(), columnID)) AppendToRangeSet(record.columnIDs, columnID);
    }
    // Only records that lack some unique column stay listed. With unique columns 2 and 5, a record
    // that carries just 2 is listed with 5, and one that carries both is taken off again.
    if (record.columnIDs.empty()) kept.pop_back();
  }
  return kept;
}

[[nodiscard]] bool ApplyBatch(RewriteRun& run, const ZKS_ModifyDBRec& request, std::span<const LoggedColumn> columns,
                              const ModifyBatch& batch) {
  ZKS_LoadContext& context = *run.context;
  const std::vector<uint32_t> recordIDs = RecordIDsOf(batch), columnIDs = SortedColumnIDs(columns);
  const std::vector<KeptValues> kept = KeptUniqueValues(context.work, columnIDs, batch);
  std::vector<uint32_t> liveIDs;

  // Lets go of the previous batch's notes before new ones are opened, as each batch has notes of
  // its own.
  run.notes = {};
  if (!OpenChangeNotes(run.notes, context.work.database, {.kind = LogBlockKind::kUpdate, .columns = columns}))
    return false;
  if (!ListLiveRecords(*context.work.store, recordIDs, liveIDs)) return false;
  context.excludedRecords = liveIDs;
  return RewriteRecords(run, {liveIDs, columnIDs, true, kept}, [&](const RewriteProc& rewrite) {
    // Goes through the whole batch, including numbers that are not in `liveIDs`. A false from
    // `rewrite` ends the loop, and the outcome is what RewriteRecords returns.
    for (const auto& [number, entry] : batch) {
      if (!rewrite({.change = {number}, .access = AccessOf(request, entry.head), .columns = entry.values.get()})) break;
    }
  });
}

// In the order of the controls.
std::vector<LoggedColumn> FixChangedColumns(ZKS_RAWDesc& raw) {
  std::vector<LoggedColumn> columns;
  ZKF_FixRawColumnCtrl(&raw);
  for (const ZKS_RawColumnCtrl& control : ControlsOf(raw)) {
    // Controls that are not in use after the fixing name no changed column. If none is left, the
    // run ends without a batch.
    if (control.inUse) columns.push_back({control.column.columnId});
  }
  return columns;
}

// Input that cannot be read ends the run and costs the batch under way; the batches before it stay, and count.
[[nodiscard]] bool ModifyRecords(RewriteRun& run, const ZKS_ModifyDBRec& request) {
  const ZKS_LoadDBRec load = {.databaseID = request.databaseID,
                              .dataPath = request.dataPath,
                              .controlPath = request.controlPath,
                              .formatName = request.formatName,
                              .inputCharset = request.inputCharset,
                              .progress = request.progress};
  run.context = OpenLoadContext(load, nullptr, run.reporter.loadNumber);
  if (!run.context) return false;
  // Without column controls there is nothing to change, and the run counts as a success.
  if (!run.context->raw || run.context->raw->controlCount == 0) return true;

  ModifyInput input = {*run.context->raw};
  // Has to be set before the first record is read, so that it holds for the whole input.
  input.raw.keepEmpty = 1;
  if (!input.ReadRecord()) return false;
  // The columns are settled once, between the first record's head and its values, and the same
  // list serves every batch.
  const std::vector<LoggedColumn> columns = FixChangedColumns(input.raw);
  if (!input.TakeValues()) return false;
  // Once the run has deleted records and no live one is left, the rest of the input is not read.
  // Without the test of `hasDeleted`, a database that had no live record to begin with would never
  // get as far as a batch.
  while (!columns.empty() && !(run.hasDeleted && run.context->work.store->index.liveCount == 0)) {
    ModifyBatch batch;
    if (!ReadModifyBatch(input, batch)) return false;
    if (batch.empty()) break;
    if (!ApplyBatch(run, request, columns, batch)) return false;
  }
  return true;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_ModifyDBRecords(ZKS_ModifyDBRec* request, ZKS_MaintDBReport* report, uint32_t loadNumber,
                                          int) {
  // Cleared before the request is checked, so a refused request does not leave old figures in the
  // report.
  if (report) *report = {};
  if (!Require(request && request->databaseID != 0 && request->dataPath, BadRequest::kModify))
    return ReportingFailure(report, -1);
  Z_ClearError();
  RewriteRun run = {
      {report, loadNumber, request->databaseID}, {request->newIDCapacity, request->newIDs}, request->progress};
  // An aborted run still goes through FinishRewrite, which gives the result for both outcomes.
  if (!Guarded(false, [&] { return ModifyRecords(run, *request); })) run.Abort();
  return ReportingFailure(report, FinishRewrite(run));
}
