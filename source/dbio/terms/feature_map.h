// From a term's place in the text to the attribute of its position, which says in what elements it stands:
//
//   BITS    a bit for each open element
//   BRIEF   the value of the innermost element's feature, or else its own; outside all, that of the last counter
//   ENTIRE  an occurrence number, under which the .AIDX lists every open element, their features, and every counter
#pragma once

#include "lexparse/term_chain.h"
#include "terms/column_terms.h"
#include "terms/feature_capture.h"

namespace qmv {

// Replaces each term's `offset` by its attribute. Under ENTIRE it posts to the source's feature tree.
[[nodiscard]] bool MapTermFeatures(const ZKS_TermSource& source, const ZKS_FeatureCapture& capture, TermChain terms);

}  // namespace qmv
