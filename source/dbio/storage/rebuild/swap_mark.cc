#include "storage/rebuild/swap_mark.h"

#include <zunkit/file_system.h>

#include <filesystem>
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

// Renaming a second name onto the first one of the same file does nothing, and leaves it to be removed.
[[nodiscard]] bool PutBack(const std::string& second) {
  const std::string first = std::filesystem::path(second).replace_extension().replace_extension().string();
  return Z_RenameFile(second.c_str(), first.c_str()) &&
         (!Z_IsValidFileName(second.c_str()) || Z_DeleteFile(second.c_str()));
}

}  // namespace

std::string SwapMarkPath(std::string_view directory, uint32_t databaseID) {
  return MakeDBFileName(directory, databaseID, DBFileKind::kRecordIndex) + kMarkSuffix;
}

bool RecoverBrokenSwap(std::string_view directory, uint32_t databaseID) {
  const std::string mark = SwapMarkPath(directory, databaseID);
  if (!Z_IsValidFileName(mark.c_str())) return true;
  const std::string folder(directory);
  std::vector<std::string> seconds;
  {
    const DirPtr listing(Z_FindDirOpen(folder.c_str(), SecondNamePattern(databaseID).c_str()));
    if (!listing) return false;
    while (const char* name = Z_FindDirNext(listing.get())) seconds.push_back(JoinPath(folder, name));
  }
  for (const std::string& second : seconds) {
    if (!PutBack(second)) return false;
  }
  return Z_DeleteFile(mark.c_str());
}

bool SettleSwaps(std::string_view directory, uint32_t databaseID) {
  return RecoverBrokenSwap(directory, databaseID) &&
         Z_DeleteFiles(std::string(directory).c_str(), SecondNamePattern(databaseID).c_str());
}

}  // namespace qmv
