// Questions about a database: how many records and keys it has, and when it last changed.

#include <qmvkernel/lexical.h>
#include <zunkit/clock.h>

#include <algorithm>

#include "kit/files.h"
#include "maintenance/database.h"

using namespace qmv;

namespace {

constexpr int32_t kFailed = -1;
// Where the modification stamp lies in a header.
constexpr uint64_t kRecordIndexStampOffset = 11, kKeyFileStampOffset = 12;

// Holds large counts at the top of the range, so that they cannot turn negative and read as a
// failure: 3,000,000,000 becomes 2,147,483,647.
int32_t ClampedCount(uint64_t count) { return static_cast<int32_t>(std::min<uint64_t>(count, INT32_MAX)); }

// Only the stamp is read, so that a file that the engine refuses still has a date. False when it cannot be read.
[[nodiscard]] bool TakeLaterStamp(const std::string& path, uint64_t offset, PackedDate& latest) {
  ErrorLock lock;
  const FilePtr file(Z_OpenFile(path.c_str(), kOpenRead));
  PackedDate stamp;
  // On failure `latest` keeps its value. The caller can therefore fold several files into one
  // date, and an unreadable one does not disturb the result.
  if (!file || !ReadExactAt(file.get(), offset, stamp)) return false;
  latest = std::max(latest, stamp);
  return true;
}

// The fallback date, made from the definition's reference time. It stays all zero when that time
// cannot be turned into a local one.
PackedDate StampOfDefinition(const ZKS_DatabaseDict& database) {
  PackedDate stamp = {};
  if (S_LocalTime local; z_localtime(static_cast<int64_t>(database.wordParse.referenceTime), &local)) {
    // The cast needs S_LocalTime and ZKS_Date to be of equal size and to agree in layout; the
    // compiler checks only the size.
    auto date = std::bit_cast<ZKS_Date>(local);
    ZKF_ComposeDate(&date, stamp.data());
  }
  return stamp;
}

[[nodiscard]] bool FindLatestStamp(const ZKS_DatabaseDict& database, bool withIndexes, PackedDate& stamp) {
  // The reader token is held until the last index has been looked at, not just for the record
  // index.
  const TokenHold hold(TokenHold::Kind::kReader, database.dbId);
  if (!hold) return false;
  // Lexicon files carry no stamp.
  const bool isLexicon = IsLexiconDatabase(database.dbType);
  const std::string recordIndex = MakeDBFileName(database.dataPath, database.dbId, DBFileKind::kRecordIndex);
  // The definition's date stands in when the record index gives none. It is set before the walk
  // over the indexes, so a later index stamp can still replace it.
  if (isLexicon || !TakeLaterStamp(recordIndex, kRecordIndexStampOffset, stamp)) stamp = StampOfDefinition(database);
  return isLexicon || !withIndexes || ForEachIndexedColumn(database.dbId, [&](const ZKS_ColumnDict& column) {
           // An index whose stamp cannot be read adds no date.
           (void)TakeLaterStamp(IndexFilePath(IndexOf(database.dbId, column), IndexFileKind::kKeys),
                                kKeyFileStampOffset, stamp);
           return true;
         });
}

// Zero means an empty index as well as a column that has none. Negative results tell an index that
// could not be opened because of an error from one that is merely unusable.
[[nodiscard]] int32_t CountKeys(uint32_t databaseID, const ZKS_ColumnDict& column) {
  if (!HasIndex(column)) return 0;
  if (const IndexPtr index = OpenIndexForReading(databaseID, column)) return ClampedCount(index->tree.keyCount);
  return Z_ExistError() ? kIndexStatusFailed : kIndexStatusUnusable;
}

[[nodiscard]] int32_t GetIndexStatus(uint32_t databaseID, uint32_t columnID) {
  // A column identifier of 0 asks about the whole database and goes on to the walk below.
  if (ZKS_ColumnDict column = {}; columnID != 0)
    return GetColumn(databaseID, columnID, column) ? CountKeys(databaseID, column) : kIndexStatusFailed;
  int32_t status = 0;
  // The walk ends at the first column whose status is not 0. With key counts of 0, 0 and 57 the
  // answer is 57, so a positive result says that keys exist but is no total.
  const bool allEmpty = ForEachColumn(
      databaseID, [&](const ZKS_ColumnDict& column) { return (status = CountKeys(databaseID, column)) == 0; });
  // A walk that fails while the status is still 0 was not stopped by a column, so the listing
  // itself failed.
  return allEmpty || status != 0 ? status : kIndexStatusFailed;
}

}  // namespace

ZKF_NODISCARD int32_t ZKF_CountDBRecords(uint32_t databaseID, int* hasImages) {
  return Guarded(kFailed, [&] {
    if (!Require(databaseID != 0, BadRequest::kCountRecords)) return kFailed;
    // Cleared before the steps that can fail, so a failure past this point, or a lexicon, leaves 0
    // here.
    if (hasImages) *hasImages = 0;
    ZKS_DatabaseDict database = {};
    if (!GetDatabase(databaseID, database)) return kFailed;
    if (IsLexiconDatabase(database.dbType)) return ZKF_CountLexicon(&database);
    const DBStorePtr store = OpenStoreForReading(database);
    if (!store) return kFailed;
    // The flag alone is not enough: a database whose highest identifier is 0 reports no images.
    if (hasImages) *hasImages = store->index.highestID > 0 && (store->index.header.flags & kIndexHasImages);
    return ClampedCount(store->index.liveCount);
  });
}

ZKF_NODISCARD int ZKF_GetDBMaintDate(uint32_t databaseID, int withIndexes, ZKS_Date* date, uint64_t* time) {
  return Guarded(false, [&] {
    ZKS_DatabaseDict database = {};
    PackedDate stamp = {};
    if (!Require(databaseID != 0, BadRequest::kMaintDate) || !GetDatabase(databaseID, database) ||
        !FindLatestStamp(database, withIndexes != 0, stamp))
      return false;
    ZKS_Date latest;
    ZKF_DecomposeDate(stamp.data(), &latest);
    const auto local = std::bit_cast<S_LocalTime>(latest);
    if (date) *date = latest;
    if (time) *time = static_cast<uint64_t>(z_mktime(&local));
    return true;
  });
}

ZKF_NODISCARD int32_t ZKF_GetDBIndicesStatus(uint32_t databaseID, uint32_t columnID, uint32_t* highestID) {
  return Guarded(kFailed, [&] {
    if (!Require(databaseID != 0, BadRequest::kIndicesStatus)) return kFailed;
    const int32_t status = GetIndexStatus(databaseID, columnID);
    // The store is opened only for a caller that wants the highest identifier. After a failure
    // `highestID` is left unwritten.
    if (status < 0 || !highestID) return status;
    ZKS_DatabaseDict database = {};
    const DBStorePtr store = GetDatabase(databaseID, database) ? OpenStoreForReading(database) : nullptr;
    if (!store) return kFailed;
    *highestID = store->index.highestID;
    return status;
  });
}
