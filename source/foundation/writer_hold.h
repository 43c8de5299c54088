// The hold of a database's writer.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/token_hold.h"

namespace qmv {

// Other threads' writers wait for it through the token of the database's identifier, other processes' through the
// process lock of the database's record index in `dataDirectory`: two processes that know one database by different
// identifiers still meet at its files, and databases that share a folder do not meet. Test the object: it is false
// when the hold failed.
[[nodiscard]] TokenHold HoldDatabaseWriter(uint32_t dbId, std::string_view dataDirectory);
// For a writer that knows only the database: the host tells its directory. One that the host does not know has no
// files of this process's making to keep apart, and is held against this process's threads alone.
[[nodiscard]] TokenHold HoldDatabaseWriter(uint32_t dbId);

// Keeps other processes' writers of the database out while it lives, and none of this process's threads: for a reader
// that must see no other process begin a change, whatever this process's writers are doing. A database that the host
// does not know is held against nothing. Test the object: it is false when the hold failed.
class OtherWritersHold {
 public:
  OtherWritersHold() = default;
  explicit OtherWritersHold(uint32_t dbId);
  OtherWritersHold(const OtherWritersHold&) = delete;
  OtherWritersHold& operator=(const OtherWritersHold&) = delete;
  ~OtherWritersHold() { Z_ReleaseProcessLock(hold_); }

  explicit operator bool() const { return held_; }

 private:
  uint64_t hold_ = 0;
  bool held_ = false;
};

}  // namespace qmv
