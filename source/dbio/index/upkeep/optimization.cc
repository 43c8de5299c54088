/*
 * Rewrites a column's live index through a copy, either to drop the postings of gone records or
 * only to make its key tree compact. Both ways start in OpenForRewriting, and the caller keeps the
 * hold until the rewriting is over. OptimizeIndex checks the index header against the record index
 * and its filter, and stops early when there is nothing to gain; otherwise one CopyRequest serves
 * the key index first and then its .AIDX. CompactIndex consults neither, and copies keys alone.
 */
#include "index/upkeep/optimization.h"

#include "foundation/writer_hold.h"
#include "index/handle/index_cache.h"
#include "index/upkeep/index_rebuild.h"
#include "kit/files.h"
#include "storage/rebuild/swap_mark.h"

namespace qmv {
namespace {

// `hold` keeps writers out from before the index is read until its copy has been swapped in.
[[nodiscard]] IndexPtr OpenForRewriting(const IndexLocation& where, TokenHold& hold) {
  hold = HoldDatabaseWriter(where.database);
  if (!hold) return nullptr;
  // This comes after the hold and before the recovery, so that neither the recovery nor the open
  // below meets a handle kept from earlier.
  DropCachedIndex(where.database, where.column, FileVariant::kLive);
  if (!RecoverBrokenIndexSwap(where.directory, where.database, where.column)) return nullptr;
  return OpenKeyIndexHandle(where.database, where.column, where.directory, IndexAccess::kReader, FileVariant::kLive);
}

[[nodiscard]] bool IsMarkedForRebuild(const IndexHeader& header) {
  // An ordinary generation sets some of these bits too, so only the whole mask counts as the mark.
  return (header.flags & kIndexGenerationBits) == kIndexGenerationBits;
}

// Only under an ENTIRE frame does the .AIDX hold records.
[[nodiscard]] bool OptimizeAuxIndex(const CopyRequest& request, FrameStructure structure, ZKS_RecordFilter* filter,
                                    const char* label) {
  const IndexLocation& where = request.live;
  IndexPtr aux =
      OpenAuxIndexHandle(where.database, where.column, where.directory, IndexAccess::kReader, FileVariant::kLive);
  if (!aux) return false;
  if (structure == FrameStructure::kEntire) return RebuildIndexWithPostings(std::move(aux), request, filter, label);
  AnnounceProgress(request.progress, label);
  return CopyIndexKeys(std::move(aux), request, true);
}

uint32_t CountGoneRecords(const ZKS_RecordIndex& records) { return records.highestID - records.liveCount; }

}  // namespace

[[nodiscard]] bool IsIndexCurrent(const IndexHeader& header, const ZKS_RecordFilter& filter) {
  const uint32_t generation = header.flags & kIndexGenerationBits;
  const bool turned = filter.generation() & kFilterTurnBits;
  // Generation 0 is never current. With 7 on both sides and no turn, an index that noted 10 gone
  // records is current while highestID is 100 and liveCount 90, but not once liveCount is 89.
  return generation != 0 && !turned && generation == (filter.generation() & kIndexGenerationBits) &&
         header.goneRecords == CountGoneRecords(*filter.index);
}

[[nodiscard]] bool OptimizeIndex(const IndexLocation& where, const IndexOptimization& optimization) {
  TokenHold hold;
  IndexPtr index = OpenForRewriting(where, hold);
  if (!index) return ForgiveMissingIndex();
  ZKS_RecordIndex records;
  if (!OpenRecordIndex(records, optimization.dataDirectory, where.database, true)) return false;

  RecordFilterPtr filter;
  if (HasDeletedEntries(records) || IsMarkedForRebuild(index->header)) {
    filter = OpenRecordFilterRead(records);
    if (!filter) return false;
    // The header must still hold the count of the last rewriting here, so goneRecords is
    // overwritten only further down. The work directory is tested even so: a wrong path fails
    // although nothing is written.
    if ((index->header.flags & kIndexCompact) && IsIndexCurrent(index->header, *filter)) {
      return Z_IsValidFilePath(optimization.workDirectory, kErrNoSuchDirectory);
    }
    if (!LoadFilterMap(*filter, FilterMapKind::kGone)) return false;
  }
  index->header.goneRecords = CountGoneRecords(records);

  const CopyRequest request{.live = where,
                            .workDirectory = optimization.workDirectory,
                            .checkLiveSpace = optimization.checkIndexSpace,
                            .progress = {optimization.progress, where.column},
                            .generation = filter ? filter->generation() : 0};
  // Read now, because the next statement moves the index away.
  const FrameStructure structure = index->postings ? index->postings->frame.structure : FrameStructure::kNone;
  return RebuildIndexWithPostings(std::move(index), request, filter.get(), optimization.label) &&
         (structure == FrameStructure::kNone || OptimizeAuxIndex(request, structure, filter.get(), optimization.label));
}

[[nodiscard]] bool CompactIndex(const IndexLocation& where) {
  TokenHold hold;
  IndexPtr index = OpenForRewriting(where, hold);
  if (!index) return ForgiveMissingIndex();
  return (index->header.flags & kIndexCompact) ||
         CopyIndexKeys(std::move(index), {.live = where, .workDirectory = where.directory}, false);
}

}  // namespace qmv
