// The mark that a swap of a database's record files keeps beside them until every file is in place. A process killed
// inside the swap leaves some files new and some old, which together are no database; the files it moved aside still
// hold the old ones under second names, and the mark tells that they are to take their places again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmv {

[[nodiscard]] std::string SwapMarkPath(std::string_view directory, uint32_t databaseID);

// Under the mark, each file that the swap moved aside takes its first name again, and the mark goes: the database is
// as it was before. Without one there is nothing to do. The caller holds the writer's token.
[[nodiscard]] bool RecoverBrokenSwap(std::string_view directory, uint32_t databaseID);

// Recovers a broken swap, then deletes the second names that a swap which was done left for a process killed before it
// deleted them. Lists the folder, so it is for the runs over a whole database.
[[nodiscard]] bool SettleSwaps(std::string_view directory, uint32_t databaseID);

}  // namespace qmv
