// The mark that a swap of a database's record files keeps beside them until every file is in place. A process killed
// inside the swap leaves some files new and some old, which together are no database; the files it moved aside still
// hold the old ones under second names, and the mark tells that they are to take their places again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <zunkit/error.h>

#include "foundation/file_names.h"
#include "kit/files.h"

namespace qmv {

[[nodiscard]] std::string SwapMarkPath(std::string_view directory, uint32_t databaseID);

// Under the mark, each file that the swap moved aside takes its first name again, and the mark goes: the database is
// as it was before. Without one there is nothing to do. The caller holds the writer's token.
[[nodiscard]] bool RecoverBrokenSwap(std::string_view directory, uint32_t databaseID);

// The same for the swap of one index's files, which lie together in `directory`. Column 0 names no index.
[[nodiscard]] std::string IndexSwapMarkPath(std::string_view directory, uint32_t databaseID, uint32_t columnID);
[[nodiscard]] bool RecoverBrokenIndexSwap(std::string_view directory, uint32_t databaseID, uint32_t columnID);
// Under a mark that a broken swap left, the files that it moved aside, by their first names: with the files it did not
// move, they are the index that the mark keeps, and that the next writer puts back. Keyed by the first name without its
// folder.
[[nodiscard]] bool FindIndexFilesMovedAside(std::string_view directory, uint32_t databaseID, uint32_t columnID,
                                            std::map<std::string, std::string>& seconds);
// Recovers a broken swap of the index's files, then deletes what a swap that was done left moved aside.
[[nodiscard]] bool SettleIndexSwaps(std::string_view directory, uint32_t databaseID, uint32_t columnID);

// Makes the mark before a swap's first rename. With `sync` the mark and its name reach the disk first, so that no
// rename it guards is on the disk without it; a failure leaves no mark.
[[nodiscard]] bool PlaceSwapMark(const std::string& mark, bool sync);
// After the swap: with `sync` its renames reach the disk before the mark goes. When they cannot be brought there, the
// mark stays and this fails: the next writer puts back what the swap moved aside, as after a kill inside it. A mark
// that cannot be deleted stays too, with the same outcome, but is no failure here; callers look for the mark.
[[nodiscard]] bool LiftSwapMark(const std::string& mark, bool sync);

// Readers of other processes that open files amid a swap's renames, and so may take some of before it and some of after
// it, can tell that it is under way and wait for it while the files are marked. A swap keeps whatever lies under the
// names of its files from before its mark until after it goes marked all that time, the old file or the new: this marks
// the file at `path`, where there is one, as long as `file` holds it open. A file that cannot be marked is swapped all
// the same, and the last error stays.
void MarkFileAt(const char* path, FilePtr& file);

// Where a reader of the live record files finds the file of `kind`. Under a mark that a swap of a process killed amid
// it left, and that no writer is putting back, the names hold files of before the swap and of after it, which read
// together as one database with no sign of damage: the reader takes the side that the mark keeps, each file that the
// swap moved aside under its second name, and the others under their own. A writer that puts them back renames just
// those, so what a reader has open stays one side. While another process marks the files, the swap or the putting back
// is under way, and the name is given: readers wait such changes out.
[[nodiscard]] std::string ReaderPathOf(std::string_view directory, uint32_t databaseID, DBFileKind kind);

// Opens the file of `kind` by `open`, which takes its path: a reader of the live files at the reader's path, and where
// a writer has put that file back under its name since, there; any other opening at the file's name.
template <typename Open>
[[nodiscard]] bool OpenRecordFile(std::string_view directory, uint32_t databaseID, DBFileKind kind, FileVariant variant,
                                  bool readOnly, Open open) {
  const std::string name = MakeDBFileName(directory, databaseID, kind, variant);
  if (!readOnly || variant != FileVariant::kLive) return open(name);
  const std::string path = ReaderPathOf(directory, databaseID, kind);
  if (open(path)) return true;
  if (path == name || Z_GetLastError() != kErrNoSuchFile) return false;
  Z_ClearError();
  return open(name);
}

// Recovers a broken swap, then deletes the second names that a swap which was done left for a process killed before it
// deleted them. Lists the folder, so it is for the runs over a whole database.
[[nodiscard]] bool SettleSwaps(std::string_view directory, uint32_t databaseID);

}  // namespace qmv
