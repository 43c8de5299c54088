// Copying a stored record into the fresh files of a rebuild.
#pragma once

#include "storage/store.h"

namespace qmv {

enum class RecordCopyOutcome { kFailed, kCopied, kLostLive };

// The target's record index begins as a copy of the source's, and its column table lacks the removed slots. The image
// is copied as it is stored, but for the sections of those; side values are copied, and owned files stay where they
// are. A deleted record becomes removed, and a damaged one deleted: kLostLive tells of a live one whose image could
// not be read, with the cause as the last error.
//
// `unneededFiles` gets the owned files of what is left out. They are the source's until the target has replaced it.
[[nodiscard]] RecordCopyOutcome CopyStoredRecord(ZKS_DBStore& source, uint32_t recordID, ZKS_DBStore& target,
                                                 std::vector<std::string>& unneededFiles);

}  // namespace qmv
