// The change log: a text file through which an outside party follows a database. The engine never reads it.
//
// Each operation appends a block of lines:
//
//   <UPDATE>            or <INSERT>, <DELETE>, <REMOVE>, <EMPTY>
//   COLUMN:price=12.5   UPDATE only: a DATE or NUMBER column with its new value,
//   COLUMN:title        another column that was changed,
//   COLUMN:note=        one that was emptied,
//   SEPARATOR:;         and what separates the values of one column
//   5:9                 a record: its old and new identifier in UPDATE, else just its identifier
#pragma once

#include <qmvkernel/foundation.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/owned.h"

namespace qmv {

enum class LogBlockKind { kInsert = 1, kDelete, kRemove, kUpdate, kEmpty };

struct LoggedColumn {
  uint32_t columnID = 0;
  std::optional<std::string_view> value;  // None when the operation only names its columns.
};

struct ZKS_ChangeLog {
  FilePtr file;
  LogBlockKind kind = LogBlockKind::kInsert;
  std::string lines;              // Not yet committed.
  size_t columnBytes = 0;         // Of those, the column lines: however long, they do not bring a commit on.
  std::optional<uint64_t> cutAt;  // Set when a commit has failed: where its bytes begin.
  bool failed = false;
};

// Drops what was not committed and frees the writer. A log that cannot be cut now is cut by the next commit on it,
// which fails while it cannot. Null is harmless.
void CloseChangeLog(ZKS_ChangeLog* log);
using ChangeLogPtr = std::unique_ptr<ZKS_ChangeLog, Closer<CloseChangeLog>>;

[[nodiscard]] bool HasChangeLog(std::string_view directory, uint32_t databaseID);

// Null on failure. Only an UPDATE block looks at the columns and the separator.
[[nodiscard]] ChangeLogPtr BeginLogBlock(const ZKS_DatabaseDict& database, LogBlockKind kind,
                                         std::span<const LoggedColumn> columns = {}, std::string_view separator = {});

// These take a null writer for a database without a log, and succeed.

// Skips an update whose `newID` is 0, and any other record whose `id` is. A long block commits itself as it goes.
[[nodiscard]] bool LogRecordID(ZKS_ChangeLog* log, uint32_t id, uint32_t newID = 0);
[[nodiscard]] bool CommitLogBlock(ZKS_ChangeLog* log);

}  // namespace qmv
