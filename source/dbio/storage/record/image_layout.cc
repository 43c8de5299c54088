/*
 * Parses and builds the bytes of a record image: its head, then the sections of its columns.
 * ReadSection notes where a section starts, has ReadValues consume it by column type, and gets its
 * length from what the reader has left, so the spans it fills point into the image and are good
 * only as long as those bytes. ReadImageHead leaves the check of reader.ok() to its caller, while
 * ReadSection makes it last, for all that it has read.
 */
#include "storage/record/image_layout.h"

namespace qmv {
namespace {

// Guards the accessors of StoredDocument: sidePosition() loads eight bytes whatever the payload's
// size, and path() reads on until a NUL.
[[nodiscard]] bool IsPayloadSound(const StoredDocument& value) {
  switch (value.kind()) {
    case kStoredInSideFile: return value.payload.size() == sizeof(uint64_t);
    case kStoredInOwnFile: return !value.payload.empty() && value.payload.back() == 0;
    default: return true;
  }
}

[[nodiscard]] bool ReadDocuments(ByteReader& reader, ImageSection& section) {
  const ByteSpan start = reader.rest();
  ByteSpan later;
  bool hasContent = false;
  for (uint32_t i = 0; i < section.count; ++i) {
    const StoredDocument value = ReadStoredDocument(reader);
    if (!reader.ok() || !IsPayloadSound(value)) return false;
    hasContent |= !value.payload.empty();
    if (i == 0) {
      section.firstDocument = value;
      later = reader.rest();
    }
  }
  section.values = start.first(start.size() - reader.rest().size());
  section.laterDocuments = later.first(later.size() - reader.rest().size());
  // Values that all have an empty payload make the section count as empty, so that
  // ForEachStoredDocument then visits none of them.
  if (!hasContent) section.count = 0;
  return true;
}

[[nodiscard]] bool ReadValues(ByteReader& reader, const ZKS_ColumnEntry& column, ImageSection& section) {
  switch (column.type) {
    case ColumnType::kDate:
    case ColumnType::kNumber:
      section.values = reader.Take(size_t{section.count} * column.width);
      // Only a single-valued column marks absence with the dummy key; a multi-valued one has a
      // count of 0 and does not get here.
      if (!column.multiValue && IsDummyValue(section.values)) section.count = 0;
      return true;
    case ColumnType::kChar:
    case ColumnType::kUnknown:
      // An overrun is not noticed here, but by the reader.ok() at the end of ReadSection.
      section.values = reader.Take(reader.ReadPacked32());
      if (section.values.empty()) section.count = 0;
      return true;
    case ColumnType::kPhrase:
      section.phraseKind = static_cast<PhraseKind>(reader.Read<uint8_t>());
      if (section.phraseKind == kPhraseAbsent) {
        section.count = 0;
      } else {
        section.values = reader.Take(reader.ReadPacked32());
      }
      return section.phraseKind <= kPhraseNull;
    case ColumnType::kDocument:
    case ColumnType::kBit: return ReadDocuments(reader, section);
  }
  return false;
}

}  // namespace

ImageHead ReadImageHead(ByteReader& reader, uint8_t status) {
  ImageHead head;
  head.columnCount = reader.ReadPacked32();
  head.fields = status & (kHeadHasSecurityCode | kHeadHasGroup | kHeadHasPassword);
  if (status & kHeadHasSecurityCode) head.securityCode = reader.Read<uint32_t>();
  if (status & kHeadHasGroup) head.groupID = reader.Read<uint32_t>();
  if (status & kHeadHasPassword) std::ranges::copy(AsText(reader.Take(head.password.size())), head.password.begin());
  return head;
}

// Goes by `fields`, not by the values, so the same bits must reach the record's status, or
// ReadImageHead would take later bytes for the wrong field.
void AppendImageHead(ByteVector& image, const ImageHead& head) {
  AppendPacked32(image, head.columnCount);
  if (head.fields & kHeadHasSecurityCode) AppendLE<uint32_t>(image, head.securityCode);
  if (head.fields & kHeadHasGroup) AppendLE<uint32_t>(image, head.groupID);
  if (head.fields & kHeadHasPassword) AppendBytes(image, AsBytes({head.password.data(), head.password.size()}));
}

[[nodiscard]] bool ReadSection(ByteReader& reader, const ZKS_ColumnEntry& column, ImageSection& section) {
  const ByteSpan start = reader.rest();
  section = {};
  section.count = column.multiValue ? reader.ReadPacked32() : 1;
  if (section.count != 0 && !ReadValues(reader, column, section)) return false;
  section.bytes = start.first(start.size() - reader.rest().size());
  return reader.ok();
}

void AppendAbsentSection(ByteVector& image, const ZKS_ColumnEntry& column) {
  // A width of 4 gives four dummy bytes, which ReadValues then finds by IsDummyValue.
  if (HasFixedWidth(column) && !column.multiValue) {
    image.insert(image.end(), column.width, kDummyKeyByte);
  } else {
    image.push_back(0);  // A count, a length or a kind.
  }
}

// An empty value has no storage word, so `word` stays 0 and the next value follows at once.
StoredDocument ReadStoredDocument(ByteReader& values) {
  StoredDocument value;
  if (const uint32_t length = values.ReadPacked32()) {
    value.word = values.Read<uint16_t>();
    value.payload = values.Take(length);
  }
  return value;
}

}  // namespace qmv
