// Rebuilding a database's record files without deleted records, removed columns and lost space.
#pragma once

#include <functional>
#include <string_view>

#include "storage/store.h"

namespace qmv {

struct RebuildRequest {
  uint32_t databaseID = 0;
  std::string_view directory;
  std::string_view workDirectory;  // Where the copies are made.
  bool checkOwnDevice = false;     // The database's device must have room for them too.
  std::function<void(uint32_t percent)> progress;
};

// The caller holds the writer's token. Succeeds at once when there is nothing to gain. The files stay as they are
// until the copies replace them all together; a failure before that leaves the copies for the caller to remove.
// `recordsDropped` (may be null) tells that the highest identifier has become lower.
[[nodiscard]] bool RebuildDataFiles(const RebuildRequest& request, bool* recordsDropped = nullptr);

}  // namespace qmv
