/*
 * Ties holds on a database's writers to the path of its record index file. The path is built from
 * a given data directory or from the host's dictionary entry for the database.
 */
#include "foundation/writer_hold.h"

#include <qmvkernel/foundation.h>

#include <string>

#include "foundation/file_names.h"
#include "kit/ascii.h"
#include "kit/failure.h"

namespace qmv {

[[nodiscard]] TokenHold HoldDatabaseWriter(uint32_t dbId, std::string_view dataDirectory) {
  const std::string recordIndex = MakeDBFileName(dataDirectory, dbId, DBFileKind::kRecordIndex);
  return TokenHold(TokenHold::Kind::kWriter, dbId, recordIndex.c_str());
}

namespace {

// Empty for a database that the host does not know.
std::string RecordIndexOf(uint32_t dbId) {
  ZKS_DatabaseDict database = {};
  const ErrorLock keep;
  if (!ZKF_GetDatabaseDict(dbId, nullptr, nullptr, &database)) return {};
  return MakeDBFileName(FieldText(database.dataPath), dbId, DBFileKind::kRecordIndex);
}

}  // namespace

// For a database unknown to the host, the hold is made from the id alone, without a path.
[[nodiscard]] TokenHold HoldDatabaseWriter(uint32_t dbId) {
  const std::string recordIndex = RecordIndexOf(dbId);
  if (recordIndex.empty()) return TokenHold(TokenHold::Kind::kWriter, dbId);
  return TokenHold(TokenHold::Kind::kWriter, dbId, recordIndex.c_str());
}

// Without a path there is no file to lock, so this counts as held and `hold_` is not filled.
OtherWritersHold::OtherWritersHold(uint32_t dbId) {
  const std::string recordIndex = RecordIndexOf(dbId);
  held_ = recordIndex.empty() || Z_HoldProcessLock(recordIndex.c_str(), &hold_);
}

}  // namespace qmv
