/*
 * Converts one record in steps that different threads can take, keeping in the unit both the
 * values and the error that counts. Raw input begins with TakeRawValues, while a copy gets its
 * columns in ConvertDocumentsAhead; one of these has to size `unit.columns` before CompleteRecord
 * walks them. Each walk goes through VisitSoundColumns, so a later step skips whatever lies at or
 * below a failed column.
 */
#include "load/parallel/record_unit.h"

namespace qmv {
namespace {

// Visits the columns from the last down to one that has failed. A visit that fails makes its error the unit's.
template <typename Visit>
void VisitSoundColumns(const ColumnTable& table, RecordUnit& unit, Visit visit) {
  // `end` is one more than the index visited. If index 2 of 5 fails, `firstSoundColumn` becomes 3
  // and the loop ends; the next walk visits only 4 and 3. A failure there replaces the kept error,
  // since a single pass from the last column would have met it earlier.
  for (size_t end = table.size(); end > unit.firstSoundColumn; --end) {
    if (table[end - 1].columnID == 0 || visit(table[end - 1], unit.columns[end - 1])) continue;
    unit.KeepError();
    unit.firstSoundColumn = end;
  }
}

template <typename Convert>
[[nodiscard]] bool ConvertRawValues(const UnitColumn& column, Convert convert) {
  for (const ZKS_RawColumnData* value = column.raw.get(); value; value = value->next) {
    if (!convert(RawTextOf(*value))) return false;
  }
  return true;
}

RecordAccess AccessOf(const RecordUnit& unit) {
  if (const ZKS_DATARecord* set = unit.source.values.get())
    return {set->securityCode, set->groupID, FieldText(set->password)};
  return {unit.head.securityCode, unit.head.groupCode, FieldText(unit.head.password)};
}

}  // namespace

void TakeRawValues(ZKS_RAWDesc& raw, const ColumnTable& table, RecordUnit& unit) {
  unit.columns = std::vector<UnitColumn>(table.size());
  VisitSoundColumns(table, unit, [&](const ZKS_ColumnEntry& entry, UnitColumn& column) {
    ZKS_RawColumnData* values = nullptr;
    const bool taken = ZKF_GetRawColumnData(&raw, entry.columnID, 1, 0, &values);
    // The column takes the list before the result is judged, so that values handed out by a
    // failing call are not lost.
    column.raw.reset(values);
    return taken;
  });
}

void ConvertDocumentsAhead(DocumentConverter& converter, const ColumnTable& table, RecordUnit& unit) {
  if (unit.source.values) unit.columns = std::vector<UnitColumn>(table.size());
  VisitSoundColumns(table, unit, [&](const ZKS_ColumnEntry& entry, UnitColumn& column) {
    if (IsKeyType(entry.type)) return true;
    if (unit.source.values) return ConvertCopiedDocument(converter, column.converted, *unit.source.values, entry);
    const bool converted = ConvertRawValues(column, [&](const RawText& text) {
      return ConvertDocumentValue(converter, column.converted, text, entry, false);
    });
    // Raw values are dropped as soon as they are converted, also after a failure; key columns
    // returned above and keep theirs for CompleteRecord.
    column.raw.reset();
    return converted;
  });
}

void PackValuesAhead(ZKS_ByteCodec& encoder, RecordUnit& unit) {
  for (UnitColumn& column : unit.columns) {
    // Key columns have nothing converted at this point and so add no blocks.
    for (ZKS_ColumnValue* value = column.converted.head.values; value; value = value->next) {
      PackValueAhead(encoder, *value, unit.packedValues.emplace_back());
    }
  }
}

[[nodiscard]] bool CompleteRecord(ZKS_LoadContext& context, RecordUnit& unit, RecordDraft& record) {
  BeginRecord(context, record, AccessOf(unit));
  VisitSoundColumns(context.work.store->data.columns, unit, [&](const ZKS_ColumnEntry& entry, UnitColumn& column) {
    if (!IsKeyType(entry.type)) {
      AdoptColumnValues(record, column.converted);
      return true;
    }
    if (unit.source.values) return ConvertCopiedKeys(context, record, *unit.source.values, entry);
    return ConvertRawValues(
        column, [&](const RawText& text) { return ConvertColumnValue(context, record, text, entry, false); });
  });
  // The error may have been kept on another thread, so it is made this thread's last error before
  // the record is rejected.
  if (unit.error) Z_RestoreError(unit.error.get());
  return !unit.error;
}

}  // namespace qmv
