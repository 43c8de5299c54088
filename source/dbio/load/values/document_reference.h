// References: values that name a document in place of holding it.
//
//   @path^KIND^FORMAT        a file, absolute or below the data directory, or a URL; each tag is optional
//   @first|second            DOCUMENT: a document and its text, or a base reference and its document
//   @one;two;three           BIT: a list
#pragma once

#include "load/values/document_converter.h"

namespace qmv {

// `text` begins with the '@'.
[[nodiscard]] bool ConvertDocumentReference(DocumentConverter& converter, RecordDraft& record, std::string_view text,
                                            const ZKS_ColumnEntry& column, bool keepEmpty);

// The text of an office document or a link, as a value of its own; `text` stays null when there is none to be had.
// `filterName` may be empty.
[[nodiscard]] bool FilterDocumentValue(DocumentConverter& converter, const ZKS_ColumnValue& document,
                                       const std::string& filterName, ColumnValuePtr& text);

}  // namespace qmv
