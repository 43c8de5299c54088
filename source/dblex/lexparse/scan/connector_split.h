// Parting a word at its connectors, which become parts of their own: "e-mail" gives "e", "-" and "mail".
#pragma once

#include <qmvkernel/lexical.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qmv {

// Puts NULs between the parts of `text`, whose buffer has room for twice its length and a NUL. `connector` is the
// token's `prefix`. Returns the offset of the last NUL, or 0 when the word stays whole. No part is empty.
uint32_t SplitAtConnectors(char* text, const ZKS_LEXENV& env, uint8_t connector);

// Where `part`, one of the parts in `pieces`, began in the text before the split. The parts hold every byte of the
// text in order, so that is the bytes before it less the NULs that the split put in.
inline uint32_t OffsetBeforeSplit(std::string_view pieces, const char* part) {
  const std::string_view before(pieces.data(), part - pieces.data());
  return static_cast<uint32_t>(before.size() - std::ranges::count(before, '\0'));
}

}  // namespace qmv
