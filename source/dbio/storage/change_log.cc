// Lines wait in memory until they are committed. So a block that is given up has never reached the file, and closing
// has nothing to cut but the remains of a failed write. A log whose remains could not be cut stays listed, and the next
// commit on it cuts them first, or fails: a follower never reads a commit that did not commit.

#include "storage/change_log.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/column_type.h"
#include "foundation/file_names.h"
#include "kit/ascii.h"
#include "kit/files.h"

namespace qmv {
namespace {

// By LogBlockKind, from 1.
constexpr std::string_view kBlockHeads[] = {"<INSERT>\n", "<DELETE>\n", "<REMOVE>\n", "<UPDATE>\n", "<EMPTY>\n"};
constexpr size_t kCommitBytes = 4016;

// No character set has a line break among its trail bytes, so bytes can be replaced one by one.
void AppendOnOneLine(std::string& lines, std::string_view text) {
  for (const char c : text) lines += c == '\r' || c == '\n' ? ' ' : c;
}

[[nodiscard]] bool AppendColumnLine(std::string& lines, uint32_t databaseID, const LoggedColumn& logged) {
  ZKS_ColumnDict column{};
  if (!ZKF_GetColumnDict(databaseID, logged.columnID, nullptr, 0, &column, nullptr)) return false;
  const ColumnType type = ColumnTypeOf(column);
  lines.append("COLUMN:").append(FieldText(column.columnName));
  if (logged.value && (logged.value->empty() || type == ColumnType::kDate || type == ColumnType::kNumber)) {
    AppendOnOneLine(lines += '=', *logged.value);
  }
  lines += '\n';
  return true;
}

// The bytes of a failed commit that are still at a log's end, as they were written.
struct Remains {
  uint64_t begin;
  std::string bytes;
};

// The logs with such remains, by name.
struct UncutLogs {
  std::mutex mutex;
  std::map<std::string, Remains, std::less<>> remains;
};

UncutLogs& Uncut() {
  static UncutLogs logs;
  return logs;
}

enum class LogEnd { kRemains, kOther, kUnknown };

// A log that has grown, been cut or been made anew since ends in others' blocks, which may even fill the same bytes.
[[nodiscard]] LogEnd EndOfLog(HZFILE file, const Remains& remains) {
  uint64_t size = 0;
  if (!Z_GetOpenFileSize(file, &size)) return LogEnd::kUnknown;
  if (size != remains.begin + remains.bytes.size()) return LogEnd::kOther;
  std::vector<uint8_t> end(remains.bytes.size());
  const FilePtr reader(Z_OpenFile(Z_GetFileName(file), kOpenRead));
  if (!reader || !ReadExactAt(reader.get(), remains.begin, end)) return LogEnd::kUnknown;
  return std::ranges::equal(end, remains.bytes, {}, {}, [](char c) { return static_cast<uint8_t>(c); })
             ? LogEnd::kRemains
             : LogEnd::kOther;
}

// False while the log ends in remains that cannot be cut off. Remains that no longer end the file are not the file's
// to lose, and are forgotten.
[[nodiscard]] bool CutUncommittedRemains(HZFILE file) {
  UncutLogs& uncut = Uncut();
  const std::scoped_lock guard(uncut.mutex);
  const auto found = uncut.remains.find(Z_GetFileName(file));
  if (found == uncut.remains.end()) return true;
  const LogEnd end = EndOfLog(file, found->second);
  if (end == LogEnd::kUnknown) return false;
  if (end == LogEnd::kRemains && !Z_SetFileSize(Z_GetFileName(file), found->second.begin)) return false;
  uncut.remains.erase(found);
  return true;
}

// `lines` are those of the failed commit, whose bytes the log holds from `cutAt` on, as far as they got.
void CutOrRemember(HZFILE file, uint64_t cutAt, std::string_view lines) {
  ErrorLock lock;  // The failed commit has reported its own error.
  UncutLogs& uncut = Uncut();
  const std::scoped_lock guard(uncut.mutex);
  uint64_t size = 0;
  if (Z_SetFileSize(Z_GetFileName(file), cutAt) || !Z_GetOpenFileSize(file, &size)) return;
  if (size <= cutAt || size - cutAt > lines.size()) return;  // Nothing of it got there, or not only it.
  uncut.remains.insert_or_assign(Z_GetFileName(file), Remains{cutAt, std::string(lines.substr(0, size - cutAt))});
}

}  // namespace

[[nodiscard]] bool HasChangeLog(std::string_view directory, uint32_t databaseID) {
  return Z_IsValidFileName(MakeDBFileName(directory, databaseID, DBFileKind::kChangeLog).c_str());
}

[[nodiscard]] ChangeLogPtr BeginLogBlock(const ZKS_DatabaseDict& database, LogBlockKind kind,
                                         std::span<const LoggedColumn> columns, std::string_view separator) {
  ChangeLogPtr log(new ZKS_ChangeLog);
  const std::string path = MakeDBFileName(FieldText(database.dataPath), database.dbId, DBFileKind::kChangeLog);
  log->file.reset(Z_AppendFile(path.c_str()));
  if (!log->file) return nullptr;
  log->kind = kind;
  log->lines = kBlockHeads[static_cast<size_t>(kind) - 1];
  if (kind != LogBlockKind::kUpdate) return log;

  const size_t headBytes = log->lines.size();
  for (const LoggedColumn& column : columns) {
    if (!AppendColumnLine(log->lines, database.dbId, column)) return nullptr;
  }
  log->columnBytes = log->lines.size() - headBytes;
  if (!separator.empty()) log->lines.append("SEPARATOR:").append(separator) += '\n';
  return log;
}

[[nodiscard]] bool LogRecordID(ZKS_ChangeLog* log, uint32_t id, uint32_t newID) {
  if (!log) return true;
  if (log->failed) return false;
  const bool isUpdate = log->kind == LogBlockKind::kUpdate;
  if ((isUpdate ? newID : id) == 0) return true;

  log->lines += (isUpdate ? std::to_string(id) + ':' + std::to_string(newID) : std::to_string(id)) + '\n';
  return log->lines.size() - log->columnBytes < kCommitBytes || CommitLogBlock(log);
}

[[nodiscard]] bool CommitLogBlock(ZKS_ChangeLog* log) {
  if (!log) return true;
  if (log->failed) return false;
  if (log->lines.empty()) return true;

  log->failed = true;
  if (!CutUncommittedRemains(log->file.get())) return false;
  // Another writer may have added a block since this one last wrote.
  uint64_t size = 0;
  if (!Z_GetOpenFileSize(log->file.get(), &size)) return false;
  log->cutAt = size;
  if (!WriteAll(log->file.get(), log->lines) || !Z_FlushFile(log->file.get(), kFlushToSystem)) return false;

  log->lines.clear();
  log->columnBytes = 0;
  log->cutAt.reset();
  log->failed = false;
  return true;
}

void CloseChangeLog(ZKS_ChangeLog* log) {
  if (log && log->cutAt) CutOrRemember(log->file.get(), *log->cutAt, log->lines);
  delete log;
}

}  // namespace qmv
