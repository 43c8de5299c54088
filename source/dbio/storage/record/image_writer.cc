/*
 * Builds a record's new image in memory, then stores it with its column image and releases what it
 * replaces. WriteRecordImage makes the head and has AppendSections fill one slot for each column
 * of the table, from the record, from the old image in a merge, or as absent. The DraftSection
 * notes made on the way steer the rest: which slots go into the column image, and which old
 * contents may be released. A fault of the record ends the work before the image is stored, with
 * `refused` set in the draft; other failures come out as kFailed.
 */
#include "storage/record/image_writer.h"

#include "foundation/errors.h"
#include "kit/files.h"
#include "storage/columns/column_image.h"
#include "storage/record/document_writer.h"

namespace qmv {
namespace {

// What became of a column's slot in the draft.
struct DraftSection {
  // An offset into the draft's bytes and not a span, since the bytes may move in memory while
  // later sections are appended.
  size_t start = 0;
  size_t length = 0;
  // Also set for an inherited section that is not empty; when no slot has it, a replacement comes
  // out as kEmpty.
  bool hasValue = false;
  bool kept = false;  // Copied from the old image, with the contents that it refers to.
};

// Lays the record's attributes over the inherited ones. One that is not given keeps the old value,
// while a given 0 clears it, because its bit is then left out of `fields`.
ImageHead MakeImageHead(const ZKS_RecordHead& record, size_t columnCount, const ImageHead& inherited) {
  ImageHead head = inherited;
  head.columnCount = static_cast<uint32_t>(columnCount);
  if (record.securityCode != kAttributeNotGiven) head.securityCode = record.securityCode;
  if (record.groupID != kAttributeNotGiven) head.groupID = record.groupID;
  const std::string_view password(record.password, kRecordPasswordLength);
  if (password.find_first_not_of(kPasswordNotGiven) != std::string_view::npos) {
    // Cleared first, so that a password of 3 characters over one of 8 leaves none of the old tail.
    head.password = {};
    std::ranges::copy(FieldText(password), head.password.begin());
  }
  head.fields = (head.securityCode ? kHeadHasSecurityCode : 0) | (head.groupID ? kHeadHasGroup : 0) |
                (head.password[0] ? kHeadHasPassword : 0);
  return head;
}

// The first value to store in the column, if any. `named` tells whether the record mentions the column at all.
[[nodiscard]] const ZKS_ColumnValue* FindValue(const ZKS_RecordHead& record, const ZKS_ColumnEntry& column,
                                               bool& named) {
  named = false;
  // A slot whose column ID is 0 matches no value and counts as not named.
  if (column.columnID == 0) return nullptr;
  for (const ZKS_ColumnValue* value = record.values; value; value = value->next) {
    if (value->columnID != column.columnID) continue;
    named = true;
    const bool isNull = value->storageKind == kStoredAsNull;
    // Passed over, so a later value of the same column can still be taken. `named` stays true all
    // the same, so in a merge such a value alone removes the old one.
    if (value->valueCount == 0 || (isNull && column.type == ColumnType::kBit)) continue;
    const size_t shortest = HasFixedWidth(column) ? column.width : 1;
    // The first value that gets this far decides, and later ones are not tried. One of 5 bytes for
    // a NUMBER column of width 8 is too short, and the column is stored as absent.
    return value->bytes().size() >= shortest && (IsTextType(column.type) || !isNull) ? value : nullptr;
  }
  return nullptr;
}

// The smaller limit holds: with a `sizeLimit` of 4096, a value of 5000 bytes is refused under its
// column's ID.
[[nodiscard]] bool CheckValueLength(ImageDraft& draft, const ZKS_ColumnEntry& column, uint64_t length) {
  return length <= std::min(kMaxInlineLength, draft.sizeLimit) ||
         Refuse(draft, FailWithMark(kErrValueTooLarge, column.columnID));
}

[[nodiscard]] bool AppendPhraseSection(ImageDraft& draft, const ZKS_ColumnEntry& column, const ZKS_ColumnValue& value) {
  const bool isNull = value.storageKind == kStoredAsNull;
  ValueContent text = isNull ? ValueContent{"", 1} : ValueContent::Of(value.bytes());
  CodecBlock room;
  bool compressed = false;
  // The length is checked after packing, so a phrase that is too long as given can still pass once
  // compressed.
  if (!PackDraftValue(draft, value, text, room, compressed) || !CheckValueLength(draft, column, text.length)) {
    return false;
  }
  draft.bytes.push_back(isNull ? kPhraseNull : compressed ? kPhraseCompressed : kPhrasePlain);
  AppendPacked32(draft.bytes, static_cast<uint32_t>(text.length));
  return AppendContent(draft.bytes, text);
}

[[nodiscard]] bool AppendKeySection(ImageDraft& draft, const ZKS_ColumnEntry& column, const ZKS_ColumnValue& value) {
  if (!CheckValueLength(draft, column, value.length)) return false;
  if (HasFixedWidth(column)) {
    // The count follows from the bytes, so that the section can be walked whatever the value claims.
    const uint32_t count = column.multiValue ? value.length / column.width : 1;
    // A multi-valued column of width 4 given 14 bytes stores a count of 3 and 12 bytes, and drops
    // the last 2. FindValue has seen to it that there is at least one whole value.
    if (column.multiValue) AppendPacked32(draft.bytes, count);
    AppendBytes(draft.bytes, value.bytes().first(size_t{count} * column.width));
  } else {
    // The count is taken from the record as it stands; a reader steps over the section by its
    // length, so a wrong count does not shift the columns behind it.
    if (column.multiValue) AppendPacked32(draft.bytes, value.valueCount);
    AppendPacked32(draft.bytes, value.length);
    AppendBytes(draft.bytes, value.bytes());
  }
  return true;
}

[[nodiscard]] bool AppendValueSection(ImageDraft& draft, const ZKS_ColumnEntry& column, const ZKS_ColumnValue& value) {
  if (HoldsDocuments(column)) return AppendDocumentSection(draft, column, value);
  if (column.type == ColumnType::kPhrase) return AppendPhraseSection(draft, column, value);
  return AppendKeySection(draft, column, value);
}

[[nodiscard]] bool AppendSections(ImageDraft& draft, const ZKS_RecordHead& record,
                                  std::span<const ImageSection> inherited, std::span<DraftSection> sections) {
  for (size_t slot = 0; slot < sections.size(); ++slot) {
    // Looked at before each column, so that a record over the limit is given up before more of its
    // values are stored.
    if (draft.bytes.size() > draft.sizeLimit) return Refuse(draft, Fail(kErrRecordTooLarge));
    const ZKS_ColumnEntry& column = draft.store.data.columns[slot];
    DraftSection& section = sections[slot];
    section.start = draft.bytes.size();
    bool named = false;
    if (const ZKS_ColumnValue* value = FindValue(record, column, named)) {
      if (!AppendValueSection(draft, column, *value)) return false;
      section.hasValue = true;
    } else if (!named && slot < inherited.size()) {
      // Copied byte for byte, with any side positions and file paths in it. The new image thus
      // takes over those contents, and `kept` stops ReleaseReplacedSections from giving them up.
      AppendBytes(draft.bytes, inherited[slot].bytes);
      section.hasValue = !inherited[slot].empty();
      section.kept = true;
    } else {
      // Reached when the record names the column without a usable value, or when there is nothing
      // to inherit: no merge, or a column that the old image has no section for.
      AppendAbsentSection(draft.bytes, column);
    }
    section.length = draft.bytes.size() - section.start;
  }
  // The check in the loop comes before a section is appended, so the last one is measured here.
  return draft.bytes.size() <= kMaxImageLength || Refuse(draft, Fail(kErrRecordTooLarge));
}

// Only slots with a value become pieces. The pieces point into the draft's bytes, which must not
// grow from here on. Without an open column image file, `position` stays as it was.
[[nodiscard]] bool StoreColumnImage(const ImageDraft& draft, std::span<const DraftSection> sections,
                                    uint64_t& position) {
  ZKS_DBStore& store = draft.store;
  if (!IsColumnImageFileOpen(store.images)) return true;
  std::vector<ZKS_ImagePiece> pieces;
  pieces.reserve(sections.size());
  for (size_t slot = 0; slot < sections.size(); ++slot) {
    const DraftSection& section = sections[slot];
    if (!section.hasValue) continue;
    pieces.push_back({store.data.columns[slot].columnID, ByteSpan(draft.bytes).subspan(section.start, section.length)});
  }
  return BuildColumnImage(store.images, pieces, position, false);
}

[[nodiscard]] bool ReleaseReplacedSections(const ImageDraft& draft, const ZKS_ImageReader& old,
                                           std::span<const DraftSection> sections) {
  ZKS_DBStore& store = draft.store;
  ZKS_PendingFiles& released = store.releasedFiles;
  const auto releasedBefore = std::ssize(released);
  for (size_t slot = 0; slot < old.sections.size(); ++slot) {
    if (!sections[slot].kept && !ReleaseSectionContents(store, store.data.columns[slot], old.sections[slot])) {
      return false;
    }
  }
  // The name of an old file that had gone missing was free, and may be a new file's now.
  const auto isNew = [&](const std::string& path) { return std::ranges::count(draft.ownedFiles, path) != 0; };
  // Looks only at the names that this call has added; what earlier changes released stays listed.
  released.erase(std::remove_if(released.begin() + releasedBefore, released.end(), isNew), released.end());
  return true;
}

// Sets `entry.position`. The image goes to an extent of its own and the old one is given up: readers of other
// processes that read the record index before the change go on reading the old image whole until the change commits,
// where a rewrite in its place could reach them half done with no sign of it.
[[nodiscard]] bool StoreImage(const ImageDraft& draft, const ImageOrder& order, ZKS_RecordEntry& entry) {
  ZKS_ChunkFile& chunks = draft.store.data.headed.chunks;
  const ZKS_ImageReader* old = order.old;
  // The new image is stored while the old extent is still taken, so it cannot be placed over the
  // old one.
  return StoreChunk(chunks, draft.bytes, entry.position) && (!old || FreeChunkExtent(chunks, old->extent));
}

}  // namespace

WriteOutcome WriteRecordImage(ZKS_DBStore& store, const ZKS_RecordHead& record, const ImageOrder& order,
                              ZKS_RecordEntry& entry) {
  constexpr size_t kUsualImageLength = 512;
  const ZKS_ImageReader nothing;
  // Without a merge the old image lends nothing, neither head nor sections, but it is still
  // replaced and released through `order.old`.
  const ZKS_ImageReader& inherited = order.old && order.merge ? *order.old : nothing;
  std::vector<DraftSection> sections(store.data.columns.size());
  ImageDraft draft{.store = store, .recordID = order.recordID, .uncompressed = record.uncompressed != 0};
  if (order.sizeLimit != 0) draft.sizeLimit = std::min<uint64_t>(order.sizeLimit, kMaxImageLength);
  draft.bytes.reserve(kUsualImageLength);

  // The head counts the table's present columns, so replacing an image of 3 columns in a table of
  // 4 gives one with 4 sections.
  const ImageHead head = MakeImageHead(record, sections.size(), inherited.head);
  AppendImageHead(draft.bytes, head);
  if (!AppendSections(draft, record, inherited.sections, sections)) {
    if (!draft.refused) return WriteOutcome::kFailed;
    for (const std::string& path : draft.ownedFiles) DeleteFileQuietly(path.c_str());
    return WriteOutcome::kRefused;
  }
  // A replacement only: a new record without values is still written. Nothing has been stored or
  // released at this point, so the old record stands as it was.
  if (order.old && std::ranges::none_of(sections, &DraftSection::hasValue)) return WriteOutcome::kEmpty;

  // The status must carry these bits, as the image itself does not tell which fields its head has.
  entry.status = head.fields;
  entry.imagePosition = order.old ? order.old->entry.imagePosition : 0;
  // The release comes last, so that a failure to store either image leaves the old contents
  // unreleased.
  const bool stored = StoreColumnImage(draft, sections, entry.imagePosition) && StoreImage(draft, order, entry) &&
                      (!order.old || ReleaseReplacedSections(draft, *order.old, sections));
  return stored ? WriteOutcome::kWritten : WriteOutcome::kFailed;
}

}  // namespace qmv
