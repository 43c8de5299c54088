// Parting a word at its connectors, which become parts of their own: "e-mail" gives "e", "-" and "mail".
#pragma once

#include <qmvkernel/lexical.h>

#include <cstdint>
#include <string_view>

#include "kit/ascii.h"

namespace qmv {

// Puts NULs between the parts of `text`, whose buffer has room for twice its length and a NUL. `connector` is the
// token's `prefix`. Returns the offset of the last NUL, or 0 when the word stays whole. No part is empty.
uint32_t SplitAtConnectors(char* text, const ZKS_LEXENV& env, uint8_t connector);

// Where the bytes `kept` end in `source`, the bytes that their word was scanned from, when they begin at `from`. NULs
// that a split put in are no bytes of the word. A scanner may drop bytes inside a word, as the hyphen and line break
// that join "e-" and "mail" across lines, or a carriage return; all of them are ASCII spaces or punctuation. Every byte
// that it keeps stands where its own did, lowered in case or not. So each kept byte is found in the source past such
// dropped bytes alone.
inline size_t SourceAfter(std::string_view kept, std::string_view source, size_t from) {
  for (const char byte : kept) {
    if (byte == '\0') continue;
    const auto isDropped = [&](char other) {
      return AsciiLower(other) != byte && (IsAsciiPunct(other) || IsAsciiSpace(other));
    };
    while (from < source.size() && isDropped(source[from])) ++from;
    from += from < source.size();
  }
  return from;
}

}  // namespace qmv
