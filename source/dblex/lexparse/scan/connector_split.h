// Parting a word at its connectors, which become parts of their own: "e-mail" gives "e", "-" and "mail".
#pragma once

#include <qmvkernel/lexical.h>

#include <cstdint>

namespace qmv {

// Puts NULs between the parts of `text`, whose buffer has room for twice its length and a NUL. `connector` is the
// token's `prefix`. Returns the offset of the last NUL, or 0 when the word stays whole. No part is empty.
uint32_t SplitAtConnectors(char* text, const ZKS_LEXENV& env, uint8_t connector);

}  // namespace qmv
