// The value filter: a condition on one column that a walk over the records tests.
#pragma once

#include <qmvkernel/storage.h>

#include <string>
#include <vector>

#include "storage/store.h"

namespace qmv {

struct FilterValue {
  std::string key;          // In stored form.
  bool opensRange = false;  // With the next value.
};

struct ValueFilter {
  ZKS_DATAFlt given{};  // Without its text, and with a known operator. Column 0 is no filter.
  ZKS_ColumnEntry column;
  uint32_t charset = 0;
  std::vector<FilterValue> values;
  bool isPattern = false;
};

// Converts the host's condition. `filter` stays as it is on failure, and when the table lacks the column.
[[nodiscard]] bool MakeValueFilter(ZKS_DBStore& store, const ZKS_DATAFlt& given, ValueFilter& filter);

// Tests a live record. Its value comes from the filter's callback, else with `usesImages` from its column image where
// that tells, else from its own image.
[[nodiscard]] bool TestRecordFilter(ZKS_DBStore& store, const ValueFilter& filter, uint32_t recordID, bool usesImages,
                                    bool& passes);

}  // namespace qmv
