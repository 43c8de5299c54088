// Which columns of a copy's source go to which of its target, and which records.
#pragma once

#include <qmvkernel/editing.h>

#include "load/copy_source.h"

namespace qmv {

// Pairs the columns by name, and opens a source that is a database. When the request's set names no record, no column
// is left in `source`.
[[nodiscard]] bool MapCopyColumns(const ZKS_DatabaseDict& target, ZKS_CopytoDBRec& request, CopySource& source);

}  // namespace qmv
