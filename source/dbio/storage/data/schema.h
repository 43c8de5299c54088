// Creating a database's record files, and changing its columns.
#pragma once

#include <qmvkernel/maintenance.h>

#include <functional>
#include <span>
#include <string_view>

#include "storage/store.h"

namespace qmv {

// An array in a request. Null is empty, whatever the count.
template <typename T>
std::span<const T> HostArray(const T* elements, int32_t count) {
  return {elements, elements && count > 0 ? static_cast<size_t>(count) : 0};
}

// For live files, first removes all that the database had. With `after`, a packed date that may be null, the
// modification stamps are later than that date. A failure leaves the files made so far.
[[nodiscard]] bool CreateDBFiles(const ZKS_CreateDB& request, FileVariant variant = FileVariant::kLive,
                                 const uint8_t* after = nullptr);

struct ColumnChanges {
  std::span<const ZKS_CreateDBColumn> added;
  std::span<const uint32_t> removed;  // A range set.
  std::span<const ZKS_AlterDBColumn> changed;
};

inline ColumnChanges ColumnChangesOf(const ZKS_AlterDB& request) {
  return {HostArray(request.addedColumns, request.addedCount), HostArray(request.removedColumns, request.removedCount),
          HostArray(request.changedColumns, request.changedCount)};
}

// Queues the changed table. Stored images go by the table's slots, so with records the removed ones must be kept.
[[nodiscard]] bool BuildColumnTable(ZKS_DBStore& store, bool keepRemovedSlots, const ColumnChanges& changes);

// The number of keys in a column's index; negative on failure, with the error set.
using IndexKeyCounter = std::function<int64_t(uint32_t databaseID, uint32_t columnID)>;

// Applies the request's columns and format string. `highestID` may be null; it is set when there was anything to do.
[[nodiscard]] bool AlterDBColumns(const ZKS_AlterDB& request, std::string_view directory,
                                  const IndexKeyCounter& countKeys, uint32_t* highestID = nullptr);

}  // namespace qmv
