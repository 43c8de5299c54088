// An XML document as text, and the hits of that text in the document.
#pragma once

#include <qmvkernel/documents.h>

#include "document/markup/document_input.h"
#include "document/markup/filter_settings.h"

namespace qmv {

// Writes the text to `outputPath`.
[[nodiscard]] bool FilterXMLFile(DocumentSource source, const char* outputPath, const FilterSettings& settings);

// The ZKF_TraceProc of XML.
[[nodiscard]] int32_t HighlightXMLHits(const char* path, int flags, uint32_t outputCharset, uint16_t lexicalVersion,
                                       ZKF_HitLocator locator, void* context);

}  // namespace qmv
