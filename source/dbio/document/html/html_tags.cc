/*
 * Finds an element's row by binary search in a constant table, without regard to case. A row with
 * a name alone requires an end tag and has no role. The search relies on the order of the names,
 * which the static_assert checks byte by byte, so a new row goes in its sorted place and in upper
 * case.
 */
#include "document/html/html_tags.h"

#include <algorithm>

#include "kit/ascii.h"

namespace qmv {
namespace {

using enum HtmlEnd;
using enum HtmlRole;

// clang-format off
constexpr ZKS_MarkupTagRow kTags[] = {
    {"A", kRequired, kAnchor}, {"ABBR"}, {"ACRONYM"}, {"ADDRESS"}, {"APPLET"}, {"AREA", kEmpty}, {"B"},
    {"BASE", kEmpty, kBase}, {"BASEFONT", kEmpty}, {"BDO"}, {"BGSOUND", kOptional}, {"BIG"},
    {"BLOCKQUOTE", kRequired, kBlock}, {"BODY", kOptional}, {"BR", kEmpty, kBreak}, {"BUTTON"},
    {"CAPTION", kRequired, kLine}, {"CENTER"}, {"CITE"}, {"CODE", kRequired, kLine}, {"COL", kEmpty},
    {"COLGROUP", kOptional}, {"COMMENT", kOptional, kHidden}, {"DD", kOptional, kField}, {"DEL"}, {"DFN"},
    {"DIR", kRequired, kList}, {"DIV"}, {"DL", kRequired, kList}, {"DT", kOptional, kItem}, {"EM"},
    {"EMBED", kOptional}, {"FIELDSET"}, {"FONT"}, {"FORM"}, {"FRAME", kEmpty}, {"FRAMESET"}, {"H1"}, {"H2"}, {"H3"},
    {"H4"}, {"H5"}, {"H6"}, {"HEAD", kOptional, kHead}, {"HR", kEmpty, kBlock}, {"HTML", kOptional}, {"I"},
    {"ID", kOptional}, {"IFRAME", kRequired, kHiddenWhenModern}, {"IMAGE", kOptional}, {"IMG", kEmpty},
    {"INPUT", kEmpty, kField}, {"INS"}, {"ISINDEX", kEmpty}, {"KBD"}, {"LABEL"}, {"LEGEND"}, {"LH", kOptional, kItem},
    {"LI", kOptional, kItem}, {"LINK", kEmpty}, {"LISTING", kOptional}, {"MAP"}, {"MARQUEE", kOptional},
    {"MENU", kRequired, kList}, {"META", kEmpty, kMeta}, {"NOBR", kOptional}, {"NOFRAMES", kRequired, kHidden},
    {"NOSCRIPT"}, {"OBJECT"}, {"OH", kOptional, kList}, {"OL", kRequired, kList}, {"OPTGROUP"},
    {"OPTION", kOptional, kField}, {"P", kOptional, kParagraph}, {"PARAM", kEmpty}, {"PLAINTEXT", kEmpty},
    {"PRE", kRequired, kPreformatted}, {"Q"}, {"S"}, {"SAMP"}, {"SCRIPT", kRequired, kScript},
    {"SELECT", kRequired, kList}, {"SMALL"}, {"SPAN"}, {"STRIKE"}, {"STRONG"}, {"STYLE", kRequired, kHiddenWhenModern},
    {"SUB"}, {"SUP"}, {"TABLE", kRequired, kBlock}, {"TBODY", kOptional}, {"TD", kOptional, kCell}, {"TEXTAREA"},
    {"TFOOT", kOptional}, {"TH", kOptional, kCell}, {"THEAD", kOptional}, {"TITLE", kRequired, kTitle},
    {"TR", kOptional, kRow}, {"TT"}, {"U"}, {"UL", kRequired, kList}, {"VAR"}, {"WBR", kOptional}, {"XMP", kOptional},
};
// clang-format on
static_assert(std::ranges::is_sorted(kTags, {}, &ZKS_MarkupTagRow::name));

}  // namespace

// The row returned lies in the constant table, so it stays valid for the whole run and no caller
// frees it.
[[nodiscard]] const ZKS_MarkupTagRow* LookupHtmlTag(std::string_view name) {
  const auto sortsBefore = [](std::string_view known, std::string_view wanted) {
    // Both sides are folded to upper case, which leaves the table's names as they are, so this
    // order agrees with the checked one.
    return std::ranges::lexicographical_compare(known, wanted, {}, {}, AsciiUpper);
  };
  // Lands on the first row that does not sort before the name: "td" and "tc" both land on TD, and
  // "zz" on the end.
  const auto* row = std::ranges::partition_point(kTags, [&](const auto& tag) { return sortsBefore(tag.name, name); });
  // The end is ruled out before the row is read. The names are then compared, since the search
  // also stops at a mere neighbour: "tc" gives null here, as does an empty name, which lands on A.
  return row != std::end(kTags) && EqualsNoCase(row->name, name) ? row : nullptr;
}

}  // namespace qmv
