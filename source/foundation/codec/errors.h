// How the compression methods fail. Their codes are among the engine's, in <qmvkernel/errors.h>.
#pragma once

#include <qmvkernel/errors.h>

#include "kit/failure.h"

namespace qmv {

// Sets `code` unless the support library has already named the cause. Returns false.
inline bool FailUnlessExplained(int32_t code) { return Z_GetLastError() == 0 && Fail(code); }

}  // namespace qmv
