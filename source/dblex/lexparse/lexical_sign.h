// The lexical signs at which the rules change. Each name is the first sign that has the thing.
#pragma once

#include <cstdint>

namespace qmv {

constexpr uint16_t kSignMaxMatch = 1;  // also the second scanners, and the system dictionaries
constexpr uint16_t kSignCaseBlindStopWords = 2;
constexpr uint16_t kSignUnicodeScanner = 4;
constexpr uint16_t kSignLattice = 5;
constexpr uint16_t kSignConnectorSplit = 7;
constexpr uint16_t kSignParagraphOverflow = 8;
constexpr uint16_t kSignTextMarker = 10;
constexpr uint16_t kSignLongTerms = 14;

// With the NUL. Indexes on disk hold terms cut at these lengths, so an old sign keeps its limit for good.
constexpr uint32_t MaxTermLength(uint16_t sign) {
  return sign < kSignUnicodeScanner ? 21 : sign < kSignLongTerms ? 49 : 81;
}

}  // namespace qmv
