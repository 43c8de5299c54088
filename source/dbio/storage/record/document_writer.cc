/*
 * Writes the document or bit values of a column into an image draft, and settles for each whether
 * its bytes lie in the image, in a side file or in a file of their own. AppendDocument takes a
 * value through fixed stages: its content is found, packed, checked for length and then placed.
 * Packing comes before the check, so the limits apply to the packed length. A value placed outside
 * the image leaves its position or file name there. New files are noted in the store and the draft
 * before they are written, so that a failure on the way leaves their paths known.
 */
#include "storage/record/document_writer.h"

#include <qmvkernel/foundation.h>

#include "foundation/errors.h"
#include "kit/files.h"
#include "storage/record/image_layout.h"

namespace qmv {
namespace {

// 134,217,727 bytes, one less than 128 MiB. Contents in files of their own are exempt from it.
constexpr uint64_t kMaxSideLength = 0x7FFFFFF;
constexpr uint64_t kMaxIndexedTextLength = 0x1FFFFFF;  // Of a column's first text document, which gets indexed.

// One value on its way to its place.
struct Placement {
  const ZKS_ColumnEntry& column;
  const ZKS_ColumnValue& value;
  // Begins as the kind that the value asks for; CheckLength may turn it into kStoredInSideFile.
  uint16_t kind;
  ValueContent content{};
  bool compressed = false;
};

// The kind is later merged into the format word, so an unknown one becomes inline here before its
// bits can get there.
uint16_t KnownKind(uint16_t kind) {
  const bool known =
      kind == kStoredInSideFile || kind == kStoredInOwnFile || kind == kStoredAsLink || kind == kStoredAsNull;
  return known ? kind : uint16_t{kStoredInline};
}

[[nodiscard]] bool AppendStoredValue(ImageDraft& draft, const Placement& placement, const ValueContent& payload) {
  AppendPacked32(draft.bytes, static_cast<uint32_t>(payload.length));
  // An empty value is its zero length alone, with no format word, so its format and kind are not
  // stored.
  if (payload.length == 0) return true;
  AppendLE<uint16_t>(draft.bytes, (placement.value.formatID & kWordFormatMask) | placement.kind |
                                      (placement.compressed ? kWordCompressed : 0));
  return AppendContent(draft.bytes, payload);
}

// Also moves a content that is too long for the image into the side file.
[[nodiscard]] bool CheckLength(ImageDraft& draft, Placement& placement, bool isFirst) {
  const uint64_t length = placement.content.length;
  const bool isIndexedText =
      isFirst && placement.column.type == ColumnType::kDocument && placement.value.formatID == draft.store.textFormatID;
  const bool hasOwnFile = placement.kind == kStoredInOwnFile;
  // Own files do not add to the draft's total, except for the indexed text. The total runs on over
  // the draft's values: with a limit of 1000, one of 600 passes and a following one of 500 makes
  // 1100 and is refused.
  if (!hasOwnFile || isIndexedText) {
    draft.documentTotal += length;
    if (draft.documentTotal > draft.sizeLimit) return Refuse(draft, Fail(kErrRecordTooLarge));
  }
  if ((!hasOwnFile && length > kMaxSideLength) || (isIndexedText && length > kMaxIndexedTextLength)) {
    return Refuse(draft, FailWithMark(kErrValueTooLarge, placement.column.columnID));
  }
  // Changes the kind that AppendDocument switches on, so the check must come before the placing. A
  // short value that asked for the side file stays there.
  if (!hasOwnFile && length > kMaxInlineLength) placement.kind = kStoredInSideFile;
  return true;
}

[[nodiscard]] bool PlaceInSideFile(ImageDraft& draft, const Placement& placement) {
  ZKS_SideFile* side = GetSideFile(draft.store, placement.column.type);
  if (!side) return false;
  const ValueContent& content = placement.content;
  const uint64_t position =
      WriteSideValue(*side, {content.data, static_cast<uint32_t>(content.length), content.isFile});
  // The image gets this position instead of the content, so the stored length is 8 however long
  // the value is.
  uint8_t payload[sizeof position];
  StoreLE<uint64_t>(payload, position);
  // Position 0 means that the side file did not take the value.
  return position != 0 && AppendStoredValue(draft, placement, ValueContent::Of(payload));
}

// A file keeps its suffix, bytes get their format's first, and what is compressed gets none.
[[nodiscard]] bool ChooseSuffix(const Placement& placement, std::string& suffix) {
  if (placement.compressed) return true;
  if (placement.content.isFile) {
    const int32_t offset = Z_GetFileNameSuffixOffset(placement.content.path());
    // A negative offset means that the name has no suffix, and none is given.
    if (offset >= 0) suffix = placement.content.path() + offset;
    return true;
  }
  ZKS_FormatDict format{};
  if (!ZKF_GetFormatDict(placement.value.formatID, nullptr, nullptr, &format)) return false;
  const std::string_view suffixes = FieldText(format.suffixes);
  // Takes the first of a list: ".a;.b" would give ".a". Without a separator the whole text is
  // taken.
  suffix = suffixes.substr(0, suffixes.find_first_of(";, "));
  return true;
}

// `number` is that of the column's last file. The file is made in the store's folder, and named in the image as the
// host named that folder.
[[nodiscard]] bool PlaceInOwnFile(ImageDraft& draft, const Placement& placement, uint32_t& number) {
  ZKS_DBStore& store = draft.store;
  std::string suffix;
  if (!ChooseSuffix(placement, suffix)) return false;
  std::string name, path;
  do {
    // The number is shared by the column's values, so the search goes on behind the last one
    // tried: with 1 and 2 taken, this file gets 3 and the next tries 4. Wrapping round to 0 means
    // that all numbers are used up.
    if (++number == 0) return FailOnFile(kErrNoFreeFileName, store.namedDirectory);
    name = MakeColumnFileName("", store.databaseID, placement.column.columnID, draft.recordID, number, suffix);
    path = store.directory + name;
  } while (Z_IsValidFileName(path.c_str()));
  const std::string stored = store.namedDirectory + name;

  // Noted before the write, since a copy that breaks off may already have made the file.
  AddPendingFileName(store.newFiles, path);
  draft.ownedFiles.push_back(path);
  const ValueContent& content = placement.content;
  const bool written = content.isFile ? Z_CopyFile(content.path(), path.c_str())
                                      : Z_DownloadToFile(path.c_str(), content.data, content.length);
  // The length takes in the closing zero, so that the name can be read back as a C string.
  return written && AppendStoredValue(draft, placement, {stored.c_str(), stored.size() + 1});
}

[[nodiscard]] bool AppendDocument(ImageDraft& draft, const ZKS_ColumnEntry& column, const ZKS_ColumnValue& value,
                                  bool isFirst, uint32_t& fileNumber) {
  Placement placement{column, value, KnownKind(value.storageKind), ValueContent::Of(value.bytes())};
  // One byte of payload, because a length of 0 would leave out the word that says the value is
  // null.
  if (placement.kind == kStoredAsNull) return AppendStoredValue(draft, placement, {"", 1});
  // A link keeps the value's own bytes, even where the value is flagged as a file.
  if (value.isFile && placement.kind != kStoredAsLink && !ContentOfFile(value.data, placement.content)) {
    return Refuse(draft, false);
  }
  // Must live until the value is placed, as the content may refer to the packed bytes in it.
  CodecBlock room;
  if (!PackDraftValue(draft, value, placement.content, room, placement.compressed)) return false;
  if (!CheckLength(draft, placement, isFirst)) return false;
  switch (placement.kind) {
    case kStoredInSideFile: return PlaceInSideFile(draft, placement);
    case kStoredInOwnFile: return PlaceInOwnFile(draft, placement, fileNumber);
    default: return AppendStoredValue(draft, placement, placement.content);
  }
}

// The column's next value that is no placeholder.
[[nodiscard]] const ZKS_ColumnValue* NextDocument(const ZKS_ColumnEntry& column, const ZKS_ColumnValue& previous) {
  // In a column with single values, whatever follows the first is passed over.
  if (!column.multiValue) return nullptr;
  // A column's values must stand next to each other in the list: the walk ends at the first one of
  // another column.
  for (const ZKS_ColumnValue* value = previous.next; value && value->columnID == column.columnID; value = value->next) {
    if (value->valueCount != 0) return value;
  }
  return nullptr;
}

}  // namespace

[[nodiscard]] bool PackDraftValue(ImageDraft& draft, const ZKS_ColumnValue& value, ValueContent& content,
                                  CodecBlock& room, bool& gained) {
  gained = false;
  if (draft.uncompressed || !IsWorthPacking(value, content)) return true;
  if (value.packed.empty()) return PackColumnValue(draft.store, content, room, gained);
  // Bytes that came packed are used only when shorter: 900 for a content of 1000 are taken, 1000
  // are not.
  gained = value.packed.size() < content.length;
  if (gained) content = ValueContent::Of(value.packed);
  return true;
}

[[nodiscard]] bool AppendDocumentSection(ImageDraft& draft, const ZKS_ColumnEntry& column,
                                         const ZKS_ColumnValue& first) {
  if (column.multiValue) {
    uint32_t count = 0;
    // Counts by the same walk that the loop below writes by; if the two differed, the stored count
    // would not match the values behind it. `first` is counted without a test for a placeholder.
    for (const ZKS_ColumnValue* value = &first; value; value = NextDocument(column, *value)) ++count;
    AppendPacked32(draft.bytes, count);
  }
  uint32_t fileNumber = 0;
  for (const ZKS_ColumnValue* value = &first; value; value = NextDocument(column, *value)) {
    if (!AppendDocument(draft, column, *value, value == &first, fileNumber)) return false;
  }
  return true;
}

}  // namespace qmv
