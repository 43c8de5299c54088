// The error codes of the compression methods.
#pragma once

#include <zunkit/error.h>

#include "kit/failure.h"

namespace qmv {

constexpr int32_t kErrUnknownMethod = 18059;  // The prompt is the name.
constexpr int32_t kErrEncodeBytes = 18069;
constexpr int32_t kErrDecodeBytes = 18070;
constexpr int32_t kErrEncodeInts = 18071;
constexpr int32_t kErrDecodeInts = 18072;

// Sets `code` unless the support library has already named the cause. Returns false.
inline bool FailUnlessExplained(int32_t code) { return Z_GetLastError() == 0 && Fail(code); }

}  // namespace qmv
