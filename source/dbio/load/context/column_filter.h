// A CHAR column's filters: regular expressions, each of which derives a further index key from every value.
//
// A derived key is the text of the pattern's groups, or of the whole match when it has none, between two bytes 0x01.
#pragma once

#include <qmvkernel/foundation.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/owned.h"

namespace qmv {

struct ZKS_ColumnFilter {
  uint32_t charset = 0;
  bool matchesInUTF8 = false;  // The patterns need it, and the database is not.
  std::vector<ZKS_Regex> patterns;
};

void FreeColumnFilters(ZKS_ColumnFilter* filter);
using ColumnFilterPtr = std::unique_ptr<ZKS_ColumnFilter, Closer<FreeColumnFilters>>;

// Leaves `filter` null for a column without patterns.
[[nodiscard]] bool CompileColumnFilters(const ZKS_DatabaseDict& database, const ZKS_ColumnDict& column,
                                        ColumnFilterPtr& filter);

// How many patterns the text has, one a line; -1 when one does not compile. The error then quotes the text from it on.
[[nodiscard]] int32_t CountValidPatterns(std::string_view text);

// The distinct keys that the patterns derive from one item. Threads may share the filter.
void ApplyColumnFilters(const ZKS_ColumnFilter& filter, std::string_view item, std::vector<std::string>& keys);

}  // namespace qmv
