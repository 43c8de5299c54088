// The raw layer as the loaders see it: the exports of <qmvkernel/raw_records.h>, and owners for what those hand out.
#pragma once

#include <qmvkernel/raw_records.h>

#include "kit/owned.h"
#include "raw/raw_value.h"

namespace qmv {

using RawDescPtr = std::unique_ptr<ZKS_RAWDesc, Closer<ZKF_CloseRawDesc>>;

// Resets the state of reading; with a name (may be null), opens that data file and goes to its first record.
[[nodiscard]] bool OpenRawDataFile(ZKS_RAWDesc& raw, const char* name);

}  // namespace qmv
