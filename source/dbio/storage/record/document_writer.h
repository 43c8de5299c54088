// Placing the values of DOCUMENT and BIT columns: in the image, in a side file or in files of their own.
#pragma once

#include <string>
#include <vector>

#include "storage/record/record_values.h"
#include "storage/record/value_contents.h"

namespace qmv {

constexpr uint64_t kMaxImageLength = 0x0FFFFFFF;
constexpr uint64_t kMaxInlineLength = 0xFFFFFF;

// A record's image in the making.
struct ImageDraft {
  ZKS_DBStore& store;
  uint32_t recordID = 0;
  uint64_t sizeLimit = kMaxImageLength;
  bool uncompressed = false;

  ByteVector bytes{};
  uint64_t documentTotal = 0;
  std::vector<std::string> ownedFiles{};  // Made for this record.
  bool refused = false;                   // The failure is the record's fault, and the store has taken no harm.
};

// Passes on a failure whose error is set, as the record's fault.
inline bool Refuse(ImageDraft& draft, bool /*failure*/) {
  draft.refused = true;
  return false;
}

// Compresses the content of `value` where that is allowed and worth trying; see PackColumnValue.
[[nodiscard]] bool PackDraftValue(ImageDraft& draft, const ZKS_ColumnValue& value, ValueContent& content,
                                  CodecBlock& room, bool& gained);

// Appends the section of the column whose values begin with `first`.
[[nodiscard]] bool AppendDocumentSection(ImageDraft& draft, const ZKS_ColumnEntry& column,
                                         const ZKS_ColumnValue& first);

}  // namespace qmv
