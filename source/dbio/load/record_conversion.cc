/*
 * Turns a raw record, a copied record or an edit into a draft, stores the draft and queues its
 * values for the indexes. The three kinds share one course: reset the context, poll the host,
 * convert the columns, then store. They differ in where a column's value comes from, with the raw
 * descriptor as the fallback for key columns. A column that cannot be converted rejects the record
 * before the store is touched, whereas a failure while queueing is fatal because the record is
 * already stored.
 */
#include "load/record_conversion.h"

#include <ranges>

#include "foundation/settings.h"
#include "load/values/key_converter.h"
#include "raw/column_controls.h"
#include "storage/record/record_changes.h"
#include "storage/record/record_set.h"

namespace qmv {
namespace {

[[nodiscard]] bool HostInterrupts(ZKS_LoadContext& context) {
  int unread = 0;
  // The answer is also kept in the context, since kFatal alone does not tell an interruption from
  // a failure. Only an edit passes a place for the second argument.
  return context.wasInterrupted = ZKF_CheckInterrupt(kInterruptRecordWork, context.isEdit ? &unread : nullptr, nullptr);
}

// Converts the record's columns with `convert(column)`, then calls `store()`. Since each value goes to the front, the
// finished record has the order of the column table.
template <typename Convert, typename Store>
RecordOutcome ConvertRecord(ZKS_LoadContext& context, RecordDraft& record, const RecordAccess& access, Convert convert,
                            Store store) {
  BeginRecord(context, record, access);
  if (HostInterrupts(context)) return RecordOutcome::kFatal;
  for (const ZKS_ColumnEntry& column : std::views::reverse(context.work.store->data.columns)) {
    // Table entries with the ID 0 are passed over. The first column that fails ends the record,
    // and `store` is not called.
    if (column.columnID != 0 && !convert(column)) return RecordOutcome::kRejected;
  }
  return store();
}

// The column's values in the raw descriptor, or else its built value.
[[nodiscard]] bool ConvertRawColumn(ZKS_LoadContext& context, RecordDraft& record, const ZKS_ColumnEntry& column) {
  ZKS_RawColumnData* values = nullptr;
  if (!ZKF_GetRawColumnData(context.raw.get(), column.columnID, 1, 0, &values)) return false;
  // Holds the head of the chain, because the loop moves `values` along. Without any values the
  // loop does not run and the column counts as converted.
  const RawValuePtr owner(values);
  for (; values; values = values->next) {
    if (!ConvertColumnValue(context, record, RawTextOf(*values), column, false)) return false;
  }
  return true;
}

ZKS_DATAColumn* FindEntry(ZKS_DATARecord* set, uint32_t columnID) {
  return set ? const_cast<ZKS_DATAColumn*>(FindSetEntry(*set, columnID)) : nullptr;
}

// Hosts' texts may come with CR LF. Anything else than a text keeps all its bytes.
std::string_view StripCarriageReturns(const ZKS_DBColumn& value, ColumnType type, std::string& stripped) {
  const std::string_view bytes = value.data ? std::string_view(value.data, value.length) : "";
  if (type == ColumnType::kDate || type == ColumnType::kNumber || !IsTextKindFormat(FieldText(value.formatName)))
    return bytes;
  // Without a carriage return the view stays on the host's own bytes, and nothing is copied.
  if (bytes.find('\r') == bytes.npos) return bytes;
  // Drops all carriage returns, not just those before a line feed: "a\r\nb\rc" becomes "a\nbc".
  // The returned view then lies in `stripped`, which the caller has to keep alive.
  std::ranges::remove_copy(bytes, std::back_inserter(stripped), '\r');
  return stripped;
}

[[nodiscard]] bool ConvertEditValue(ZKS_LoadContext& context, RecordDraft& record, const ZKS_DBColumn& value,
                                    const ZKS_ColumnEntry& column, bool keepEmpty) {
  const ZKS_RawColumnCtrl* control = FindControlById(*context.raw, column.columnID);
  // A column without a control in the raw descriptor is skipped, which is no error.
  if (!control) return true;
  // Declared out here so that the text's view of it holds until the conversion is over.
  std::string stripped;
  const std::string formatName(FieldText(value.formatName)), storageName(FieldText(value.storageName));
  const RawText text = {StripCarriageReturns(value, column.type, stripped), control->column.valueCheck != 0,
                        value.built != 0, formatName.c_str(), storageName.c_str()};
  return ConvertColumnValue(context, record, text, column, keepEmpty);
}

// A BIT column takes all values that the edit has for it, any other the first.
[[nodiscard]] bool ConvertEditColumn(ZKS_LoadContext& context, RecordDraft& record, const EditRecord& edit,
                                     const ZKS_ColumnEntry& column, bool isNewRecord) {
  bool isNamed = false, isConverted = false;
  for (const ZKS_DBColumn* value = edit.columns; value; value = value->next) {
    if (value->columnId != column.columnID) continue;
    isNamed = true;
    // Without merging, an empty value ends the search but still counts as named. So `otherValues`
    // is not consulted, and the column of an updated record stays without a value.
    if (value->length == 0 && !edit.merges) break;
    if (!ConvertEditValue(context, record, *value, column, edit.merges)) return false;
    isConverted = true;
    if (column.type != ColumnType::kBit) break;
  }
  ZKS_DATAColumn* entry = isNamed ? nullptr : FindEntry(edit.otherValues, column.columnID);
  // What is left to do when nothing was converted: an entry from `otherValues` is used if there is
  // one, and a new record goes to ConvertHostColumn even without an entry, where a key column
  // takes its value from the raw descriptor. An update that has neither adds nothing to the draft.
  return isConverted || !(entry || isNewRecord) || ConvertHostColumn(context, record, entry, column, isNewRecord);
}

}  // namespace

void BeginRecord(ZKS_LoadContext& context, RecordDraft& record, const RecordAccess& access) {
  record.head.securityCode = access.securityCode;
  record.head.groupID = access.groupID;
  SetFieldText(record.head.password, access.password);
  record.head.uncompressed = context.work.database.invertMode == 0;
  context.recordCode.clear();
  // Left standing, it would make StoreRecord advance the serial for a record that did not use it.
  context.usedSerial = false;
}

[[nodiscard]] bool ConvertColumnValue(ZKS_LoadContext& context, RecordDraft& record, const RawText& text,
                                      const ZKS_ColumnEntry& column, bool keepEmpty) {
  return IsKeyType(column.type) ? ConvertKeyValue(context, record, text, column, keepEmpty)
                                : ConvertDocumentValue(context.documents, record, text, column, keepEmpty);
}

[[nodiscard]] bool ConvertHostColumn(ZKS_LoadContext& context, RecordDraft& record, ZKS_DATAColumn* entry,
                                     const ZKS_ColumnEntry& column, bool isNewRecord) {
  // A document column without an entry adds no value, while a key column without one turns to the
  // raw descriptor.
  if (!IsKeyType(column.type))
    return !entry || ConvertHostDocument(context.documents, record, *entry, column, isNewRecord);
  if (!entry) return ConvertRawColumn(context, record, column);
  const ZKS_RawColumnCtrl* control = FindControlById(*context.raw, column.columnID);
  return !control ||
         ConvertKeyValue(context, record, {AsText(ValueBytes(*entry)), control->column.valueCheck != 0}, column, false);
}

[[nodiscard]] bool ConvertCopiedKeys(ZKS_LoadContext& context, RecordDraft& record, ZKS_DATARecord& source,
                                     const ZKS_ColumnEntry& column) {
  // A source that lacks the column leaves the key to the raw descriptor, as for a loaded record.
  return ConvertHostColumn(context, record, FindEntry(&source, column.columnID), column, true);
}

[[nodiscard]] bool ConvertCopiedDocument(DocumentConverter& converter, RecordDraft& record, ZKS_DATARecord& source,
                                         const ZKS_ColumnEntry& column) {
  ZKS_DATAColumn* entry = FindEntry(&source, column.columnID);
  if (!entry) return true;
  // A document that cannot be had stays as it is, and is refused as such.
  const bool isElsewhere = column.type == ColumnType::kDocument && entry->isNull;
  // A refiling that fails without raising an error lets the conversion go on. The error state is
  // asked for only after such a failure.
  if (isElsewhere && !RefileDataColumn(*entry, nullptr, true) && Z_ExistError()) return false;
  return ConvertHostDocument(converter, record, *entry, column, true);
}

RecordOutcome StoreRecord(ZKS_LoadContext& context, RecordDraft& record, uint32_t recordID, bool merges) {
  IndexWork& work = context.work;
  ZKS_DBStore& store = *work.store;
  // Only a new record is dropped for having no values; an update without values still goes to
  // UpdateRecord. As this comes before the serial is advanced, an empty record uses up no number.
  if (recordID == kNewRecord && !record.head.values) return RecordOutcome::kEmpty;
  // Done before storing, so that a failure here leaves no record behind.
  if (context.usedSerial && !AdvanceRecordSerial(context)) return RecordOutcome::kRejected;

  const uint32_t sizeLimit = context.raw->recordSizeLimit;
  // AppendRecord's result becomes the record's ID, and 0 means that it failed.
  const bool stored = recordID == kNewRecord ? (recordID = AppendRecord(store, record.head, sizeLimit)) != 0
                                             : UpdateRecord(store, recordID, record.head, sizeLimit, merges);
  // A store still marked busy makes the failure fatal; otherwise just this record is refused and
  // the load can go on.
  if (!stored) return store.data.headed.busy ? RecordOutcome::kFatal : RecordOutcome::kRejected;
  // An appended record has a nonzero ID by now, so a 0 can only come from UpdateRecord.
  if (recordID == 0) return RecordOutcome::kEmpty;

  // Must be set before the values are collected, because CollectColumnValue gets no record ID of
  // its own.
  work.currentRecord = recordID;
  work.lastTextColumn = 0;
  for (ZKS_ColumnValue* value = record.head.values; value; value = value->next) {
    // The record is stored but its values are not all queued, so going on would leave the indexes
    // short of them.
    if (!CollectColumnValue(work, *value)) return RecordOutcome::kFatal;
  }
  // Counted last, when all the values are queued. IsBatchFull compares this count with the commit
  // size.
  ++work.progress.waitingCount;
  return RecordOutcome::kStored;
}

RecordOutcome ConvertRawRecord(ZKS_LoadContext& context, const ZKS_RawRecordData& head) {
  NoteInputFile(context.documents.input, *context.raw);
  RecordDraft record;
  return ConvertRecord(
      context, record, {head.securityCode, head.groupCode, FieldText(head.password)},
      [&](const ZKS_ColumnEntry& column) { return ConvertRawColumn(context, record, column); },
      [&] { return StoreRecord(context, record); });
}

RecordOutcome ConvertCopiedRecord(ZKS_LoadContext& context, ZKS_DATARecord& source) {
  RecordDraft record;
  // Keys and documents go separate ways, since a copied document may first have to be refiled from
  // its source.
  const auto convert = [&](const ZKS_ColumnEntry& column) {
    return IsKeyType(column.type) ? ConvertCopiedKeys(context, record, source, column)
                                  : ConvertCopiedDocument(context.documents, record, source, column);
  };
  return ConvertRecord(context, record, {source.securityCode, source.groupID, FieldText(source.password)}, convert,
                       [&] { return StoreRecord(context, record); });
}

RecordOutcome ConvertEditRecord(ZKS_LoadContext& context, const EditRecord& edit, uint32_t recordID,
                                uint32_t* valueCount) {
  NoteInputFile(context.documents.input, *context.raw);
  RecordDraft record;
  const RecordOutcome outcome = ConvertRecord(
      context, record, edit.access,
      [&](const ZKS_ColumnEntry& column) {
        // A trial does not count as new, so columns that the edit leaves out are not filled from
        // the raw descriptor.
        return ConvertEditColumn(context, record, edit, column, recordID == kNewRecord);
      },
      [&] {
        // A trial ends as kEmpty even if it has values. The caller learns of them through
        // `valueCount`.
        return recordID == kTrialRecord ? RecordOutcome::kEmpty : StoreRecord(context, record, recordID, edit.merges);
      });
  if (valueCount) {
    *valueCount = 0;
    // Counted from the draft whatever the outcome. A record rejected during conversion gives the
    // number of values it had got by then.
    for (const ZKS_ColumnValue* value = record.head.values; value; value = value->next) ++*valueCount;
  }
  return outcome;
}

[[nodiscard]] bool IsBatchFull(const ZKS_LoadContext& context) {
  const IndexWork& work = context.work;
  // With a commit size of 0 or 1, each stored record fills the batch. The byte sum is formed in 64
  // bits, so that it does not wrap before it is compared.
  return work.progress.waitingCount >= context.raw->commitSize ||
         static_cast<uint64_t>(work.progress.queuedBytes) + QueuedStoreBytes(*work.store) >= FlushThreshold();
}

}  // namespace qmv
