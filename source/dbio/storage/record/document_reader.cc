/*
 * Turns the stored values of a column into an entry of a record set, with the first value in the
 * entry itself and later ones chained behind it. FetchDocumentValue chooses by storage kind where
 * the bytes come from. DeliverContent then expands what is compressed and settles whether the
 * entry gets a preview, a file's path or the bytes. A FetchRequest carries the caller's wishes
 * through these steps, and DeliverDocuments adjusts it between the first value and the rest.
 */
#include "storage/record/document_reader.h"

#include "foundation/characters.h"
#include "kit/files.h"
#include "storage/record/value_contents.h"

namespace qmv {
namespace {

// 262,144 bytes. An uncompressed side value of just this length still goes into memory, and one
// byte more sends it to a file.
constexpr size_t kMaxSideValueInMemory = 0x40000;

struct FetchRequest {
  ColumnType type = ColumnType::kDocument;
  uint16_t textFormatID = 0;   // Only this format is previewed, and others come as files. 0: nothing is previewed.
  uint32_t previewLength = 0;  // 0: the whole value.
  bool checkExistence = false;
  ZKS_DATARecord* set = nullptr;  // Of the entry, for it to take the block the set kept; null for a value apart.
};

// A negative preview length counts only where there are several values: -100 gives 0, the whole
// value, for a single one, and 100 for three.
FetchRequest MakeFetchRequest(const ZKS_ColumnEntry& column, uint32_t valueCount, const RecordRequest& request) {
  const int64_t preview = request.previewLength;
  // No text format is set here, so FetchDocumentValue stops after the format and kind, and the
  // bits themselves are not fetched.
  if (column.type == ColumnType::kBit && preview != 0) return {.type = column.type, .previewLength = 1};
  const int64_t length = preview >= 0 ? preview : valueCount > 1 ? -preview : 0;
  return {column.type, request.style.textFormatID, static_cast<uint32_t>(length), request.style.raw};
}

void MakeNull(ZKS_DATAColumn& entry) {
  entry.storageKind = kStoredAsNull;
  entry.isNull = 1;
}

// The entry's value is the path. `keepFile` is true for a file that the store owns, and false for
// a temporary one made for this entry.
[[nodiscard]] bool DeliverFile(ZKS_DATAColumn& entry, const char* path, bool keepFile) {
  if (!SetEntryText(entry, path)) return false;
  entry.isFile = 1;
  entry.keepFile = keepFile;
  return true;
}

[[nodiscard]] bool DeliverInTempFile(ZKS_DATAColumn& entry, ByteSpan content) {
  TempFile file;
  if (!file.Name() || !Z_DownloadToFile(file.path(), content.data(), content.size()) ||
      !DeliverFile(entry, file.path(), false)) {
    return false;
  }
  // Given up only once the entry holds the path; until then a failure leaves the file to `file`.
  file.Keep();
  return true;
}

// The beginning of a content that is longer than `length`, cut between characters.
[[nodiscard]] bool DeliverPreview(ZKS_DBStore& store, ValueContent content, uint32_t length, ZKS_DATAColumn& entry) {
  uint32_t charset = 0;
  ByteVector start;
  // The character that straddles the cut is recognised only whole.
  content.length = std::min(content.length, uint64_t{length} + kCharBufferSize);
  if (!GetDatabaseCharset(store, charset) || !AppendContent(start, content)) return false;
  entry.isWhole = 0;
  return SetEntryText(entry, CutToChars(AsText(start), length, charset));
}

// A content of exactly the preview length is not cut: with 100 asked for, 100 bytes come whole and
// 101 are cut.
[[nodiscard]] bool IsCut(const FetchRequest& request, uint64_t length) {
  return request.previewLength != 0 && length > request.previewLength;
}

// Contents in memory that are not of the text format, and large ones from the side file, are handed over in files.
[[nodiscard]] bool GoesToTempFile(const StoredDocument& value, const FetchRequest& request, uint64_t length) {
  const bool isForeign = request.textFormatID != 0 && value.formatID() != request.textFormatID;
  const bool isBulky = value.kind() == kStoredInSideFile && !value.compressed() && length > kMaxSideValueInMemory;
  return isForeign || isBulky;
}

[[nodiscard]] bool DeliverContent(ZKS_DBStore& store, const StoredDocument& value, ValueContent content,
                                  const FetchRequest& request, ZKS_DATAColumn& entry) {
  // Must outlive the content, which may refer to the expanded bytes in it.
  CodecBlock room;
  // Expanded first, because the tests below are about the length of the plain content and not of
  // the packed one.
  if (value.compressed() && !ExpandColumnValue(store, content, room)) return false;
  if (IsCut(request, content.length)) return DeliverPreview(store, content, request.previewLength, entry);
  // A content that is still a file here is handed over by its path, without reading its bytes.
  if (content.isFile) return DeliverFile(entry, content.path(), true);
  if (GoesToTempFile(value, request, content.length)) return DeliverInTempFile(entry, content.bytes());
  return SetEntryValue(entry, content.bytes());
}

// A content that the entry takes as it is stored is read straight into the entry's bytes.
[[nodiscard]] bool FetchSideValue(ZKS_DBStore& store, const StoredDocument& value, const FetchRequest& request,
                                  ZKS_DATAColumn& entry) {
  ZKS_SideFile* side = GetSideFile(store, request.type);
  ChunkHead head;
  if (!side || !ReadSideValueHead(*side, value.sidePosition(), head)) return false;
  // An empty value leaves the entry without bytes, but not null.
  if (head.length == 0) return true;
  // These tests mirror the branches of DeliverContent. A new case there needs its counterpart
  // here, or side values would pass it by.
  if (!value.compressed() && !IsCut(request, head.length) && !GoesToTempFile(value, request, head.length)) {
    const std::span<uint8_t> room =
        request.set ? MakeEntryRoomIn(*request.set, entry, head.length) : MakeEntryRoom(entry, head.length);
    return room.data() && ReadSideValueBytes(*side, head, room);
  }
  ByteVector content(head.length);
  return ReadSideValueBytes(*side, head, content) &&
         DeliverContent(store, value, ValueContent::Of(content), request, entry);
}

[[nodiscard]] bool FetchOwnedFile(ZKS_DBStore& store, const StoredDocument& value, const FetchRequest& request,
                                  ZKS_DATAColumn& entry) {
  std::string path;
  if (!MapOwnedFileName(store, value.path(), path)) return false;
  // With the check asked for, a missing file gives a null value instead of a path that leads
  // nowhere.
  if (request.checkExistence && !Z_IsValidFileName(path.c_str())) {
    MakeNull(entry);
    return true;
  }
  // The size matters only for the cut, so the file is not asked for it without a preview. The
  // content borrows `path`, which must stay unchanged until delivery.
  const ValueContent content{path.c_str(), request.previewLength != 0 ? Z_GetFileSizeEx(path.c_str()) : 0, true};
  return DeliverContent(store, value, content, request, entry);
}

// Fills an entry that is whole and has no value yet.
[[nodiscard]] bool FetchDocumentValue(ZKS_DBStore& store, const StoredDocument& value, const FetchRequest& request,
                                      ZKS_DATAColumn& entry) {
  entry.formatID = value.formatID();
  entry.storageKind = value.kind();
  entry.isNull = value.kind() == kStoredAsNull;
  const bool isText = request.textFormatID != 0 && value.formatID() == request.textFormatID;
  // A preview of anything but text, or of a link, tells just the format and kind, and is marked as
  // not whole.
  if (request.previewLength != 0 && (!isText || value.kind() == kStoredAsLink)) {
    entry.isWhole = 0;
    return true;
  }
  if (entry.isNull || value.payload.empty()) return true;
  switch (value.kind()) {
    case kStoredInSideFile: return FetchSideValue(store, value, request, entry);
    case kStoredInOwnFile: return FetchOwnedFile(store, value, request, entry);
    case kStoredAsLink: entry.isLink = 1; return SetEntryValue(entry, value.payload);
    default: return DeliverContent(store, value, ValueContent::Of(value.payload), request, entry);
  }
}

}  // namespace

[[nodiscard]] bool DeliverDocuments(ZKS_DBStore& store, const ZKS_ColumnEntry& column, const ImageSection& section,
                                    const RecordRequest& request, ZKS_DATARecord& set) {
  const bool raw = request.style.raw;
  // Raw requests get no entry at all for a BIT column.
  if (section.empty() || (raw && column.type == ColumnType::kBit)) return true;
  ZKS_DATAColumn& entry = AddSetEntry(set, column.columnID, FieldText(column.typeName));
  entry.hasSeveral = section.count > 1;

  FetchRequest fetch = MakeFetchRequest(column, section.count, request);
  // Only the first value may take the set's kept block; the later ones are fetched apart, with no
  // set.
  fetch.set = &set;
  if (!FetchDocumentValue(store, section.firstDocument, fetch, entry)) return false;
  // A raw request ends with the first value, and `hasSeveral` tells that more exist.
  if (raw) return true;
  fetch.set = nullptr;

  // The first value decides for the rest: with a preview of 100, a first text of 60 bytes lets the
  // later ones come whole, while one of 500 has them previewed too.
  if (entry.isWhole) fetch.previewLength = 0;
  ZKS_DATAValue* last = nullptr;
  ByteReader values(section.laterDocuments);
  for (uint32_t number = 2; number <= section.count; ++number) {
    ZKS_DATAColumn fetched{};
    // Runs at the end of each turn and on the early returns, so a value that was not moved on is
    // freed.
    const ScopeExit freeFetched([&] { FreeEntryValue(fetched); });
    if (!FetchDocumentValue(store, ReadStoredDocument(values), fetch, fetched)) return false;
    ZKS_DATAValue* further = MoveToFurtherValue(fetched, number);
    if (!further) return false;
    // Linked at the tail, which keeps the stored order.
    if (last) {
      last->next = further;
    } else {
      entry.further = further;
    }
    last = further;
  }
  return true;
}

}  // namespace qmv
