/*
 * Looks up a record's index entry, reads its image and turns the selected columns into a record
 * set that ends up in `store.lastSet`. ReadRecord sorts out failed and gone records first;
 * DecodeImage then checks the rights, sizes the set and fills it column by column from the walker.
 * The previous set is handed along for reuse, so pointers into it do not outlast the next read.
 */
#include "storage/record/record_reader.h"

#include "foundation/errors.h"
#include "storage/record/document_reader.h"
#include "storage/record/image_reader.h"

namespace qmv {
namespace {

// Each check counts only when the head carries that field. Level 0 never passes a security code:
// with a code of 3, levels 1 to 3 are let in, while 0 and 4 are refused.
[[nodiscard]] bool CheckAccess(const ImageHead& head, const RecordReaderRights& rights) {
  if ((head.fields & kHeadHasSecurityCode) && (rights.securityLevel == 0 || rights.securityLevel > head.securityCode)) {
    return Fail(kErrSecurityLevel);
  }
  if ((head.fields & kHeadHasGroup) && rights.groupID != head.groupID) return Fail(kErrWrongGroup);
  if ((head.fields & kHeadHasPassword) && rights.password != FieldText(head.password)) return Fail(kErrWrongPassword);
  return true;
}

// How many entries the set can get. A selection without runs has as many members as words.
size_t MostEntries(const ImageWalker& walker, std::span<const uint32_t> selected) {
  // A 0 among the words marks a run, whose members cannot be counted by words. Three plain
  // identifiers need room for 3 entries in an image of ten columns, and for 2 in one of two.
  const bool isPlainList = !selected.empty() && std::ranges::find(selected, 0U) == selected.end();
  return isPlainList ? std::min(selected.size(), walker.columnCount()) : walker.columnCount();
}

// In the place of the set before, which the read ends.
[[nodiscard]] RecordSetPtr DecodeImage(ZKS_DBStore& store, ImageWalker& walker, const RecordRequest& request,
                                       RecordSetPtr before) {
  const ImageHead& head = walker.head();
  if (walker.failed() || (request.rights && !CheckAccess(head, *request.rights))) return nullptr;
  const size_t capacity = MostEntries(walker, request.columns);
  RecordSetPtr set = RenewDataRecordSet(std::move(before), &store.data, capacity);
  if (!set) return nullptr;
  set->securityCode = head.securityCode;
  set->groupID = head.groupID;
  std::ranges::copy(head.password, set->password);

  // AddSetEntry does not check the room, so the count is tested before each step; a full set also
  // ends the walk early.
  while (set->columnCount < capacity && walker.Next()) {
    const ZKS_ColumnEntry& column = walker.column();
    if (!IsColumnSelected(request.columns, column.columnID)) continue;
    const bool delivered = HoldsDocuments(column)
                               ? DeliverDocuments(store, column, walker.section(), request, *set)
                               : DeliverSection(store, column, walker.section(), request.style, *set);
    if (!delivered) return nullptr;
  }
  return walker.failed() ? nullptr : std::move(set);
}

}  // namespace

ReadOutcome ReadRecord(ZKS_DBStore& store, const RecordRequest& request) {
  // Moved out first, so that every early return leaves `store.lastSet` null.
  RecordSetPtr before = std::move(store.lastSet);
  ZKS_RecordEntry entry;
  if (!NeedDataFile(store) || !GetRecordEntry(store.index, request.recordID, entry)) return ReadOutcome::kFailed;
  if (entry.position == 0 || (entry.gone() && !request.style.raw)) return ReadOutcome::kGone;

  ByteSpan image;
  if (!ReadChunkWorkBuffer(store.data.headed.chunks, entry.position, image, nullptr, request.maxImageLength)) {
    return ReadOutcome::kFailed;
  }
  ImageWalker walker(store, image, entry.status);
  store.lastSet = DecodeImage(store, walker, request, std::move(before));
  if (!store.lastSet) return ReadOutcome::kFailed;
  store.lastSet->recordID = request.recordID;
  store.lastSet->weight = entry.weight;
  return ReadOutcome::kFound;
}

}  // namespace qmv
