// Giving an HTML document a BASE element, so that its relative links still work once it is stored.
#pragma once

#include "document/markup/document_input.h"

namespace qmv {

// Writes the document to `target` (null or empty: over its own file) with <BASE HREF="url"> before "</HEAD>". Not
// needed without a URL, with a BASE element, without that end tag, or when the document's encoding cannot hold the URL.
// A `urlCharset` of 0 takes the URL as it is.
Rewrite InsertHtmlBaseHref(DocumentSource source, const char* url, uint32_t urlCharset, const char* target);

}  // namespace qmv
