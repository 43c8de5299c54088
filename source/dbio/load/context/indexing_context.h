// The context in which records that are stored already go into indexes, or out of them.
#pragma once

#include <qmvkernel/storage.h>

#include "load/context/index_work.h"

namespace qmv {

struct IndexingRequest {
  uint32_t databaseID = 0;
  bool removes = false;  // Values leave the indexes for good. A missing index is then skipped; otherwise it is created.
  bool unindexes = false;  // The old values of records that are about to change leave them; no mark moves.
  ZKF_ProgressProc progress = nullptr;
  std::span<const uint32_t> columnIDs;      // A range set; empty for all.
  const char* const* frameTexts = nullptr;  // Optional: one for each word of `columnIDs`, for an index that is created.
  bool deletesLeftovers = false;            // As IndexWork's.
};

// A column's threshold is its index's mark: records above it are added, records up to it taken out.
struct ZKS_IndexingContext {
  IndexWork work;
  LoadFormats formats;
  bool removes = false;
  bool unindexes = false;
  uint32_t lowestThreshold = UINT32_MAX;  // When removing, the caller makes it the mark that indexes fall back to.
  uint32_t highestThreshold = 0;
};

using IndexingContextPtr = std::unique_ptr<ZKS_IndexingContext>;

// Null on failure.
[[nodiscard]] IndexingContextPtr OpenIndexingContext(const IndexingRequest& request);

// Queues one value of a stored record, if its column's threshold lets it; the record then is the work's current one. A
// temporary file passes to the queue. False on failure and on interruption.
[[nodiscard]] bool CollectStoredColumn(ZKS_IndexingContext& context, ZKS_DATAColumn& value, uint32_t recordID);

// The same without asking the host, and without touching the store.
[[nodiscard]] bool QueueStoredColumn(ZKS_IndexingContext& context, ZKS_DATAColumn& value, uint32_t recordID,
                                     bool isDeleted);

// Brings a DOCUMENT value that lies outside the database into a temporary file. False when it is not to be had.
[[nodiscard]] bool FetchOutsideDocument(ZKS_DATAColumn& value);

// Lowers every mark that lies above `mark` to it, and saves that.
[[nodiscard]] bool LowerIndexMarks(ZKS_IndexingContext& context, uint32_t mark);

}  // namespace qmv
