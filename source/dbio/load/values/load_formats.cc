/*
 * Looks a document format up in the one found last and the four of the suit before it asks the
 * host, and keeps each hit as the next first guess.
 */
#include "load/values/load_formats.h"

#include <zunkit/text.h>

#include "kit/ascii.h"
#include "terms/column_terms.h"

namespace qmv {
namespace {

[[nodiscard]] bool FormatMatches(const ZKS_FormatDict& format, uint16_t formatID, const char* name,
                                 const char* suffix) {
  // An unfilled entry has identifier 0, and so has a search by name or suffix; without this test
  // the two would match.
  if (format.formatId == 0) return false;
  if (format.formatId == formatID || (name && EqualsNoCase(name, FieldText(format.formatName)))) return true;
  char suffixes[sizeof format.suffixes + 1];
  SetFieldText(suffixes, FieldText(format.suffixes));
  return suffix && Z_FindFromMultiStr(suffix, suffixes, ";, ", Z_LocaleCharset());
}

}  // namespace

[[nodiscard]] bool IsTextFormat(const LoadFormats& formats, uint16_t formatID) {
  return PickTermExtractor(formats.suit, formatID);
}

[[nodiscard]] const ZKS_FormatDict* FindLoadFormat(LoadFormats& formats, uint16_t formatID, const char* name,
                                                   const char* suffix) {
  const ZKS_FormatSuit& suit = formats.suit;
  for (const ZKS_FormatDict* known : {&std::as_const(formats.current), &suit.text, &suit.html, &suit.xml, &suit.bit}) {
    if (FormatMatches(*known, formatID, name, suffix)) return &(formats.current = *known);
  }
  // The host's answer lands in a local first, so a failed lookup leaves `current` as it was.
  ZKS_FormatDict found = {};
  return ZKF_GetFormatDict(formatID, name, suffix, &found) ? &(formats.current = found) : nullptr;
}

}  // namespace qmv
