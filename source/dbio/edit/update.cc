// The export that gives a set of records the same values.

#include <qmvkernel/editing.h>

#include "edit/edit_values.h"
#include "edit/record_upkeep.h"
#include "edit/rewrite.h"
#include "foundation/errors.h"
#include "load/load_report.h"
#include "maintenance/database.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

// Fewer records are done too soon to tell the host how it goes.
constexpr uint32_t kFewestForProgress = 33;
// As a record's new identifier at its source.
constexpr uint32_t kDeletedAtSource = UINT32_MAX;

// A column whose value the host builds cannot be emptied. `unique` gets the first value of an index-at-load column.
[[nodiscard]] bool CheckValues(ZKS_RAWDesc& raw, const ZKS_DBColumn* chain, const ZKS_DBColumn*& unique) {
  for (const ZKS_DBColumn* value = chain; value; value = value->next) {
    const ZKS_RawColumnCtrl* control = FindControlById(raw, value->columnId);
    // A column without a control in the description is passed over, so neither check below applies
    // to it.
    if (!control) continue;
    if (!HasValue(*value) && control->column.valueHook)
      return Fail(kErrNoBuiltValue, std::string(FieldText(control->column.columnName)));
    // Only the first such column with a text is kept. TryValues later names its value if several
    // live records would get it.
    if (!unique && control->column.indexAtLoad && !ValueText(*value).empty()) unique = value;
  }
  return true;
}

[[nodiscard]] bool OpenNotes(RewriteRun& run, const ZKS_UpdateDBRec& request) {
  std::vector<LoggedColumn> columns;
  for (const ZKS_DBColumn* value = request.columns; value; value = value->next)
    columns.push_back({value->columnId, ValueText(*value)});
  // A pointer without a count, or a count without a pointer, names no sources.
  const bool namesSources = request.pairedIDs && request.pairedCount > 0;
  if (!OpenChangeNotes(run.notes, run.context->work.database,
                       {LogBlockKind::kUpdate, namesSources, columns, FieldText(request.separator)}))
    return false;
  // The limit is lifted here because the notes are opened before the trial and the rewrite convert
  // anything with this context.
  if (run.notes.mirror) run.context->raw->recordSizeLimit = kNoRecordSizeLimit;
  return true;
}

// Without columns no record has a value left.
[[nodiscard]] bool DeleteInstead(RewriteRun& run, const RecordSelection& selection) {
  // The deletion comes before its notes, so a failure here leaves the counts untouched and notes
  // nothing.
  if (!DeleteAndUnindex(run.context->work.store, selection.ids)) return false;
  run.doneCount = selection.count;
  run.hasDeleted = true;
  // The records are gone by now. A failure to note that is therefore marked as one after the
  // commit, and false is returned with doneCount and hasDeleted already set.
  run.hasFailedAfterCommit = !NoteSelectionGone(run.notes, selection);
  return !run.hasFailedAfterCommit;
}

// Writes the settled values back into the request: whatever is to be kept is replaced by its "not
// given" mark, which the returned access then carries to every rewrite order.
RecordAccess SettleAccess(ZKS_UpdateDBRec& request) {
  if (request.keepsSecurityCode) request.securityCode = kAttributeNotGiven;
  if (request.keepsGroup) request.groupID = kAttributeNotGiven;
  SetFieldText(request.password, request.keepsPassword ? kNoPasswordGiven : CleanPassword(FieldText(request.password)));
  return {request.securityCode, request.groupID, FieldText(request.password)};
}

// What would fail every record fails the call, before any key is touched.
[[nodiscard]] bool TryValues(ZKS_LoadContext& context, const EditRecord& edit, const ZKS_DBColumn* unique,
                             std::span<const uint32_t> liveIDs) {
  // The trial converts the values once under kTrialRecord, and any outcome but kEmpty ends the
  // call. Without columns there is nothing to convert.
  if (edit.columns && ConvertEditRecord(context, edit, kTrialRecord) != RecordOutcome::kEmpty) return false;
  // One live record may take the value of an index-at-load column, but two would share it. With
  // the value "A" and three live records, the call fails with kErrDuplicateKey and "A" as its
  // text.
  if (!unique || liveIDs.size() < 2) return true;
  Z_SetLastErrorEx(kErrDuplicateKey, std::string(ValueText(*unique)).c_str(), context.work.database.charset);
  return false;
}

// The set drops repeats and sorts: nodes of the columns 7, 3 and 7 give 3 and 7.
std::vector<uint32_t> ColumnIDsOf(const GatheredValues& values) {
  std::set<uint32_t> ids;
  for (const ZKS_DBColumn& node : values.nodes) ids.insert(node.columnId);
  return {ids.begin(), ids.end()};
}

