// Converting the values of PHRASE, DOCUMENT and BIT columns.
//
// That needs no other record and nothing of the store, so it can run ahead on a thread with a converter of its own.
#pragma once

#include <qmvkernel/raw_records.h>

#include <optional>
#include <string>

#include "load/values/column_value.h"
#include "load/values/load_formats.h"

namespace qmv {

// One value as the input or the host gave it.
struct RawText {
  std::string_view bytes;  // Those of a text include its NUL.
  bool isChecked = false;  // The host's value hook wants to see it.
  bool isBuilt = false;
  const char* formatName = "";
  const char* storageName = "";
};

inline RawText RawTextOf(const ZKS_RawColumnData& value) {
  return {{value.data, value.length}, value.attribute != 0, value.built != 0, value.formatName, value.storageName};
}

// What a raw descriptor knows of the data file that a record came from.
struct InputFileFacts {
  uint32_t charset = 0;
  std::string separator;
  std::string baseDirectory;  // Ends in '/', or is empty.
};

void NoteInputFile(InputFileFacts& facts, const ZKS_RAWDesc& raw);

struct DocumentConverter {
  const ZKS_RAWDesc* options = nullptr;  // Only what is fixed when the descriptor opens is read from it.
  InputFileFacts input;
  LoadFormats formats;
};

// With `keepEmpty`, an empty value leaves a placeholder. A blank one is no value at all.
[[nodiscard]] bool ConvertDocumentValue(DocumentConverter& converter, RecordDraft& record, const RawText& text,
                                        const ZKS_ColumnEntry& column, bool keepEmpty);

// A value that the host, or the source of a copy, has in a record set. Its temporary files pass to the record.
[[nodiscard]] bool ConvertHostDocument(DocumentConverter& converter, RecordDraft& record, ZKS_DATAColumn& entry,
                                       const ZKS_ColumnEntry& column, bool isNewRecord);

// --- What the parts of the converter share ---

inline void SetValueFormat(ZKS_ColumnValue& value, const ZKS_FormatDict& format) {
  value.formatID = format.formatId;
  value.uncompressed = !format.compress;
}

constexpr uint16_t DefaultKind(bool inSideFile) { return inSideFile ? kStoredInSideFile : kStoredInline; }

// "ALONE", "CLASS", "LINK" and the like.
[[nodiscard]] std::optional<uint16_t> DocumentKindOfWord(std::string_view word);

// A BIT column takes no value that only makes sense in a pair, and an empty one only to be cleared by it.
void AddBitValue(RecordDraft& record, ColumnValuePtr value, const ZKS_ColumnEntry& column, bool keepEmpty);

// After a filter has failed: whether that was for its document's markup, in which case the error is cleared.
[[nodiscard]] bool ForgiveMalformedDocument();

// Replaces an XML document by a copy with the load's parser options, and an HTML document by one with its base
// reference: `base` (may be null), which only those two formats can have, or else the load's default.
[[nodiscard]] bool PrepareMarkupDocument(const DocumentConverter& converter, ColumnValuePtr& document,
                                         const char* base);

}  // namespace qmv
