// What the headers of data, index and postings files share: a format version, and stamps.
#pragma once

#include <qmvkernel/foundation.h>
#include <zunkit/file.h>

#include <array>
#include <span>

namespace qmv {

using PackedDate = std::array<uint8_t, kPackedDateSize>;

// Refuses a version that the engine cannot read. `file` (may be null) is named in the error.
[[nodiscard]] bool CheckFileVersion(float version, HZFILE file);

// Sets the stamp to now or, when it is not earlier than that, one second on: a file's stamps always increase.
void AdvanceTimeStamp(std::span<uint8_t, kPackedDateSize> stamp);

}  // namespace qmv
