// The names of a database's files.
//
//   ZUN_<db><suffix>                          records, and what goes with them
//   ZUN_<db>_<column><suffix>                 a column's index
//   ZUN_<db>_<column>_<record>_<n><suffix>    one value in a file of its own
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qmv {

enum class DBFileKind : uint32_t {
  kAll = 0,  // the pattern .*
  kData = 1,
  kRecordIndex = 2,
  kFilter = 3,
  kLinks = 4,
  kMirror = 5,
  kText = 6,
  kBit = 7,
  kColumnImages = 8,
  kChangeLog = 14,
};

enum class IndexFileKind : uint32_t { kAll = 0, kKeys = 10, kPostings = 11, kAuxKeys = 12, kAuxPostings = 13 };

// Links, mirror map and change log have no variants.
enum class FileVariant : uint32_t { kLive = 0, kOptimized = 1, kTemporary = 2 };

// An identifier or number of 0 after the database's gives a pattern for any. An unknown kind or variant gives an empty
// name, and kErrUnknownFileKind.
std::string MakeDBFileName(std::string_view directory, uint32_t dbId, DBFileKind kind,
                           FileVariant variant = FileVariant::kLive);
std::string MakeIndexFileName(std::string_view directory, uint32_t dbId, uint32_t columnId, IndexFileKind kind,
                              FileVariant variant = FileVariant::kLive);
// The suffix comes with or without its dot; an empty one is ".data".
std::string MakeColumnFileName(std::string_view directory, uint32_t dbId, uint32_t columnId, uint32_t recordId,
                               uint32_t number, std::string_view suffix);

// Deletes every file of the database in the directory, as far as it can.
void RemoveDBFiles(uint32_t dbId, std::string_view directory);

// Delete what runs left in the directory under the variant of the database's names, or of one column's index (its
// identifier is not 0): ".TMP" names stand in for a file while it is written or replaced, ".OPT" names are the
// optimisation's copies. Only the holder of the database's token writes either, so it alone may call these, and a
// file of another database, or a value in a file of its own, never bears such a name. A directory that is not there
// holds none. With kMayStay a leftover that cannot be deleted is left for a later run, and only a directory that
// cannot be listed fails: a run that claims a fresh name beside each file that it writes whole, and opens for itself
// the fixed names that it writes, has no use for such names. A run that takes every file under the database's names
// for its own, as a move does, needs kMustGo.
enum class Leftovers : uint8_t { kMayStay, kMustGo };
[[nodiscard]] bool DeleteDBLeftovers(std::string_view directory, uint32_t dbId, FileVariant variant,
                                     Leftovers leftovers);
[[nodiscard]] bool DeleteIndexLeftovers(std::string_view directory, uint32_t dbId, uint32_t columnId,
                                        FileVariant variant, Leftovers leftovers);

// Files whose fate waits for the outcome of a change.
using ZKS_PendingFiles = std::vector<std::string>;

inline void AddPendingFileName(ZKS_PendingFiles& files, std::string_view path) { files.emplace_back(path); }
// Empties the list. Files that cannot be deleted stay.
void FreePendingFileNames(ZKS_PendingFiles& files, bool deleteFiles);

}  // namespace qmv
