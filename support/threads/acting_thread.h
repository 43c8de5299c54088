#pragma once

#include <cstdint>

namespace qmv {

// From now on the calling thread holds tokens as `thread`, and Z_GetCurrentThreadID names that one.
void ActAsThread(uint64_t thread);

}  // namespace qmv
