// The sets of files that make up a database, and moving one: it is copied whole before anything is deleted.
#pragma once

#include <qmvkernel/foundation.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/file_names.h"
#include "kit/files.h"

namespace qmv {

// The data files, those of single values included; or the files of one column's index.
struct FileSet {
  std::string directory;  // Without a trailing '/'.
  std::vector<std::string> patterns;

  std::string PathOf(std::string_view name) const { return JoinPath(directory, name); }
  [[nodiscard]] bool LiesIn(const char* otherDirectory) const {
    return Z_IsSameFilePath(directory.c_str(), otherDirectory);
  }
};

FileSet DataFileSet(const ZKS_DatabaseDict& database);
FileSet IndexFileSet(uint32_t databaseID, const ZKS_ColumnDict& column);

// The bare names, pattern by pattern.
[[nodiscard]] bool ListFileSet(const FileSet& set, std::vector<std::string>& names);

using FileCopier = std::function<bool(const char* source, const char* target)>;

// Unless it is finished, the copies are deleted with the object.
class FileSetMove {
 public:
  FileSetMove() = default;
  FileSetMove(const FileSetMove&) = delete;
  FileSetMove& operator=(const FileSetMove&) = delete;
  ~FileSetMove() { FreePendingFileNames(copies_, true); }

  // Does nothing when the set lies in `target` already. A copier that fails leaves no copy of its own.
  [[nodiscard]] bool Copy(const FileSet& set, const char* target, const FileCopier& copier = CopyFileToDisk);
  // Keeps the copies, and deletes the files that they were made from.
  void Finish();

 private:
  ZKS_PendingFiles sources_, copies_;
};

}  // namespace qmv
