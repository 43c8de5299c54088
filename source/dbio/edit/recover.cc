// The export that brings deleted records back.

#include <qmvkernel/maintenance.h>

#include "edit/record_upkeep.h"
#include "foundation/writer_hold.h"
#include "kit/ranges.h"
#include "maintenance/database.h"
#include "storage/ids/link_map.h"

namespace qmv {
namespace {

// The deleted records that no newer version supersedes, as a sorted range set.
[[nodiscard]] bool ListRecoverable(const ZKS_DatabaseDict& database, std::vector<uint32_t>& recordIDs) {
  // Opening the index may settle versions, and so change the links.
  ZKS_RecordIndex index;
  if (!OpenRecordIndex(index, FieldText(database.dataPath), database.dbId, false)) return false;
  const IDLinkMapPtr links = OpenIDLinkMap(FieldText(database.dataPath), database.dbId, true);
  if (!links) return false;
  for (uint32_t id = 1; id <= index.highestID; ++id) {
    const RecordState state = TestRecordEntry(index, id);
    if (state == kRecordUnreadable) return false;
    if (state == kRecordDeleted && !IsRecordSuperseded(*links, id)) AppendToRangeSet(recordIDs, id);
  }
  return true;
}

// Returns how many have come back, or -1.
[[nodiscard]] int32_t ReviveEntries(const ZKS_DatabaseDict& database, std::span<const uint32_t> recordIDs) {
  ZKS_RecordIndex index;
  if (!OpenRecordIndex(index, FieldText(database.dataPath), database.dbId, false)) return -1;
  // Counted as they come back: the flush counts the records again, which mends a live count that a write cut short
  // left off, and so its rise may differ from what came back.
  int32_t revived = 0;
  for (RangeWalk walk{recordIDs}; walk.Next();) {
    const uint32_t liveBefore = index.liveCount;
    if (Z_ExistError() || !RecoverRecordEntry(index, walk.number)) return -1;
    revived += index.liveCount != liveBefore;
  }
  return FlushRecordIndex(index) ? revived : -1;
}

// The records get their keys back before they are live, so that a recovery cut short leaves them deleted with their
// keys, as a deletion does, and a recovery run again finds them.
[[nodiscard]] int32_t RecoverEntries(const ZKS_DatabaseDict& database) {
  std::vector<uint32_t> recordIDs;
  if (!ListRecoverable(database, recordIDs) || !RestoreSharedKeys(database.dbId, recordIDs)) return -1;
  return ReviveEntries(database, recordIDs);
}

// These alone lost the records' keys when they were deleted.
[[nodiscard]] bool RebuildUniqueIndexes(uint32_t databaseID) {
  std::vector<uint32_t> columnIDs;
  if (!ListIndexAtLoadColumns(databaseID, columnIDs)) return false;
  if (columnIDs.empty()) return true;
  std::vector<ZKS_CreateDBIndexColumn> columns;
  columns.reserve(columnIDs.size());
  for (const uint32_t id : columnIDs) columns.push_back({.columnID = id});
  const auto count = static_cast<int32_t>(columns.size());
  const ZKS_RemoveDBIndex removal = {.databaseID = databaseID, .columnCount = count, .columnIDs = columnIDs.data()};
  ZKS_CreateDBIndex creation = {.databaseID = databaseID, .columnCount = count, .columns = columns.data()};
  return ZKF_RemoveDBIndices(&removal) && ZKF_CreateDBIndices(&creation);
}

[[nodiscard]] int32_t RecoverRecords(uint32_t databaseID) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(databaseID, database)) return -1;
  // No other writer may meet the unique indexes while they are empty.
  const TokenHold hold = HoldDatabaseWriter(database.dbId, FieldText(database.dataPath));
  const int32_t count = hold ? RecoverEntries(database) : -1;
  return count >= 0 && RebuildUniqueIndexes(databaseID) ? count : -1;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_RecoverDBRecords(uint32_t databaseID, uint32_t) {
  if (!Require(databaseID != 0, BadRequest::kRecover)) return -1;
  Z_ClearError();
  return Guarded(-1, [&] { return RecoverRecords(databaseID); });
}
