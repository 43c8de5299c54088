/*
 * Carries one record from a source store into a target store. The index entry is read first, then
 * the image is gathered in memory section by section, and after that it is stored as a new chunk
 * and entered in the target's index. Sections of removed columns fall away, and side values are
 * written anew into the target's side files. The steps share one RecordCopy, and the last error
 * decides whether a failure is damage to pass over or ends the copy. The target's busy flag stays
 * set after a failure, so that the target takes no further record.
 */
#include "storage/rebuild/record_copy.h"

#include "foundation/errors.h"
#include "storage/columns/column_image.h"
#include "storage/record/image_reader.h"
#include "storage/record/value_contents.h"

namespace qmv {
namespace {

// Up to this version a removal could leave its identifier in the place of the next record's position.
constexpr float kLastVersionWithLostPositions = 4.5F;

// The work state of one record. GatherSections fills `sections`, `head` and `unneededFiles` anew
// at each attempt, and StoreRecord writes what the last attempt left there.
struct RecordCopy {
  ZKS_DBStore& source;
  ZKS_DBStore& target;
  ZKS_RecordEntry entry{};

  ByteVector sections{};  // Those that are kept.
  ImageHead head{};       // It counts them.
  std::vector<std::string> unneededFiles{};
};

// Whether the last failure lies in the stored bytes, so that no other attempt could succeed.
[[nodiscard]] bool FailedOnDamage() {
  // The answer rests on the last error, so it must be asked for before another call can replace
  // that.
  const int32_t code = Z_GetLastError();
  return code == kErrDamagedChunk || code == kErrNoRecordPosition || code == kErrReadPastEnd;
}

// The slot is added before its name is mapped, so a failure can leave an unfinished name at the
// end; CopyRecord then clears the list.
[[nodiscard]] bool NoteOwnedFiles(RecordCopy& copy, const ImageSection& section) {
  return ForEachStoredDocument(section, [&](const StoredDocument& value) {
    return value.kind() != kStoredInOwnFile ||
           MapOwnedFileName(copy.source, value.path(), copy.unneededFiles.emplace_back());
  });
}

// Copies the side values of a section, and writes their new positions into its `copied` bytes.
[[nodiscard]] bool CopySideValues(RecordCopy& copy, ColumnType type, const ImageSection& section,
                                  std::span<uint8_t> copied) {
  ByteVector content;
  return ForEachStoredDocument(section, [&](const StoredDocument& value) {
    // Values of other kinds went over whole with the section's bytes.
    if (value.kind() != kStoredInSideFile) return true;
    ZKS_SideFile* from = GetSideFile(copy.source, type);
    ZKS_SideFile* to = from ? GetSideFile(copy.target, type) : nullptr;
    if (!to || !ReadSideValue(*from, value.sidePosition(), content)) return false;
    const uint64_t position = WriteSideValue(*to, {content.data(), static_cast<uint32_t>(content.size())});
    // The payload is a view into the section, so its offset there holds in the copy too: a payload
    // that begins at byte 5 has bytes 5 to 12 of the copy overwritten.
    StoreLE<uint64_t>(&copied[value.payload.data() - section.bytes.data()], position);
    return position != 0;
  });
}

// Starts from nothing, so that a second attempt at a guessed position keeps no remains of the
// first.
[[nodiscard]] bool GatherSections(RecordCopy& copy, uint64_t position) {
  ByteSpan image;
  if (!ReadChunkWorkBuffer(copy.source.data.headed.chunks, position, image)) return false;
  ImageWalker walker(copy.source, image, copy.entry.status);
  copy.sections.clear();
  copy.unneededFiles.clear();
  copy.head = walker.head();
  // Counted again from the kept sections: an image of five, two of them of removed columns, ends
  // with 3.
  copy.head.columnCount = 0;
  while (walker.Next()) {
    const ZKS_ColumnEntry& column = walker.column();
    const ImageSection& section = walker.section();
    // A deleted record keeps no section, but its image is still walked for the owned files that it
    // names.
    if (copy.entry.gone() || column.columnID == 0) {
      if (HoldsDocuments(column) && !NoteOwnedFiles(copy, section)) return false;
      continue;
    }
    ++copy.head.columnCount;
    AppendBytes(copy.sections, section.bytes);
    // Taken after the append, which may move the buffer.
    const std::span<uint8_t> copied = std::span(copy.sections).last(section.bytes.size());
    if (HoldsDocuments(column) && !CopySideValues(copy, column.type, section, copied)) return false;
  }
  // The walk also ends on a failure, so the end of the loop alone does not prove that the image
  // was read whole.
  return !walker.failed();
}

// Where the image of a record with a lost position lies: behind that of the record before it. 0 when it is no such
// case.
uint64_t GuessLostPosition(ZKS_DBStore& source, uint32_t recordID, uint64_t stored) {
  // The probes below may fail with errors of their own, while CopyRecord still has to judge the
  // first failure.
  const ErrorLock keepCause;
  ZKS_RecordIndex& index = source.index;
  ZKS_RecordEntry previous;
  ChunkHead head;
  // The stored position is tried as an identifier. If record 8 holds 5, record 5 is removed, and
  // record 7 lies at 1000 with an extent of 64, the guess for record 8 is 1064.
  const bool found = index.header.version <= kLastVersionWithLostPositions && stored != 0 &&
                     stored <= index.highestID &&
                     TestRecordEntry(index, static_cast<uint32_t>(stored)) == kRecordRemoved &&
                     GetRecordEntry(index, recordID - 1, previous) &&
                     ReadChunkHead(source.data.headed.chunks, previous.position, head);
  return found ? previous.position + head.extent.size : 0;
}

[[nodiscard]] bool GatherRecord(RecordCopy& copy, uint32_t recordID) {
  if (GatherSections(copy, copy.entry.position)) return true;
  // A guess is made after damage alone; any other failure goes up unchanged.
  const uint64_t guess = FailedOnDamage() ? GuessLostPosition(copy.source, recordID, copy.entry.position) : 0;
  return guess != 0 && GatherSections(copy, guess);
}

[[nodiscard]] bool StoreRecord(RecordCopy& copy, uint32_t recordID) {
  ZKS_DBStore& target = copy.target;
  ByteVector head;
  AppendImageHead(head, copy.head);
  const ZKS_ChunkPiece pieces[] = {{head.data(), static_cast<uint32_t>(head.size())},
                                   {copy.sections.data(), static_cast<uint32_t>(copy.sections.size())}};
  ZKS_RecordEntry entry = copy.entry;
  // The index entry is set last, so it does not point to a chunk or column image that failed to be
  // stored.
  return StoreChunkPieces(target.data.headed.chunks, pieces, entry.position) &&
         (!IsColumnImageFileOpen(target.images) ||
          CopyColumnImage(copy.source.images, entry.imagePosition, target.images)) &&
         SetRecordEntry(target.index, recordID, entry.position, entry.status, entry.imagePosition);
}

[[nodiscard]] RecordCopyOutcome Succeeded(bool succeeded) {
  return succeeded ? RecordCopyOutcome::kCopied : RecordCopyOutcome::kFailed;
}

// A live record whose image is lost stays deleted, with its cause as the last error.
[[nodiscard]] RecordCopyOutcome DropUnreadable(RecordCopy& copy, uint32_t recordID) {
  ZKS_RecordIndex& index = copy.target.index;
  // A record that was deleted already loses nothing by the damage, and counts as copied.
  if (copy.entry.gone()) return Succeeded(RemoveRecordEntry(index, recordID));
  // Deleting the entry may change the last error, so the cause is kept across it.
  S_ErrorState cause;
  Z_SaveError(&cause);
  if (!DeleteRecordEntry(index, recordID)) return RecordCopyOutcome::kFailed;
  Z_RestoreError(&cause);
  return RecordCopyOutcome::kLostLive;
}

[[nodiscard]] RecordCopyOutcome CopyRecord(RecordCopy& copy, uint32_t recordID) {
  ZKS_RecordIndex& index = copy.target.index;
  // An entry that the file lacks, cut short by a crash, is as damaged as one that cannot be decoded.
  if (!GetRecordEntry(copy.source.index, recordID, copy.entry)) {
    // With no readable entry nothing tells whether the record was live, so the outcome is kCopied
    // and not kLostLive.
    return Succeeded((FailedOnDamage() || Z_GetLastError() == kErrNoSuchRecord) && DeleteRecordEntry(index, recordID));
  }
  if (copy.entry.removed()) return RecordCopyOutcome::kCopied;
  if (!GatherRecord(copy, recordID)) {
    // A list from an image read in part is not handed on.
    copy.unneededFiles.clear();
    return FailedOnDamage() ? DropUnreadable(copy, recordID) : RecordCopyOutcome::kFailed;
  }
  // Without a kept section no chunk is stored, and the identifier becomes removed. This also meets
  // a live record whose sections all belonged to removed columns.
  return Succeeded(copy.head.columnCount == 0 ? RemoveRecordEntry(index, recordID) : StoreRecord(copy, recordID));
}

}  // namespace

[[nodiscard]] RecordCopyOutcome CopyStoredRecord(ZKS_DBStore& source, uint32_t recordID, ZKS_DBStore& target,
                                                 std::vector<std::string>& unneededFiles) {
  if (std::exchange(target.data.headed.busy, true)) return RecordCopyOutcome::kFailed;
  RecordCopy copy{source, target};
  const RecordCopyOutcome outcome = CopyRecord(copy, recordID);
  if (outcome == RecordCopyOutcome::kFailed) return outcome;
  unneededFiles.insert(unneededFiles.end(), copy.unneededFiles.begin(), copy.unneededFiles.end());
  target.data.headed.busy = false;
  target.dirty = true;
  return outcome;
}

}  // namespace qmv
