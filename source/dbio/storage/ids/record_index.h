// The record index: the state, weight and position of every record, by its identifier.
//
// The header, whose writing commits a batch of new records:
//
//    0  24   version, stamps and flags (file_header.h)
//   24  u8   the width w of a position, then three zeros
//   28  u32  identifier limit; never read back
//   32  u32  lowest removed identifier, 0 for none
//   36  u32  number of live records
//   40  u32  highest identifier
//
// Then an entry for each identifier from 1:
//
//   u8   status
//   f32  weight
//   w    position of the record's image in the data file, 0 for none
//   w    with kIndexHasImages: position of its column image
//   u8   with kIndexHasExtraByte: kept as read
#pragma once

#include <string>
#include <string_view>

#include "foundation/file_names.h"
#include "kit/token_hold.h"
#include "storage/file_header.h"
#include "storage/ids/entry_table.h"

namespace qmv {

struct ZKS_IDLinkMap;

// Flags of the header.
constexpr uint32_t kIndexHasDeleted = 0x01;
constexpr uint32_t kIndexHasRemoved = 0x02;
constexpr uint32_t kIndexHasImages = 0x04;
constexpr uint32_t kIndexImagesStale = 0x08;  // The list of image columns must be refreshed.
constexpr uint32_t kIndexHasExtraByte = 0x10;
constexpr uint32_t kIndexDeletedMarked = 0x20;   // An optimisation has seen all deletions; the next one clears it.
constexpr uint32_t kIndexAddressLimit28 = 0x40;  // Mirrors the data file's address limit.
// Records stored anew may still have a live old version. Opening for writing settles them by the links.
constexpr uint32_t kIndexVersionsUnsettled = 0x80;

// Bits of a status. The low three tell which head fields the record's image has.
constexpr uint8_t kStatusRemoved = 0x80;
constexpr uint8_t kStatusDeleted = 0x40;

// What TestRecordEntry says.
enum RecordState : int { kRecordUnreadable = -1, kRecordRemoved = 0, kRecordDeleted = 1, kRecordLive = 2 };

struct ZKS_RecordEntry {
  uint64_t position = 0;
  uint64_t imagePosition = 0;
  float weight = 0;
  uint8_t status = 0;
  uint8_t extraByte = 0;
  bool reserved = false;  // In memory only: handed out by ReserveRecordID and not yet appended.

  bool removed() const { return status & kStatusRemoved; }
  bool gone() const { return status & (kStatusRemoved | kStatusDeleted); }
};

// Destroying one closes it without writing.
struct ZKS_RecordIndex {
  std::string directory;  // As the file was opened from it, whatever the working folder is now.
  uint32_t databaseID = 0;
  FileVariant variant = FileVariant::kLive;  // Only live files have a filter, and need the token to change.
  bool busy = false;                         // Left set by a failed change or flush; later ones are refused.
  ProcessLockHold lock;                      // Of the live file opened for writing, let go after its close.
  bool readOnly = false;                     // Its changes are how it reads the file, and are never written.

  FileHeader header;
  uint8_t positionWidth = 0;
  uint32_t idLimit = 0;
  uint32_t lowestRemovedID = 0;
  uint32_t liveCount = 0;
  // Live records that this object has deleted or removed, counted as they go. The live count comes from the header,
  // which a write cut short may leave off until a rebuilt filter counts the records again.
  uint32_t takenOutCount = 0;
  uint32_t highestID = 0;
  EntryTable<ZKS_RecordEntry> entries;

  uint32_t storedHighestID = 0;  // As the header on disk has it.
  bool entriesMissing = false;   // The file is shorter than its header says, so no identifier may be added.
  uint32_t headerWrites = 0;     // How often a flush has got as far as that.
  bool headerChanged = false;
  bool filterChanged = false;  // Records have gone since the last flush.
  bool filterStale = false;    // Records have come back, so merging cannot bring the filter up to date.

