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

[[nodiscard]] TokenHold HoldDatabaseWriter(uint32_t dbId) {
  ZKS_DatabaseDict database = {};
  {
    const ErrorLock keep;
    if (!ZKF_GetDatabaseDict(dbId, nullptr, nullptr, &database)) return TokenHold(TokenHold::Kind::kWriter, dbId);
  }
  return HoldDatabaseWriter(dbId, FieldText(database.dataPath));
}

}  // namespace qmv
