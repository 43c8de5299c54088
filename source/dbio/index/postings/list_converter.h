// Rewriting one key's list for a rebuilt index: without gone records, in the new file's structure, and in blocks that
// are small enough to be skipped and read one at a time.
#pragma once

#include "index/postings/list_walk.h"
#include "index/postings/postings_file.h"
#include "storage/ids/record_filter.h"

namespace qmv {

constexpr size_t kRebuiltBlockValues = 5120;
constexpr size_t kRebuiltBlockPositionBytes = 65535;  // Only a block of one record has more.

struct ZKS_ListConverter {
  ListFormat format;  // Of the result.

  uint64_t idBound = UINT64_MAX;  // The next record must lie below this.
  PostingsBuffer collected;
  std::vector<BlockPlace> blocks;
  ZKS_PostingsLocator written;  // The totals of those.

  std::vector<uint32_t> liveIDs;  // Of the list at hand; 0 for a gone record.
  PostingsBuffer record;          // One record's rows in the new structure.
};

enum class [[nodiscard]] Conversion{
    kConsumed,
    kOutOfOrder,  // No error is set for this and the next.
    kNeedsFile,   // A block is full.
    kFailed,
};

[[nodiscard]] bool OpenListConverter(ZKS_ListConverter& converter, ListFormat format);
// For the next key.
void ResetConverter(ZKS_ListConverter& converter);

// Takes the next lower part of the key's postings: rows, or a list of the converter's own structure. `file` and
// `filter` may be null.
Conversion ConvertList(ZKS_InvertFile* file, ZKS_ListConverter& converter, const ZKS_PostingsList& list,
                       ZKS_RecordFilter* filter);
// Gives a block table in `locator` or, when no block was filled, a `list` that lasts until the converter is reset.
[[nodiscard]] bool FinishConverter(ZKS_InvertFile* file, ZKS_ListConverter& converter, ZKS_PostingsLocator& locator,
                                   ZKS_PostingsList& list);

}  // namespace qmv
