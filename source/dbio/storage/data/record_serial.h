// The record serial: a counter of 32 decimal digits in the data file's header, two to a byte, the highest first.
#pragma once

#include <string>

#include "storage/data/data_file.h"

namespace qmv {

// Adds one when asked to `advance`, and at the first use, so that the serial begins at 1. `text` (may be null) gets
// the lowest `width` digits, all for 0 and above 31. Fails when the serial has overflowed or needs more digits. The
// caller marks the store dirty.
[[nodiscard]] bool StepRecordSerial(DataFile& data, uint32_t width, bool advance, std::string* text = nullptr);

}  // namespace qmv
