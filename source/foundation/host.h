// Everyday questions to the host.
#pragma once

#include <qmvkernel/foundation.h>

namespace qmv {

// Whether the host wants the current work stopped.
[[nodiscard]] inline bool Interrupted(int level = kInterruptFileWork) {
  return ZKF_CheckInterrupt(level, nullptr, nullptr) != 0;
}

// Whether the host has installed its database hook. Without one, kErrNoSuchDatabase tells of the hook, not of a
// database that the host does not know.
[[nodiscard]] bool HasDatabaseHook();

// While one lives, the host is not asked to interrupt this thread: for work that must not be left half done.
class InterruptShield {
 public:
  InterruptShield();
  ~InterruptShield();
  InterruptShield(const InterruptShield&) = delete;
  InterruptShield& operator=(const InterruptShield&) = delete;
};

// Calls `visit(const ZKS_ColumnDict&)` for each column of a database. False when a lookup or a visit fails.
template <typename Visit>
[[nodiscard]] bool ForEachColumn(uint32_t dbId, Visit visit) {
  ZKS_ColumnDict column = {};
  for (int32_t counter = -1; ZKF_GetColumnNext(dbId, column.columnId, nullptr, &counter, &column, nullptr);) {
    if (column.columnId == 0) return true;
    if (!visit(static_cast<const ZKS_ColumnDict&>(column))) return false;
  }
  return false;
}

}  // namespace qmv
