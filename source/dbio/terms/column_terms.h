// The term extractors: from a column's value to its postings. Each call needs a lexical environment and trees of its
// own.
#pragma once

#include <qmvkernel/foundation.h>

#include "terms/term_tree.h"

struct ZKS_LEXENV;

namespace qmv {

struct ZKS_IndexHandle;

struct ZKS_TermSource {
  std::string_view text;  // Or the path of a file that holds it. A NUL follows it.
  bool isFile = false;
  bool countOnly = false;  // Post the same terms and features, but without positions.
  // Its postings file gives the frame and its code. The handle is changed only to encode features, so that several
  // threads may share one whose frame has no elements.
  ZKS_IndexHandle* index = nullptr;
  bool (*post)(ZKS_TermTree& tree, const ZKS_TermPosting& posting) = nullptr;  // Called once for each distinct term.
  ZKS_TermTree* tree = nullptr;
  ZKS_TermTree* featureTree = nullptr;
};

// `column` may be null.
using TermExtractor = bool (*)(ZKS_LEXENV& lexical, const ZKS_TermSource& source, const ZKS_ColumnDict* column);

[[nodiscard]] bool ParseColumnTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source, const ZKS_ColumnDict* column);
[[nodiscard]] bool ParseHtmlColumnTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source,
                                        const ZKS_ColumnDict* column);
[[nodiscard]] bool ParseXMLColumnTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source, const ZKS_ColumnDict* column);

// Null for any format but TEXT, HTML and XML.
inline TermExtractor PickTermExtractor(const ZKS_FormatSuit& formats, uint16_t formatID) {
  if (formatID == 0) return nullptr;
  if (formatID == formats.text.formatId) return ParseColumnTerms;
  if (formatID == formats.html.formatId) return ParseHtmlColumnTerms;
  return formatID == formats.xml.formatId ? ParseXMLColumnTerms : nullptr;
}

}  // namespace qmv
