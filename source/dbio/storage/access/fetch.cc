// Records, columns and weights by identifier, through a data descriptor.

#include "foundation/errors.h"
#include "storage/access/descriptor.h"
#include "storage/columns/column_image.h"

namespace qmv {
namespace {

// They accompany kErrAccessCheck, so that the two entry points that report a missing descriptor
// can be told apart. The column and weight calls answer null there and set no error.
constexpr uint32_t kMarkNewRecordWithoutDescriptor = 2052;
constexpr uint32_t kMarkGetRecordWithoutDescriptor = 2053;

// The rights lie on this frame and go by pointer, so they last just for the call; a null pointer
// stands for no access check. An empty `columns` asks for all of them.
ReadOutcome ReadFromRecordImage(DataDescriptor& desc, uint32_t recordID, std::span<const uint32_t> columns,
                                uint32_t maxImageLength) {
  const ZKS_DATACtrl& control = desc.control;
  const RecordReaderRights rights{control.securityLevel, control.groupID, FieldText(control.password)};
  return ReadRecord(*desc.store, {.recordID = recordID,
                                  .columns = columns,
                                  .style = desc.Style(),
                                  .rights = control.skipAccessCheck ? nullptr : &rights,
                                  .previewLength = control.previewLength,
                                  .maxImageLength = maxImageLength});
}

// Works from the record's index entry instead of its record image. The last set is dropped first,
// because Answer hands out whatever the store holds, and a failed read must not leave an earlier
// record there. A live record without a column image counts as gone too.
ReadOutcome ReadFromColumnImage(DataDescriptor& desc, uint32_t recordID) {
  ZKS_DBStore& store = *desc.store;
  store.lastSet.reset();
  ZKS_RecordEntry entry;
  if (!NeedDataFile(store) || !GetRecordEntry(store.index, recordID, entry)) return ReadOutcome::kFailed;
  if (entry.gone() || entry.imagePosition == 0) return ReadOutcome::kGone;

  // Left empty, the span asks for all columns, so kColumnImageAll passes over the selection.
  std::span<const uint32_t> columns;
  if (desc.source != RecordSource::kColumnImageAll) columns = desc.selected;
  const bool valuesOnly = desc.source == RecordSource::kColumnImageValues;
  store.lastSet = ReadColumnImage(store, entry.imagePosition, columns, desc.Style(), valuesOnly);
  if (!store.lastSet) return ReadOutcome::kFailed;
  // The image is read by position alone, so the identifier and the record's weight are filled in
  // from the index entry.
  store.lastSet->recordID = recordID;
  store.lastSet->weight = entry.weight;
  return ReadOutcome::kFound;
}

ReadOutcome ReadSelectedColumns(DataDescriptor& desc, uint32_t recordID) {
  if (desc.source != RecordSource::kRecordImage) return ReadFromColumnImage(desc, recordID);
  return ReadFromRecordImage(desc, recordID, desc.selected, desc.maxImageLength);
}

// A read that met damage amid changes of another process is made again once each is over, so many times at most: an
// optimiser may begin its next swap while the read waits out the last.
constexpr int kMostReadsAfterDamage = 3;

// A read that found a file changed by another process may have met pages of after the change under the entries of
// before, which the store kept; it is read again once the store has followed, as the files now are. A store that
// cannot follow answers nothing.
template <typename Read>
ReadOutcome ReadFollowing(DataDescriptor& desc, Read read) {
  ReadOutcome outcome = read();
  // Compared after the read, since the read itself may be what found the change. Even a record
  // that was found is then read anew, as it may mix old entries with new pages.
  if (Z_CountOutsideChanges() != desc.outsideChangesSeen) {
    if (!ReopenDescriptorStore(desc)) {
      // Without this, Answer would hand out the set that the distrusted first read left behind.
      desc.store->lastSet.reset();
      return ReadOutcome::kFailed;
    }
    outcome = read();
  }
  // A store that could not be opened again keeps the damage as its error, and is asked again.
  for (int again = 0; outcome == ReadOutcome::kFailed && again < kMostReadsAfterDamage; ++again) {
    // When no change is seen, nothing is read and the next round just asks again. With the two
    // reads above, one call makes five reads at most.
    if (FollowChangeBehindDamage(desc)) outcome = read();
  }
  return outcome;
}

// To the host, an identifier that was never given out is a missing record like any other.
[[nodiscard]] ZKS_DATARecord* Answer(DataDescriptor& desc, ReadOutcome outcome) {
  if (outcome == ReadOutcome::kGone || (outcome == ReadOutcome::kFailed && Z_GetLastError() == kErrNoSuchRecord)) {
    Fail(kErrRecordNotFound);
  }
  // The outcome does not choose the pointer: a read that finds nothing has to leave the last set
  // empty. The store keeps ownership, so the host's pointer holds only until the set is replaced.
  return desc.store->lastSet.get();
}

// 0 unless the record is a deleted one that an update has replaced.
uint32_t NewerVersionOf(DataDescriptor& desc, uint32_t recordID) {
  ZKS_DBStore& store = *desc.store;
  // A column image read also answers kGone for a live record that has no such image. That record
  // is not deleted, so no successor is looked up for it.
  if (TestRecordEntry(store.index, recordID) != kRecordDeleted) return 0;
  if (!desc.links) desc.links = OpenIDLinkMap(store.directory, store.databaseID, true);
  return desc.links ? FollowToCurrent(*desc.links, recordID, store.index.highestID) : 0;
}

[[nodiscard]] const ZKS_DATARecord* GetRecord(DataDescriptor& desc, uint32_t recordID) {
  if (!FollowOutsideChanges(desc)) return nullptr;
  const ReadOutcome outcome = ReadFollowing(desc, [&] { return ReadSelectedColumns(desc, recordID); });
  const bool follows = outcome == ReadOutcome::kGone && desc.control.followUpdates;
  const uint32_t newerID = follows ? NewerVersionOf(desc, recordID) : 0;
  if (newerID == 0) return Answer(desc, outcome);
  // The successor is read once, outside ReadFollowing. If it is gone as well, Answer reports a
  // missing record; the links are not followed a second time.
  ZKS_DATARecord* newer = Answer(desc, ReadSelectedColumns(desc, newerID));
  if (newer) newer->isNewerVersion = 1;
  return newer;
}

// Appends the weights of the selected columns in the order of the image's fields. Fields that
// carry no weight are passed over.
[[nodiscard]] bool CollectColumnWeights(DataDescriptor& desc, uint64_t position) {
  ZKS_ColumnImageFile& images = desc.store->images;
  ByteSpan image;
  if (!NeedColumnImageFile(*desc.store) || !ReadChunkWorkBuffer(images.headed.chunks, position, image)) return false;
  ImageFieldWalker fields(images.columns, image);
  while (const auto field = fields.Next()) {
    const uint32_t columnID = field->column->columnID;
    if (field->weight.empty() || !IsColumnSelected(desc.selected, columnID)) continue;
    desc.weights.push_back({columnID, LoadLE<float>(field->weight.data())});
  }
  return true;
}

ReadOutcome ReadWeights(DataDescriptor& desc, uint32_t recordID, bool recordWeightOnly) {
  // ReadFollowing may run this several times for one call; without the clearing, a repeated read
  // would append to the weights of the one before.
  desc.weights.clear();
  ZKS_RecordEntry entry;
  if (!GetRecordEntry(desc.store->index, recordID, entry)) return ReadOutcome::kFailed;
  if (entry.gone()) return ReadOutcome::kGone;
  if (!recordWeightOnly && entry.imagePosition != 0 && !CollectColumnWeights(desc, entry.imagePosition))
    return ReadOutcome::kFailed;
  // The record's own weight comes last, under column 0. The host gets a bare pointer without a
  // count, so this entry ends the list: weights for columns 3 and 7 are followed by {0, record
  // weight}.
  desc.weights.push_back({0, entry.weight});
  return ReadOutcome::kFound;
}

// The answer points into the descriptor's own vector, which the next call for weights overwrites.
// A gone record gives null, without the error that Answer would set.
[[nodiscard]] const ZKS_DATAWeight* GetWeights(DataDescriptor& desc, uint32_t recordID, bool recordWeightOnly) {
  if (!FollowOutsideChanges(desc)) return nullptr;
  const ReadOutcome outcome = ReadFollowing(desc, [&] { return ReadWeights(desc, recordID, recordWeightOnly); });
  return outcome == ReadOutcome::kFound ? desc.weights.data() : nullptr;
}

[[nodiscard]] bool PrintHostColumn(ZKS_DBStore& store, const ZKS_DATAColumn& given, const ValueStyle& style,
                                   ZKS_DATARecord& set) {
  const ZKS_ColumnEntry* column = FindColumnEntry(store.data.columns, given.columnID);
  // An unknown column, one that holds documents and an empty value are left out of the set, and
  // this is no failure.
  if (!column || HoldsDocuments(*column) || ValueBytes(given).empty()) return true;
  ImageSection section;
  section.values = ValueBytes(given);
  section.phraseKind = kPhrasePlain;
  const bool isJoined = column->type == ColumnType::kChar && !style.separator.empty();
  // Twelve bytes in a column of width 4 make three values. Texts of a CHAR column are counted one
  // by one only if a separator is there to join them; otherwise the section counts as one.
  section.count = HasFixedWidth(*column) ? given.length / column->width : isJoined ? CountTexts(section.values) : 1;

  // Taken before the delivery, which may add no column; an unchanged count then means that there
  // is no entry to complete.
  const uint32_t index = set.columnCount;
  if (!DeliverSection(store, *column, section, style, set)) return false;
  if (set.columnCount == index) return true;
  ZKS_DATAColumn& entry = set.columns[index];
  SetFieldText(entry.typeName, FieldText(given.typeName));
  // Such a section was counted as one above, so whether there are several can only be taken from
  // the host's entry.
  if (!HasFixedWidth(*column) && !isJoined) entry.hasSeveral = given.hasSeveral;
  return true;
}

[[nodiscard]] const ZKS_DATARecord* NewRecord(DataDescriptor& desc, std::span<const ZKS_DATAColumn> values) {
  ZKS_DBStore& store = *desc.store;
  if (!NeedDataFile(store)) return nullptr;
  // Called without values, this hands back the record last read, if it has columns. Otherwise an
  // empty set is made.
  if (values.empty() && store.lastSet && store.lastSet->columnCount != 0) return store.lastSet.get();

  const RecordSetPtr previous = std::move(store.lastSet);  // The values may be its own.
  RecordSetPtr set(AllocDataRecordSet(&store.data, values.size()));
  if (!set) return nullptr;
  ValueStyle style = desc.Style();
  // The style is a copy, so the host's values are printed even through a descriptor set to raw,
  // whose own setting stays.
  style.raw = false;
  for (const ZKS_DATAColumn& given : values) {
    if (!PrintHostColumn(store, given, style, *set)) return nullptr;
  }
  // Stored only once each value is printed; a failure on the way leaves the store without a last
  // set.
  store.lastSet = std::move(set);
  return store.lastSet.get();
}

std::nullptr_t FailWithoutDescriptor(uint32_t mark) {
  FailWithMark(kErrAccessCheck, mark);
  return nullptr;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD const ZKS_DATARecord* ZKF_GetDBDataRecord(ZKS_DATADesc* desc, uint32_t recordID) {
  if (!desc) return FailWithoutDescriptor(kMarkGetRecordWithoutDescriptor);
  return Guarded(nullptr, [&] { return GetRecord(Inside(desc), recordID); });
}

// Reads the one column from the record image, whatever source the descriptor has chosen, and does
// not follow updates. The store's last set is replaced, so a record handed out before is no longer
// valid.
ZKF_NODISCARD const ZKS_DATAColumn* ZKF_GetDBDataColumn(ZKS_DATADesc* desc, uint32_t recordID, uint32_t columnID) {
  if (!desc) return nullptr;
  return Guarded(nullptr, [&]() -> const ZKS_DATAColumn* {
    DataDescriptor& inside = Inside(desc);
    if (!FollowOutsideChanges(inside)) return nullptr;
    const ReadOutcome outcome = ReadFollowing(inside, [&] {
      return ReadFromRecordImage(inside, recordID, {&columnID, 1}, 0);
    });
    const ZKS_DATARecord* set = Answer(inside, outcome);
    return set ? set->columns : nullptr;
  });
}

ZKF_NODISCARD const ZKS_DATAWeight* ZKF_GetDBDataWeight(ZKS_DATADesc* desc, uint32_t recordID, int recordWeightOnly) {
  if (!desc) return nullptr;
  return Guarded(nullptr, [&] { return GetWeights(Inside(desc), recordID, recordWeightOnly != 0); });
}

ZKF_NODISCARD const ZKS_DATARecord* ZKF_NewDBDataRecord(ZKS_DATADesc* desc, const ZKS_DATAColumn* values,
                                                        int32_t count) {
  if (!desc) return FailWithoutDescriptor(kMarkNewRecordWithoutDescriptor);
  // A null pointer or a negative count becomes an empty list, which NewRecord treats as a case of
  // its own.
  const size_t given = values ? std::max(count, 0) : 0;
  return Guarded(nullptr, [&] { return NewRecord(Inside(desc), {values, given}); });
}
