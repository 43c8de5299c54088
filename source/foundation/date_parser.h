// The engine's own reading of dates, for hosts that leave it to the engine.
#pragma once

#include <qmvkernel/foundation.h>

namespace qmv {

// The arguments are those of ZKF_ParseDate. Blank text is a date without any part.
[[nodiscard]] bool ParseDateText(const char* text, int century, uint32_t charset, bool strict, ZKS_Date& date);

}  // namespace qmv
