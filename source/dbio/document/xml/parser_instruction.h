// Writing the load's parser options into the stored copy of an XML document, where every later filtering finds them.
#pragma once

#include "document/markup/document_input.h"
#include "document/xml/xml_prolog.h"

namespace qmv {

// Writes the document to `target` (null or empty: over its own file) with a parser instruction after the prolog's last
// processing instruction, or with `overwrite` in place of the one it has. Not needed when no option is set, when it has
// one that is to stay, or when its encoding cannot hold the names, which are in `optionsCharset` (0: as they are).
Rewrite WriteParserOptions(DocumentSource source, ZKS_XMLParserOptions options, uint32_t optionsCharset, bool overwrite,
                           const char* target);

}  // namespace qmv
