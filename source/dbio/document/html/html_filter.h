// An HTML document as text, and the hits of that text in the document.
#pragma once

#include <qmvkernel/documents.h>

#include <span>

#include "document/markup/document_input.h"
#include "document/markup/filter_settings.h"

namespace qmv {

// Writes the text to `outputPath`, and the title to `title` unless that is empty.
[[nodiscard]] bool FilterHtmlFile(DocumentSource source, const char* outputPath, const FilterSettings& settings,
                                  std::span<char> title = {});

// The ZKF_TraceProc of HTML.
[[nodiscard]] int32_t HighlightHtmlHits(const char* path, int flags, uint32_t outputCharset, uint16_t lexicalVersion,
                                        ZKF_HitLocator locator, void* context);

}  // namespace qmv
