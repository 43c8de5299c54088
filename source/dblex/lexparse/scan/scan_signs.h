// The lexical signs from which each rule of the scanners, the connector split and the stemmers holds. An index keeps
// the sign it was built with, so none of these ever changes.
#pragma once

#include <cstdint>

namespace qmv {

constexpr uint16_t kSignJoiningScanners = 1;   // words take connectors; the second set of suffix rules
constexpr uint16_t kSignSplitInIndex = 2;      // not only the wildcards of a query split a word
constexpr uint16_t kSignHashConnector = 3;     // '#' joins letters; `connectorMode` is heeded
constexpr uint16_t kSignFourByteRuns = 5;      // four-byte GB18030 ideographs belong to runs
constexpr uint16_t kSignSnowballEnglish = 5;   // in the automatic language
constexpr uint16_t kSignInnerWildcards = 6;    // '%' and '?' are letters of a query's word
constexpr uint16_t kSignFirmConnectors = 6;    // a token keeps the first of "#&-/_" as its connector
constexpr uint16_t kSignDecimalParts = 6;      // the split keeps a decimal number whole within a word
constexpr uint16_t kSignNamedReferences = 8;   // "&amp;"
constexpr uint16_t kSignTrailingHash = 8;      // "c#"
constexpr uint16_t kSignWholeDottedWords = 8;  // a positive `connectorMode` holds for '.' too
constexpr uint16_t kSignOneScriptWords = 10;
constexpr uint16_t kSignSplitVersions = 11;  // "1.2.3" has five parts
constexpr uint16_t kSignAllScripts = 12;
constexpr uint16_t kSignMarkedDigitSplits = 14;  // the halves of "abc123" count as parts of a split word

}  // namespace qmv
