// The items of a DATE, NUMBER or CHAR value. They lie back to back: of one width, or as texts with a NUL each.
#pragma once

#include <qmvkernel/foundation.h>

#include <string_view>

#include "storage/record/record_values.h"

namespace qmv {

// Removes the first item from a list that is not empty. A text comes without its NUL. `width` is an elementWidth.
inline std::string_view TakeItem(std::string_view& list, int32_t width) {
  const std::string_view item = list.substr(0, width > 0 ? static_cast<size_t>(width) : list.find('\0'));
  list.remove_prefix(std::min(list.size(), width > 0 ? item.size() : item.size() + 1));
  return item;
}

[[nodiscard]] inline bool FindValueInList(std::string_view list, std::string_view item, int32_t width) {
  while (!list.empty()) {
    if (TakeItem(list, width) == item) return true;
  }
  return false;
}

// Makes CHAR items what the index sees: without control characters and surrogate pairs, and in lower case unless the
// database keeps case. Works in place, and returns the new length. A NUL must follow the list.
size_t NormalizeKeyValue(const ZKS_DatabaseDict& database, char* list, size_t length);

}  // namespace qmv
