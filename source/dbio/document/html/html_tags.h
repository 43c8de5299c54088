// The HTML elements that the filter knows, and what each does to the text.
#pragma once

#include <cstdint>
#include <string_view>

namespace qmv {

enum class HtmlEnd : uint8_t { kOptional, kEmpty, kRequired };

enum class HtmlRole : uint8_t {
  kNone,
  kAnchor,
  kBase,
  kBlock,  // set off by blank lines
  kBreak,
  kCell,
  kField,  // preceded by ';'
  kHead,
  kHidden,
  kHiddenWhenModern,
  kItem,  // on a line of its own, after '!'
  kLine,  // set off by line breaks
  kList,
  kMeta,
  kParagraph,
  kPreformatted,
  kRow,
  kScript,
  kTitle,
};

struct ZKS_MarkupTagRow {
  std::string_view name;
  HtmlEnd end = HtmlEnd::kRequired;
  HtmlRole role = HtmlRole::kNone;
};

// Without regard to case. Null for an unknown name.
[[nodiscard]] const ZKS_MarkupTagRow* LookupHtmlTag(std::string_view name);

}  // namespace qmv
