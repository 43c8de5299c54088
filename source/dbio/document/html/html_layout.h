// Where the text of an HTML document gets line breaks, blank lines and separators, and which elements give none of it.
// These bytes decide index positions and hit offsets, so they never change.
#pragma once

#include "document/html/html_scanner.h"

namespace qmv {

void ApplyHtmlLayout(ZKS_MarkupScanCtx& scan, HtmlTag tag);

// Scans and lays out the whole input, or as much as it takes to find all the hits.
[[nodiscard]] bool FilterHtmlStream(ZKS_MarkupScanCtx& scan);

}  // namespace qmv
