// Converted values, and the record that they are gathered into.
#pragma once

#include <qmvkernel/storage.h>

#include <memory>
#include <string_view>

#include "kit/owned.h"
#include "storage/data/column_table.h"
#include "storage/record/record_values.h"

namespace qmv {

// Kinds that a document has only while it is converted, beside the kStored... ones.
constexpr uint16_t kKindBaseReference = 0xFFFD;  // Its path is the base of the other document of a pair.
constexpr uint16_t kKindTextOfPair = 0xFFFE;     // It is the other document's text.
constexpr uint16_t kKindIndexOnly = 0xFFFF;      // It is indexed, and not stored.

// Whether a value of this kind has its content stored by the database.
[[nodiscard]] constexpr bool KindStoresContent(uint16_t kind) {
  return kind == kStoredInline || kind == kStoredInSideFile || kind == kStoredInOwnFile;
}

// Frees one value, and deletes the temporary file that it owns.
void FreeColumnValue(ZKS_ColumnValue* value);
using ColumnValuePtr = std::unique_ptr<ZKS_ColumnValue, Closer<FreeColumnValue>>;

// A value with a copy of the bytes, and a NUL behind them that is not counted. Null without memory.
[[nodiscard]] ColumnValuePtr MakeColumnValue(std::string_view bytes);
// A value that names a file.
[[nodiscard]] ColumnValuePtr MakeFileValue(std::string_view path);

// A record being converted. It owns its values; the column converted last comes first.
struct RecordDraft {
  RecordDraft() = default;
  RecordDraft(const RecordDraft&) = delete;
  RecordDraft& operator=(const RecordDraft&) = delete;
  ~RecordDraft();

  ZKS_RecordValues head;
};

// Moves the values of a column that was converted apart to the front of the record.
void AdoptColumnValues(RecordDraft& record, RecordDraft& column);

// DATE, NUMBER and CHAR. A value without bytes is dropped, here and below.
void AddKeyColumnValue(RecordDraft& record, ColumnValuePtr value);
// In a merge, it clears the column.
[[nodiscard]] bool AddPlaceholder(RecordDraft& record, uint32_t columnID);

// How a value stands to those that its column has already.
enum class ValueOrder {
  kBehind,  // It follows them; a column of one value keeps its first.
  kAhead,   // It goes before them; a column of one value keeps its last, a DOCUMENT column its last two.
};

// PHRASE, DOCUMENT and BIT. Null is harmless.
void AddDocumentColumnValue(RecordDraft& record, ColumnValuePtr value, const ZKS_ColumnEntry& column, ValueOrder order);

}  // namespace qmv
