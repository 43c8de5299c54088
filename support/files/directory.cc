// Listings of folders.

#include <dirent.h>
#include <zunkit/file_system.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/posix.h"
#include "kit/files.h"
#include "kit/owned.h"
#include "text/wildcard.h"

using namespace qmv;

// Takes a folder's matching names once, when a search is opened, sorts them and then hands them
// out one at a time, so files that come or go meanwhile do not change the listing. The handle owns
// the names, and a name handed out is valid only until the handle is closed. The mass deletion
// walks the same list.
struct S_Dir {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

constexpr WildcardSyntax kFileNameSyntax = {.anyRun = '*', .escapes = false, .charset = kCharsetNone};

[[nodiscard]] bool ListMatches(S_Dir& dir, const char* pattern) {
  const std::unique_ptr<DIR, Closer<closedir>> stream(opendir(dir.folder.c_str()));
  if (!stream) return errno == ENOENT ? FailOnFile(kErrNoSuchDirectory, dir.folder) : FailFileCall(dir.folder.c_str());
  pattern += Z_GetFileNamePathLength(pattern);
  // A null entry means either the end or a failure, which only errno tells apart, so it is zeroed
  // before each readdir, also after calls in the body that may have set it.
  for (errno = 0; const dirent* entry = readdir(stream.get()); errno = 0) {
    if (!MatchesWildcard(entry->d_name, pattern, kFileNameSyntax)) continue;
    if (Z_IsValidFileName(JoinPath(dir.folder, entry->d_name).c_str())) dir.names.emplace_back(entry->d_name);
  }
  if (errno != 0) return FailFileCall(dir.folder.c_str());
  std::ranges::sort(dir.names);
  return true;
}

}  // namespace

Z_NODISCARD HZDIR Z_FindDirOpen(const char* folder, const char* pattern) {
  return Guarded(nullptr, [&] {
    auto dir = std::make_unique<S_Dir>();
    dir->folder = *folder ? folder : ".";
    return ListMatches(*dir, pattern) ? dir.release() : nullptr;
  });
}

Z_NODISCARD const char* Z_FindDirNext(HZDIR dir) {
  return dir->next < dir->names.size() ? dir->names[dir->next++].c_str() : nullptr;
}

void Z_FindDirClose(HZDIR dir) { delete dir; }

Z_NODISCARD int Z_DeleteFiles(const char* folder, const char* pattern) {
  const DirPtr dir(Z_FindDirOpen(folder, pattern));
  return dir && Guarded(false, [&] {
           // One failed deletion does not stop the rest; an empty listing counts as success.
           bool deletedAll = true;
           for (const std::string& name : dir->names)
             deletedAll &= Z_DeleteFile(JoinPath(dir->folder, name).c_str()) != 0;
           return deletedAll;
         });
}
