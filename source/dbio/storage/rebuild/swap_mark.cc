#include "storage/rebuild/swap_mark.h"

#include <zunkit/file_system.h>
#include <zunkit/token.h>

#include <filesystem>
#include <map>
#include <vector>

#include "foundation/file_names.h"
#include "kit/files.h"
#include "kit/owned.h"

namespace qmv {
namespace {

constexpr char kMarkSuffix[] = ".SWAP";
// What ends the second name that the swap gives a file it moves aside: "<name>.<random>.OLD".
constexpr char kSecondNameSuffix[] = ".OLD";

[[nodiscard]] std::string SecondNamePattern(uint32_t databaseID) {
  return MakeDBFileName("", databaseID, DBFileKind::kAll) + kSecondNameSuffix;
}

// "<name>.<random>.OLD" gives "<name>".
[[nodiscard]] std::string FirstNameOf(const std::string& second) {
  return std::filesystem::path(second).replace_extension().replace_extension().string();
}

// Renaming a second name onto the first one of the same file does nothing, and leaves it to be removed. A file that
// comes back carries any process lock that its place had.
[[nodiscard]] bool PutBack(const std::string& second) {
  const std::string first = FirstNameOf(second);
  return Z_CarryProcessLock(first.c_str(), second.c_str()) && Z_RenameFile(second.c_str(), first.c_str()) &&
         (!Z_IsValidFileName(second.c_str()) || Z_DeleteFile(second.c_str()));
}

[[nodiscard]] bool ListSecondNames(const std::string& folder, const std::string& pattern,
                                   std::vector<std::string>& seconds) {
  const DirPtr listing(Z_FindDirOpen(folder.c_str(), pattern.c_str()));
  if (!listing) return false;
  while (const char* name = Z_FindDirNext(listing.get())) seconds.push_back(JoinPath(folder, name));
  return true;
}

// Under the mark, each file that matches `pattern` in the folder and bears a second name takes its first one again.
// Readers of other processes may open files of both sides meanwhile, which read as one with no sign of damage: the
// files under both names are marked, as a swap marks them, until the mark goes.
[[nodiscard]] bool RecoverUnderMark(const std::string& mark, const std::string& folder, const std::string& pattern) {
  if (!Z_IsValidFileName(mark.c_str())) return true;
  std::vector<std::string> seconds;
  if (!ListSecondNames(folder, pattern, seconds)) return false;
  std::vector<FilePtr> marked(2 * seconds.size());
  for (size_t i = 0; i < seconds.size(); ++i) {
    MarkFileAt(seconds[i].c_str(), marked[2 * i]);
    MarkFileAt(FirstNameOf(seconds[i]).c_str(), marked[2 * i + 1]);
  }
  for (const std::string& second : seconds) {
    if (!PutBack(second)) return false;
  }
  return Z_DeleteFile(mark.c_str());
}

[[nodiscard]] bool IsMarkedElsewhere(const std::string& path) {
  const FilePtr file(Z_IsValidFileName(path.c_str()) ? Z_OpenFile(path.c_str(), kOpenRead) : nullptr);
  return file && Z_IsFileChangedElsewhere(file.get());
}

[[nodiscard]] std::string IndexSecondNamePattern(uint32_t databaseID, uint32_t columnID) {
  return MakeIndexFileName("", databaseID, columnID, IndexFileKind::kAll) + kSecondNameSuffix;
}

}  // namespace

[[nodiscard]] std::string SwapMarkPath(std::string_view directory, uint32_t databaseID) {
  return MakeDBFileName(directory, databaseID, DBFileKind::kRecordIndex) + kMarkSuffix;
}

[[nodiscard]] bool RecoverBrokenSwap(std::string_view directory, uint32_t databaseID) {
  return RecoverUnderMark(SwapMarkPath(directory, databaseID), std::string(directory), SecondNamePattern(databaseID));
}

[[nodiscard]] std::string ReaderPathOf(std::string_view directory, uint32_t databaseID, DBFileKind kind) {
  std::string path = MakeDBFileName(directory, databaseID, kind);
  const ErrorLock keep;
  std::vector<std::string> seconds;
  if (path.empty() || !Z_IsValidFileName(SwapMarkPath(directory, databaseID).c_str()) ||
      !ListSecondNames(std::string(directory), SecondNamePattern(databaseID), seconds))
    return path;
  const std::filesystem::path name = std::filesystem::path(path).filename();
  const auto movedAside = std::ranges::find_if(seconds, [&](const std::string& second) {
    return std::filesystem::path(FirstNameOf(second)).filename() == name;
  });
  if (movedAside == seconds.end()) return path;
  // A swap marks the file under the name from before its mark until after it goes, and a putting back marks both.
  return IsMarkedElsewhere(path) || IsMarkedElsewhere(*movedAside) ? path : *movedAside;
}

[[nodiscard]] bool SettleSwaps(std::string_view directory, uint32_t databaseID) {
  return RecoverBrokenSwap(directory, databaseID) &&
         Z_DeleteFiles(std::string(directory).c_str(), SecondNamePattern(databaseID).c_str());
}

[[nodiscard]] std::string IndexSwapMarkPath(std::string_view directory, uint32_t databaseID, uint32_t columnID) {
  return MakeIndexFileName(directory, databaseID, columnID, IndexFileKind::kKeys) + kMarkSuffix;
}

[[nodiscard]] bool RecoverBrokenIndexSwap(std::string_view directory, uint32_t databaseID, uint32_t columnID) {
  // Column 0 would name every column's files.
  return columnID == 0 || RecoverUnderMark(IndexSwapMarkPath(directory, databaseID, columnID), std::string(directory),
                                           IndexSecondNamePattern(databaseID, columnID));
}

[[nodiscard]] bool FindIndexFilesMovedAside(std::string_view directory, uint32_t databaseID, uint32_t columnID,
                                            std::map<std::string, std::string>& seconds) {
  std::vector<std::string> found;
  if (columnID == 0 || !ListSecondNames(std::string(directory), IndexSecondNamePattern(databaseID, columnID), found))
    return false;
  for (std::string& second : found) seconds[std::filesystem::path(FirstNameOf(second)).filename()] = std::move(second);
  return true;
}

[[nodiscard]] bool SettleIndexSwaps(std::string_view directory, uint32_t databaseID, uint32_t columnID) {
  return columnID == 0 ||
         (RecoverBrokenIndexSwap(directory, databaseID, columnID) &&
          Z_DeleteFiles(std::string(directory).c_str(), IndexSecondNamePattern(databaseID, columnID).c_str()));
}

[[nodiscard]] bool PlaceSwapMark(const std::string& mark, bool sync) {
  FilePtr file(Z_CreateFile(mark.c_str()));
  if (!file) return false;
  if ((!sync || Z_FlushFile(file.get(), kFlushToDisk)) && CloseWrittenFile(file) &&
      (!sync || Z_SyncFolderOf(mark.c_str())))
    return true;
  file.reset();
  DeleteFileQuietly(mark.c_str());  // No rename is made under it.
  return false;
}

void MarkFileAt(const char* path, FilePtr& file) {
  const ErrorLock keep;
  if (Z_IsValidFileName(path)) file.reset(Z_OpenFile(path, kOpenRead));
  if (file) Z_MarkFileChangesNow(file.get());
}

[[nodiscard]] bool LiftSwapMark(const std::string& mark, bool sync) {
  if (sync && !Z_SyncFolderOf(mark.c_str())) return false;
  DeleteFileQuietly(mark.c_str());
  return true;
}

}  // namespace qmv
