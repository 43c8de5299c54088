// Rebuilding a database's record files without deleted records, removed columns and lost space.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "storage/store.h"

namespace qmv {

struct RebuildRequest {
  uint32_t databaseID = 0;
  std::string_view directory;
  std::string_view workDirectory;  // Where the copies are made.
  bool checkOwnDevice = false;     // The database's device must have room for them too.
  std::function<void(uint32_t percent)> progress;
};

// What a rebuild could not carry over.
struct RebuildLosses {
  bool highestIDFell = false;           // Removed records at the end were cut off; their identifiers come free.
  std::vector<uint32_t> unreadableIDs;  // Live records whose images could not be read: the copies hold them deleted.
  int32_t firstUnreadableCode = 0;      // Why the first of them could not be.
};

// The caller holds the writer's token. Succeeds at once when there is nothing to gain. The files stay as they are
// until the copies replace them all together; a failure before that leaves the copies for the caller to remove.
// `losses` may be null.
[[nodiscard]] bool RebuildDataFiles(const RebuildRequest& request, RebuildLosses* losses = nullptr);

}  // namespace qmv
