/*
 * Carries out the changes of a store's records: append, update, delete and remove. Each change
 * runs between BeginChange and EndChange, which set and clear the data file's busy mark; an early
 * return on failure leaves the mark set on purpose. Images are written or released first and the
 * record index is changed after that, so an entry is not pointed at an image that has yet to be
 * stored. Deleting and removing share ChangeEachRecord, which walks the given IDs.
 */
#include "storage/record/record_changes.h"

#include <zunkit/range.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "storage/columns/column_image.h"
#include "storage/record/image_writer.h"

namespace qmv {
namespace {

// The data file is busy from the beginning of a change to its end, which a failed one never reaches. A store that has
// failed to write any of its files, as a commit of the weights alone may, takes no change either.
[[nodiscard]] bool BeginChange(ZKS_DBStore& store) {
  if (HasDBStoreFailed(store)) return false;
  store.data.headed.busy = true;
  return true;
}

// Returns true so that it can close a chain of conditions and run only when all steps before it
// have succeeded.
bool EndChange(ZKS_DBStore& store) {
  store.data.headed.busy = false;
  store.dirty = true;
  return true;
}

// Ends a change that wrote no image. True only when that is no failure.
[[nodiscard]] bool EndUnwritten(ZKS_DBStore& store, WriteOutcome outcome) {
  // A refused or empty write has left the store unharmed, so the mark is cleared; after kFailed it
  // stays.
  if (outcome != WriteOutcome::kFailed) store.data.headed.busy = false;
  return outcome == WriteOutcome::kEmpty;
}

template <typename Change>
[[nodiscard]] bool ChangeEachRecord(ZKS_DBStore& store, std::span<const uint32_t> recordIDs, Change change) {
  if (!BeginChange(store)) return false;
  const uint64_t threshold = FlushThreshold();
  uint32_t id = 0;
  uint32_t cursor = 0;
  // `id` and `cursor` hold the place in the walk between calls, so `change` gets the ID by value.
  while (Z_GetNextRangeNo(recordIDs.data(), static_cast<uint32_t>(recordIDs.size()), &id, &cursor)) {
    if (!change(id)) return false;
    // Keeps the queued index changes from piling up over a long list. Records changed before a
    // later failure are not put back.
    if (QueuedIndexBytes(store.index) >= threshold && !FlushRecordIndex(store.index)) return false;
  }
  return EndChange(store);
}

}  // namespace

[[nodiscard]] uint32_t AppendRecord(ZKS_DBStore& store, const ZKS_RecordHead& record, uint32_t sizeLimit) {
  if (!BeginChange(store)) return 0;
  // The ID is reserved before the image is built, because the draft carries it while the values
  // are placed.
  const uint32_t id = ReserveRecordID(store.index, false);
  if (id == 0) return 0;
  ZKS_RecordEntry entry;
  const WriteOutcome outcome = WriteRecordImage(store, record, {.recordID = id, .sizeLimit = sizeLimit}, entry);
  if (outcome != WriteOutcome::kWritten) {
    (void)EndUnwritten(store, outcome);  // No record was stored either way.
    return 0;
  }
  const uint32_t entered = AppendRecordEntry(store.index, 0, entry.position, entry.status, entry.imagePosition);
  // The index must hand out the reserved ID. A different one gets its own error, while for 0 none
  // is set here; both leave the data file busy.
  if (entered != id) {
    if (entered != 0) Fail(kErrRecordIDMismatch);
    return 0;
  }
  EndChange(store);
  return id;
}

[[nodiscard]] bool UpdateRecord(ZKS_DBStore& store, uint32_t& recordID, const ZKS_RecordHead& record,
                                uint32_t sizeLimit, bool merge) {
  if (!BeginChange(store)) return false;
  // ID 0 is treated as a removed record without asking the index, and so ends as kErrNoSuchRecord.
  const RecordState state = recordID == 0 ? kRecordRemoved : TestRecordEntry(store.index, recordID);
  if (state == kRecordUnreadable) return false;
  if (state != kRecordLive) {
    FailWithMark(kErrNoSuchRecord, recordID);
    return EndUnwritten(store, WriteOutcome::kRefused);
  }
  // Must come before the old image is read: a record changed earlier and not yet flushed is found
  // only in the queue.
  const auto queuesSeen = ReadThroughQueues(std::array{&store.data.headed, &store.images.headed});
  ZKS_ImageReader old;
  if (!OpenImageReader(store, recordID, old)) return false;

  ZKS_RecordEntry entry;
  const auto newFilesBefore = static_cast<ptrdiff_t>(store.newFiles.size());
  const WriteOutcome outcome = WriteRecordImage(store, record, {recordID, sizeLimit, &old, merge}, entry);
  // Tells the caller that no value would be left. The call succeeds, but the old record and its
  // entry are still in place.
  if (outcome == WriteOutcome::kEmpty) recordID = 0;
  if (outcome != WriteOutcome::kWritten) return EndUnwritten(store, outcome);
  // Files made for an update are listed apart from those of new records. With 3 names before and 5
  // after the write, the last 2 move over and the list is cut back to 3.
  std::move(store.newFiles.begin() + newFilesBefore, store.newFiles.end(), std::back_inserter(store.rewrittenFiles));
  store.newFiles.resize(newFilesBefore);
  const bool moved = entry.position != old.entry.position || entry.imagePosition != old.entry.imagePosition;
  return (!moved || SetRecordEntry(store.index, recordID, entry.position, entry.status, entry.imagePosition)) &&
         EndChange(store);
}

// Changes the index entry alone; unlike RemoveRecords, it does not release the image or its
// contents here.
[[nodiscard]] bool DeleteRecords(ZKS_DBStore& store, std::span<const uint32_t> recordIDs) {
  return ChangeEachRecord(store, recordIDs, [&](uint32_t id) { return DeleteRecordEntry(store.index, id); });
}

[[nodiscard]] bool RemoveRecords(ZKS_DBStore& store, std::span<const uint32_t> recordIDs) {
  ZKS_ImageReader old;
  return ChangeEachRecord(store, recordIDs, [&](uint32_t id) {
    // The entry goes last, since the positions of all that is to be freed are found through it.
    return OpenImageReader(store, id, old) && FreeColumnImage(store.images, old.entry.imagePosition) &&
           ReleaseImageContents(store, old) && RemoveRecordEntry(store.index, id);
  });
}

}  // namespace qmv
