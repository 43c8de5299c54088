// Whole records: their columns are converted from the last to the first, the record is stored, and its values are
// queued for the indexes.
#pragma once

#include "load/context/load_context.h"

namespace qmv {

enum class [[nodiscard]] RecordOutcome{
    kStored,    // It is the work's current record, and waits for the commit.
    kEmpty,     // No value was left, so nothing was stored.
    kRejected,  // The last error says why. The operation may go on.
    kFatal,     // An interruption, or a failure after which the batch cannot be committed.
};

// The record whose values the raw descriptor holds.
RecordOutcome ConvertRawRecord(ZKS_LoadContext& context, const ZKS_RawRecordData& head);
// A record of another database, whose entries bear this one's column identifiers. Its temporary files are taken over.
RecordOutcome ConvertCopiedRecord(ZKS_LoadContext& context, ZKS_DATARecord& source);

struct RecordAccess {
  uint32_t securityCode = 0;
  uint32_t groupID = 0;
  std::string_view password;
};

// A record as an insert, an update or a modification gives it.
struct EditRecord {
  RecordAccess access;
  const ZKS_DBColumn* columns = nullptr;
  ZKS_DATARecord* otherValues = nullptr;  // Optional: for the columns that `columns` does not name.
  bool merges = false;                    // An empty value clears its column, and columns not named are kept.
};

constexpr uint32_t kNewRecord = 0;
constexpr uint32_t kTrialRecord = UINT32_MAX;  // Only converts: the outcome is never kStored.

// Stores a new record or replaces the one named. `valueCount` (may be null) gets the number of its values.
RecordOutcome ConvertEditRecord(ZKS_LoadContext& context, const EditRecord& edit, uint32_t recordID,
                                uint32_t* valueCount = nullptr);

// --- The steps, for a loader that takes them on different threads ---

// Gives an empty draft its head, and forgets what the context knew of the record before.
void BeginRecord(ZKS_LoadContext& context, RecordDraft& record, const RecordAccess& access);
[[nodiscard]] bool ConvertColumnValue(ZKS_LoadContext& context, RecordDraft& record, const RawText& text,
                                      const ZKS_ColumnEntry& column, bool keepEmpty);
// `entry` is null when the host or the source has nothing for the column.
[[nodiscard]] bool ConvertHostColumn(ZKS_LoadContext& context, RecordDraft& record, ZKS_DATAColumn* entry,
                                     const ZKS_ColumnEntry& column, bool isNewRecord);
// A copy's DATE, NUMBER or CHAR column, and any other.
[[nodiscard]] bool ConvertCopiedKeys(ZKS_LoadContext& context, RecordDraft& record, ZKS_DATARecord& source,
                                     const ZKS_ColumnEntry& column);
[[nodiscard]] bool ConvertCopiedDocument(DocumentConverter& converter, RecordDraft& record, ZKS_DATARecord& source,
                                         const ZKS_ColumnEntry& column);
// Stores the converted record, as a new one or in the place of `recordID`, and queues its values.
RecordOutcome StoreRecord(ZKS_LoadContext& context, RecordDraft& record, uint32_t recordID = kNewRecord,
                          bool merges = false);

// Whether the batch has come to the commit size or to the memory threshold.
[[nodiscard]] bool IsBatchFull(const ZKS_LoadContext& context);

}  // namespace qmv