// A record that the mirror's source has deleted goes; when nothing is to change, the others stay as they are.
RewriteOrder::Action ActionFor(const RecordChange& change, bool keepsAll) {
  using enum RewriteOrder::Action;
  if (change.newSourceID == kDeletedAtSource) return kDelete;
  return keepsAll ? kLeave : kRewrite;
}

// Does all that can fail for the request as a whole first, and starts the rewrite pass only when
// the trial has succeeded.
[[nodiscard]] bool UpdateSelection(RewriteRun& run, ZKS_UpdateDBRec& request, const RecordSelection& selection,
                                   const ZKS_DBColumn* unique) {
  ZKS_LoadContext& context = *run.context;
  if (!SetEditOptions(context, FieldText(request.separator), request.documentDirectory)) return false;
  const bool keepsAll = !request.columns && request.keepsSecurityCode && request.keepsGroup && request.keepsPassword;
  // With nothing to change the call succeeds without a pass. A mirror still needs one, since its
  // selection may hold records marked as deleted at their source.
  if (keepsAll && !run.notes.mirror) return true;
  if (!request.columns) run.notes.log.reset();

  GatheredValues values;
  std::vector<uint32_t> liveIDs;
  // Without columns `values` stays empty, so the rewrite below is given no column identifiers.
  if (request.columns && !GatherColumnValues(context, request.columns, values)) return false;
  if (!ListLiveRecords(*context.work.store, selection.ids, liveIDs)) return false;
  // Must be set before TryValues, which already converts with this context.
  context.excludedRecords = selection.ids;
  const RecordAccess access = SettleAccess(request);
  if (!TryValues(context, {access, values.chain()}, unique, liveIDs)) return false;

  return RewriteRecords(run, {liveIDs, ColumnIDsOf(values)}, [&](const RewriteProc& rewrite) {
    // The pass keeps the state in which a refused order left it.
    (void)ForEachSelected(selection, [&](const RecordChange& change) {
      return rewrite({change, ActionFor(change, keepsAll), access, values.chain()});
    });
  });
}

[[nodiscard]] bool UpdateRecords(RewriteRun& run, ZKS_UpdateDBRec& request) {
  const ZKS_LoadDBRec load = {
      .databaseID = request.databaseID, .controlPath = request.controlPath, .progress = request.progress};
  run.context = OpenLoadContext(load, nullptr, run.reporter.loadNumber);
  if (!run.context) return false;
  ZKS_LoadContext& context = *run.context;
  // Without a raw description there is nothing to update, and that counts as success.
  if (!context.raw) return true;

  const ZKS_DBColumn* unique = nullptr;
  if (!CheckValues(*context.raw, request.columns, unique) || !OpenNotes(run, request)) return false;
  // Tested only now, so errors in the values or in opening the notes are reported ahead of missing
  // identifiers.
  if (!Require(request.ids, BadRequest::kUpdate)) return false;
  RecordSelection selection;
  // A null pointer gives an empty span, whatever the count says.
  const std::span<const uint32_t> pairedIDs(request.pairedIDs, request.pairedIDs ? request.pairedCount : 0);
  if (!SelectRecords(selection, run.notes, *context.work.store, request.ids, request.idCount, pairedIDs)) return false;
  if (selection.count == 0) return true;
  // A selection of 32 records stays silent and one of 33 reports its progress, unless there is a
  // mirror, which silences it at any size.
  if (run.notes.mirror || selection.count < kFewestForProgress) context.work.progress.callback = nullptr;
  // What decides is a description without any column controls, not a request without columns: the
  // latter may still change the access attributes.
  return context.raw->controlCount == 0 ? DeleteInstead(run, selection)
                                        : UpdateSelection(run, request, selection, unique);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_UpdateDBRecords(ZKS_UpdateDBRec* request, ZKS_MaintDBReport* report, uint32_t loadNumber,
                                          int) {
  // Cleared before the request is checked, so a refused call leaves no old figures in the report.
  if (report) *report = {};
  if (!Require(request && request->databaseID != 0, BadRequest::kUpdate)) return ReportingFailure(report, -1);
  Z_ClearError();
  RewriteRun run = {
      {report, loadNumber, request->databaseID}, {request->newIDCapacity, request->newIDs}, request->progress};
  // A failed update aborts the run, but FinishRewrite is called either way, and its result is what
  // the host gets.
  if (!Guarded(false, [&] { return UpdateRecords(run, *request); })) run.Abort();
  return ReportingFailure(report, FinishRewrite(run));
}
