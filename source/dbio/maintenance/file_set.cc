/*
 * Finds the files of a database or of one index by a folder and name patterns, to copy them
 * elsewhere or hand them to a caller. A set holds no file names: ListFileSet reads them from the
 * folder each time. A move takes two steps. Copy makes the copies and notes both ends, and Finish,
 * called once everything else has succeeded, settles the two lists in opposite ways.
 */
#include "maintenance/file_set.h"

#include <cstring>

#include "maintenance/database.h"

namespace qmv {
namespace {

constexpr std::string_view kFileNamePrefix = "ZUN_";

std::string WithoutTrailingSlash(std::string_view directory) {
  std::string path(directory);
  path.resize(Z_DeappendSubdirSymbol(path.data()));
  return path;
}

}  // namespace

FileSet DataFileSet(const ZKS_DatabaseDict& database) {
  return {WithoutTrailingSlash(FieldText(database.dataPath)),
          {MakeDBFileName("", database.dbId, DBFileKind::kAll), MakeColumnFileName("", database.dbId, 0, 0, 0, ".*")}};
}

FileSet IndexFileSet(uint32_t databaseID, const ZKS_ColumnDict& column) {
  return {WithoutTrailingSlash(FieldText(column.indexPath)),
          {MakeIndexFileName("", databaseID, column.columnId, IndexFileKind::kAll)}};
}

// On failure `names` may still hold what the earlier patterns found.
[[nodiscard]] bool ListFileSet(const FileSet& set, std::vector<std::string>& names) {
  names.clear();
  return std::ranges::all_of(set.patterns, [&](const std::string& pattern) {
    const DirPtr listing(Z_FindDirOpen(set.directory.c_str(), pattern.c_str()));
    if (!listing) return false;
    while (const char* name = Z_FindDirNext(listing.get())) names.emplace_back(name);
    return true;
  });
}

[[nodiscard]] bool FileSetMove::Copy(const FileSet& set, const char* target, const FileCopier& copier) {
  // Nothing is noted for files already in place, so Finish does not touch them.
  if (set.LiesIn(target)) return true;
  std::vector<std::string> names;
  if (!ListFileSet(set, names)) return false;
  // With the room reserved, noting a finished copy cannot fail for want of memory and leave that
  // file out of the list.
  copies_.reserve(copies_.size() + names.size());
  return std::ranges::all_of(names, [&](const std::string& name) {
    std::string copy = JoinPath(target, name);
    // The source is noted before the attempt and the copy after it, so a failed copy never enters
    // `copies_`.
    if (!copier(sources_.emplace_back(set.PathOf(name)).c_str(), copy.c_str())) return false;
    copies_.push_back(std::move(copy));
    return true;
  });
}

void FileSetMove::Finish() {
  FreePendingFileNames(copies_, false);
  FreePendingFileNames(sources_, true);
}

}  // namespace qmv

using namespace qmv;

// The data files come first, with column 0 and no name, then each column's index files. A zero
// from `visit` ends the listing and makes the call fail.
ZKF_NODISCARD int ZKF_EnumerateDBFiles(uint32_t databaseID, ZKF_DBFileProc visit, void* context) {
  const auto handOver = [&](const FileSet& set, uint32_t columnID, const char* columnName) {
    std::vector<std::string> names;
    return ListFileSet(set, names) && std::ranges::all_of(names, [&](const std::string& name) {
             return visit(context, set.directory.c_str(), name.c_str(), columnID, columnName);
           });
  };
  return Guarded(false, [&] {
    ZKS_DatabaseDict database = {};
    return Require(databaseID != 0 && visit, BadRequest::kEnumerateFiles) && GetDatabase(databaseID, database) &&
           handOver(DataFileSet(database), 0, nullptr) && ForEachColumn(databaseID, [&](const ZKS_ColumnDict& column) {
             return handOver(IndexFileSet(databaseID, column), column.columnId, column.columnName);
           });
  });
}

ZKF_NODISCARD int ZKF_ReformDBFileName(const char* fileName, uint32_t databaseID, char* out) {
  return Guarded(false, [&] {
    const std::string_view given = TextOrEmpty(fileName);
    const bool isValid = out && databaseID != 0 && given.starts_with(kFileNamePrefix);
    std::string name = std::string(kFileNamePrefix) + std::to_string(databaseID);
    // For database 7, "ZUN_12_3.x" becomes "ZUN_7_3.x". Without a "." or "_" after the prefix
    // nothing is appended.
    if (isValid) name += given.substr(std::min(given.find_first_of("._", kFileNamePrefix.size()), given.size()));
    // A bad request still fills `out`, if there is one, with prefix and identifier alone. The
    // buffer must have room for a longer identifier than the given name had.
    if (out) std::memcpy(out, name.c_str(), name.size() + 1);
    return Require(isValid, BadRequest::kReformFileName);
  });
}