  ZKS_IDLinkMap* links = nullptr;  // For a caller to attach: flushed before the entries. Not owned.
};

[[nodiscard]] bool CreateRecordIndex(const std::string& path, const FileHeader& header);
// A failure leaves the object closed. A live index opened for writing holds the process lock of the file that it opens
// until it is closed, and first settles the versions of an update that was cut short: an old version whose new one was
// committed is deleted, and links to versions that were never committed are undone. One opened for reading reads the
// old version as deleted so too, and writes nothing.
[[nodiscard]] bool OpenRecordIndex(ZKS_RecordIndex& index, std::string_view directory, uint32_t databaseID,
                                   bool readOnly, FileVariant variant = FileVariant::kLive);
// Writes the attached links, the changed entries, the filter and the header. Removed entries at the end are dropped,
// and their identifiers handed out again. A filter that cannot be written is no failure: readers then ask the index.
// New links make the header say that versions are unsettled, before they are written; see NoteVersionsSettled.
[[nodiscard]] bool FlushRecordIndex(ZKS_RecordIndex& index);
// The old versions of the records that were stored anew are deleted by the changes that wait, so the flush that
// writes them may tell that versions are settled. Called only once the last of those deletes waits: a flush before
// that would write the header settled while old versions are still live.
void NoteVersionsSettled(ZKS_RecordIndex& index);
// Drops what was not flushed.
void CloseRecordIndex(ZKS_RecordIndex& index);

[[nodiscard]] inline bool HasDeletedEntries(const ZKS_RecordIndex& index) {
  return index.header.flags & kIndexHasDeleted;
}
[[nodiscard]] inline bool HasRemovedEntries(const ZKS_RecordIndex& index) {
  return (index.header.flags & kIndexHasRemoved) || index.lowestRemovedID != 0;
}
[[nodiscard]] inline bool HasGoneEntries(const ZKS_RecordIndex& index) {
  return HasDeletedEntries(index) || HasRemovedEntries(index);
}
inline uint64_t QueuedIndexBytes(const ZKS_RecordIndex& index) { return ChangedEntryBytes(index.entries); }

// Changes header flags for the next flush to write. kIndexHasImages may change only while there are no entries.
void ChangeRecordIndexFlags(ZKS_RecordIndex& index, uint32_t set, uint32_t clear = 0);
// Keeps other threads' readers out while live files change; a copy needs no hold.
[[nodiscard]] bool HoldForCommit(const ZKS_RecordIndex& index, TokenHold& hold);

// Reading. Changes are seen at once. Identifier 0, and one above the highest, is kErrNoSuchRecord.

// The entry as it stands.
[[nodiscard]] bool LocateRecordEntry(ZKS_RecordIndex& index, uint32_t id, ZKS_RecordEntry& entry);
// The same, but a removed entry has no positions, and a live one without a position is an error.
[[nodiscard]] bool GetRecordEntry(ZKS_RecordIndex& index, uint32_t id, ZKS_RecordEntry& entry);
// An identifier above the highest counts as removed, and sets no error.
RecordState TestRecordEntry(ZKS_RecordIndex& index, uint32_t id);

// Changing

// The next identifier; 0 on failure. With `take` it gets an empty entry, for AppendRecordEntry to fill.
[[nodiscard]] uint32_t ReserveRecordID(ZKS_RecordIndex& index, bool take);
// Enters a new record of weight 1 under a reserved identifier, or with `id` 0 under the next. Returns it, or 0.
[[nodiscard]] uint32_t AppendRecordEntry(ZKS_RecordIndex& index, uint32_t id, uint64_t position, uint8_t status,
                                         uint64_t imagePosition);
// These leave a deleted or removed entry alone.
[[nodiscard]] bool SetRecordEntry(ZKS_RecordIndex& index, uint32_t id, uint64_t position, uint8_t status,
                                  uint64_t imagePosition);
[[nodiscard]] bool SetRecordWeight(ZKS_RecordIndex& index, uint32_t id, float weight);
// An unknown identifier counts as deleted or removed already. In a copy, deleting also drops the position, and an
// entry that the file lacks is written as deleted.
[[nodiscard]] bool DeleteRecordEntry(ZKS_RecordIndex& index, uint32_t id);
[[nodiscard]] bool RemoveRecordEntry(ZKS_RecordIndex& index, uint32_t id);
// Makes a deleted entry live again, if it has a position.
[[nodiscard]] bool RecoverRecordEntry(ZKS_RecordIndex& index, uint32_t id);

// Writes the filter anew from the entries, as `generation` (0: the first), and recounts the header's figures. Without
// gone entries a generation other than the first is kept in a filter of no runs.
[[nodiscard]] bool RebuildFilterFromIndex(ZKS_RecordIndex& index, uint32_t generation);

}  // namespace qmv
