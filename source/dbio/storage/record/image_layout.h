// Record images. One is the payload of a chunk of the data file; "packed" is Z_CompressINT32's form.
//
//   packed  the number of columns that the table had when the image was written
//   u32     security code  } each only when its bit is set
//   u32     user group     } in the status of the record's
//   8       password       } entry in the record index
//           a section for each of those columns
//
// A section of a multi-valued column begins with the packed number of values, and ends there when that is 0. Then:
//
//   DATE, NUMBER   the values in key form; all ones in a single-valued column is no value
//   CHAR           packed length, and the values with a NUL each
//   PHRASE         u8 PhraseKind and, unless absent, packed length and the bytes
//   DOCUMENT, BIT  for each value the packed length of its payload and, unless that is 0, a u16 storage word and the
//                  payload
//
// A storage word holds the format in bits 0 to 9, the kStored... kind in bits 11 to 13, and in bit 14 whether the
// content is compressed. The payload is the content, its u64 position in the side file, the path of its own file with
// a NUL, the link, or for null one zero byte.
#pragma once

#include <qmvkernel/storage.h>

#include <algorithm>
#include <array>

#include "foundation/keys.h"
#include "kit/bytes.h"
#include "storage/data/column_table.h"

namespace qmv {

// Bits of a record's status.
constexpr uint8_t kHeadHasSecurityCode = 0x01;
constexpr uint8_t kHeadHasGroup = 0x02;
constexpr uint8_t kHeadHasPassword = 0x04;

struct ImageHead {
  uint32_t columnCount = 0;
  uint8_t fields = 0;  // kHeadHas...; what is not there is zero.
  uint32_t securityCode = 0;
  uint32_t groupID = 0;
  std::array<char, kRecordPasswordLength> password{};
};

ImageHead ReadImageHead(ByteReader& reader, uint8_t status);
void AppendImageHead(ByteVector& image, const ImageHead& head);

enum PhraseKind : uint8_t { kPhraseAbsent = 0, kPhrasePlain = 1, kPhraseCompressed = 2, kPhraseNull = 3 };

constexpr uint16_t kWordFormatMask = 0x03FF;
constexpr uint16_t kWordKindMask = 0x3800;
constexpr uint16_t kWordCompressed = 0x4000;

[[nodiscard]] inline bool HasFixedWidth(const ZKS_ColumnEntry& column) {
  return column.type == ColumnType::kDate || column.type == ColumnType::kNumber;
}

[[nodiscard]] inline bool HoldsDocuments(const ZKS_ColumnEntry& column) {
  return column.type == ColumnType::kDocument || column.type == ColumnType::kBit;
}

// One value of a DOCUMENT or BIT section.
struct StoredDocument {
  uint16_t word = 0;
  ByteSpan payload;

  uint16_t formatID() const { return word & kWordFormatMask; }
  uint16_t kind() const { return word & kWordKindMask; }
  bool compressed() const { return word & kWordCompressed; }
  uint64_t sidePosition() const { return LoadLE<uint64_t>(payload.data()); }
  std::string_view path() const { return reinterpret_cast<const char*>(payload.data()); }
};

struct ImageSection {
  ByteSpan bytes;      // All of it.
  uint32_t count = 0;  // Of its values; 0 when it holds none, whichever way it says so.
  ByteSpan values;     // Without the count and the length; for DOCUMENT and BIT, what ReadStoredDocument reads.
  PhraseKind phraseKind = kPhraseAbsent;
  // DOCUMENT and BIT: the first value as the check of the section read it, and what ReadStoredDocument reads for the
  // others.
  StoredDocument firstDocument;
  ByteSpan laterDocuments;

  bool empty() const { return count == 0; }
};

// Fails, setting no error, when the section overruns the reader's bytes or is not what its kind says.
[[nodiscard]] bool ReadSection(ByteReader& reader, const ZKS_ColumnEntry& column, ImageSection& section);
void AppendAbsentSection(ByteVector& image, const ZKS_ColumnEntry& column);

// Takes the first of a CHAR column's values off `texts`. The last may lack its NUL.
inline std::string_view TakeText(ByteSpan& texts) {
  const std::string_view text = FieldText(AsText(texts));
  texts = texts.subspan(std::min(text.size() + 1, texts.size()));
  return text;
}

inline uint32_t CountTexts(ByteSpan texts) {
  uint32_t count = 0;
  for (; !texts.empty(); ++count) TakeText(texts);
  return count;
}

StoredDocument ReadStoredDocument(ByteReader& values);

// Calls `visit` for each value of such a section, until it returns false.
template <typename Visit>
[[nodiscard]] bool ForEachStoredDocument(const ImageSection& section, Visit visit) {
  ByteReader values(section.values);
  for (uint32_t i = 0; i < section.count; ++i) {
    if (!visit(ReadStoredDocument(values))) return false;
  }
  return true;
}

}  // namespace qmv
