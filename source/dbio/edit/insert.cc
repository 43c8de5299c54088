// The export that stores one record.

#include <qmvkernel/editing.h>

#include "edit/change_notes.h"
#include "edit/edit_values.h"
#include "foundation/host.h"
#include "load/load_cycle.h"
#include "load/record_conversion.h"
#include "load/update/index_update.h"
#include "maintenance/database.h"

namespace qmv {
namespace {

[[nodiscard]] int32_t StoreAndCommit(const ZKS_InsertDBRec& request, ZKS_LoadContext& context, ChangeNotes& notes) {
  context.work.memoryLimit = 0;
  GatheredValues values;
  if (!SetEditOptions(context, FieldText(request.separator), request.documentDirectory) ||
      !GatherColumnValues(context, request.columns, values))
    return -1;

  // The record refers to the nodes in `values`, which therefore has to last until the conversion
  // is done.
  const EditRecord record = {{request.securityCode, request.groupID, CleanPassword(FieldText(request.password))},
                             values.chain()};
  const RecordOutcome outcome = ConvertEditRecord(context, record, kNewRecord);
  // A record that turns out empty is no failure: the result is 0, and nothing is committed or
  // noted.
  if (outcome != RecordOutcome::kStored) return outcome == RecordOutcome::kEmpty ? 0 : -1;

  const RecordChange change = {.newID = context.work.currentRecord, .newSourceID = request.sourceID};
  // The note comes after the commit, so a batch that fails to commit leaves no note of a new
  // record.
  if (!CommitLoadBatch(context) || !WriteChangeNotes(notes, {&change, 1}) || !ReturnIndexHandles(context.work))
    return -1;
  return static_cast<int32_t>(change.newID);
}

[[nodiscard]] int32_t InsertRecord(const ZKS_InsertDBRec& request, uint32_t loadNumber) {
  ZKS_LoadDBRec load = {.databaseID = request.databaseID,
                        .controlPath = request.controlPath,
                        .moreInput = request.moreInput,
                        .moreInputContext = request.moreInputContext};
  // Waits for the host's input before a load context exists, so that the wait holds none open.
  if (Interrupted(kInterruptRecordWork) || (load.moreInput && AwaitInput(load) == 0)) return -1;
  const LoadContextPtr context = OpenLoadContext(load, nullptr, loadNumber);
  if (!context) return -1;
  // Without column controls or values there is nothing to store, which gives 0 and not an error.
  if (!context->raw || context->raw->controlCount == 0 || !request.columns) return 0;

  ChangeNotes notes;
  if (!OpenChangeNotes(notes, context->work.database, {LogBlockKind::kInsert, request.sourceID != 0})) return -1;
  if (notes.mirror) {
    context->raw->recordSizeLimit = kNoRecordSizeLimit;
    // A source ID that already has a mirror ID was stored before. Returning 0 keeps a repeated
    // insert from storing it twice.
    if (GetMirrorID(*notes.mirror, request.sourceID) != 0) return 0;
    // A mirror ID of 0 can mean no match or a failed lookup, and only the error state tells which.
    if (Z_ExistError()) return -1;
  }
  return StoreAndCommit(request, *context, notes);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_InsertDBRecord(ZKS_InsertDBRec* request, uint32_t loadNumber, int) {
  if (!Require(request && request->databaseID != 0, BadRequest::kInsert)) return -1;
  Z_ClearError();
  return Guarded(-1, [&] { return InsertRecord(*request, loadNumber); });
}
