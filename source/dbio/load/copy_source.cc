#include "load/copy_source.h"

#include <zunkit/range.h>

#include "foundation/errors.h"
#include "storage/record/record_reader.h"

namespace qmv {
namespace {

// A temporary file passes to the copy, so that it outlives the host's set.
template <typename Value>
void CopyAttributes(Value& from, ZKS_DATAColumn& to) {
  to.formatID = from.formatID;
  to.storageKind = from.storageKind;
  to.isNull = from.isNull;
  to.isLink = from.isLink;
  to.isFile = from.isFile;
  to.keepFile = from.keepFile;
  if (from.isFile) from.keepFile = 1;
}

template <typename Value>
[[nodiscard]] bool CopyValue(Value& from, ZKS_DATAColumn& to) {
  if (!SetEntryValue(to, ValueBytes(from))) return false;
  CopyAttributes(from, to);
  return true;
}

[[nodiscard]] bool CopyEntry(ZKS_DATAColumn& from, ZKS_DATAColumn& to) {
  ZKS_DATAValue* last = nullptr;
  for (ZKS_DATAValue* value = from.further; value; value = value->next) {
    ZKS_DATAValue* copy = CopyValue(*value, to) ? MoveToFurtherValue(to, value->number) : nullptr;
    if (!copy) return false;
    if (last) last->next = copy;
    if (!last) to.further = copy;
    last = copy;
  }
  return CopyValue(from, to);
}

// The host's set lasts only until its source is called again.
[[nodiscard]] RecordSetPtr CopyHostSet(ZKS_DATARecord& from) {
  RecordSetPtr set(AllocDataRecordSet(nullptr, from.columnCount));
  if (!set) return nullptr;
  set->securityCode = from.securityCode;
  set->groupID = from.groupID;
  std::ranges::copy(from.password, set->password);
  for (ZKS_DATAColumn& entry : EntriesOf(from)) {
    if (!CopyEntry(entry, AddSetEntry(*set, entry.columnID, FieldText(entry.typeName)))) return nullptr;
  }
  return set;
}

// The host ended the input, as a more-input callback does with a negative answer.
SourceOutcome FailAsEndedInput() {
  if (Z_GetLastError() == 0) Fail(kErrInputEnded);
  return SourceOutcome::kFailed;
}

SourceOutcome AskHost(CopySource& source, SourceRecord& record) {
  for (;;) {
    ZKS_DATARecord* set = nullptr;
    Z_ClearError();
    const int result = source.supply(source.supplyContext, static_cast<uint32_t>(source.sourceColumns.size()),
                                     source.sourceColumns.data(), &set);
    if (result < 0) return FailAsEndedInput();
    if (result == 0 && Z_GetLastError() == 0) return SourceOutcome::kEnded;
    if (reinterpret_cast<uintptr_t>(set) == kSkipSourceRecord) continue;
    if (result == 0 || !set) return SourceOutcome::kRejected;
    record = {set->recordID, CopyHostSet(*set)};
    return record.values ? SourceOutcome::kRead : SourceOutcome::kFailed;
  }
}

// A record index that is shorter than its header says has lost the records of its last entries, as it lost every one
// from the first that it lacks: they are gone, not records that fail to convert, one error line each.
[[nodiscard]] bool EndsBeforeEntry(const CopySource& source) {
  if (!source.store->index.entriesMissing || Z_GetLastError() != kErrNoSuchRecord) return false;
  Z_ClearError();
  return true;
}

// The cursor rests on a run's 0 word while the identifier goes through the run, whose last identifier follows it.
// Past the records the rest of the run holds none, so the walk goes on behind it: a set flagged sorted is taken as
// it is, and a later item may still name a record.
void SkipRestOfRun(CopySource& source) {
  const std::span<const uint32_t> ids = source.recordIDs;
  const size_t at = source.cursor;
  if (at + 1 < ids.size() && ids[at] == 0) source.currentID = std::max(source.currentID, ids[at + 1]);
}

SourceOutcome ReadStore(CopySource& source, const ZKS_LoadContext& target, SourceRecord& record) {
  const ValueStyle style = {.raw = false,
                            .textFormatID = target.work.formats.text.formatId,
                            .separator = {target.raw->separator, target.raw->separatorLength}};
  while (Z_GetNextRangeNo(source.recordIDs.data(), static_cast<uint32_t>(source.recordIDs.size()), &source.currentID,
                          &source.cursor)) {
    if (source.currentID > source.highestID) {
      SkipRestOfRun(source);
      continue;
    }
    const ReadOutcome outcome = ReadRecord(*source.store, {source.currentID, source.sourceColumns, style});
    if (outcome == ReadOutcome::kGone) continue;
    if (outcome == ReadOutcome::kFailed && EndsBeforeEntry(source)) break;
    record = {source.currentID, std::move(source.store->lastSet)};
    return outcome == ReadOutcome::kFound ? SourceOutcome::kRead : SourceOutcome::kRejected;
  }
  return SourceOutcome::kEnded;
}

// An entry that is not to be copied gets the identifier of no column.
void TranslateEntry(const CopySource& source, uint16_t textFormatID, ZKS_DATAColumn& entry) {
  const auto found = std::ranges::find(source.sourceColumns, uint32_t{entry.columnID});
  entry.columnID = found != source.sourceColumns.end() ? source.targetColumns[found - source.sourceColumns.begin()] : 0;
  if (entry.formatID == 0 && IsKeyType(ColumnTypeOf(FieldText(entry.typeName)))) entry.formatID = textFormatID;
}

}  // namespace

SourceOutcome ReadSourceRecord(CopySource& source, const ZKS_LoadContext& target, SourceRecord& record) {
  record = {};
  const SourceOutcome outcome = source.supply ? AskHost(source, record) : ReadStore(source, target, record);
  if (outcome != SourceOutcome::kRead) return outcome;
  for (ZKS_DATAColumn& entry : EntriesOf(*record.values))
    TranslateEntry(source, target.work.formats.text.formatId, entry);
  return outcome;
}

void UnlockCopySource(CopySource& source) {
  if (source.store) ReleaseDBStoreToken(*source.store);
}

[[nodiscard]] bool RelockCopySource(CopySource& source) { return !source.store || RetakeDBStoreToken(*source.store); }

}  // namespace qmv
