// The load control file: lines of NAME = value, and comments that begin with '#' in the first column.
#pragma once

#include <qmvkernel/raw_records.h>

namespace qmv {

// Gives the options their defaults, then reads the control file or, without one, takes the input kind from `kindName`.
// Either may be null or empty. Afterwards the descriptor has its column controls.
[[nodiscard]] bool ParseRawControlFile(ZKS_RAWDesc& raw, const char* controlFile, const char* kindName);

// Empty for an unknown kind.
[[nodiscard]] const char* InputKindName(uint8_t kind);

}  // namespace qmv
