// Reading a stored record into a record set.
#pragma once

#include <span>
#include <string_view>

#include "storage/record/value_printing.h"
#include "storage/store.h"

namespace qmv {

struct RecordReaderRights {
  uint32_t securityLevel = 0;
  uint32_t groupID = 0;
  std::string_view password;
};

// As it stands, with an identifier and the text format, it is the request of the loaders and the edits. A raw read
// also finds deleted records, gives only the first value of a DOCUMENT column, and leaves out BIT columns.
struct RecordRequest {
  uint32_t recordID = 0;
  std::span<const uint32_t> columns;  // A range set; empty for all.
  ValueStyle style;
  const RecordReaderRights* rights = nullptr;  // Null: no access check.
  int32_t previewLength = 0;                   // As in ZKS_DATACtrl.
  uint32_t maxImageLength = 0;                 // 0: no limit.
};

enum class [[nodiscard]] ReadOutcome{
    kFailed,  // Also for an identifier above the highest, with kErrNoSuchRecord.
    kGone,    // Removed, without an image, or deleted and the read not raw. No error is set.
    kFound,   // The record is in `store.lastSet`, which is null otherwise.
};

ReadOutcome ReadRecord(ZKS_DBStore& store, const RecordRequest& request);

}  // namespace qmv
