// Where the parts of a word that is split at its connectors lie in the text that the word was scanned from.
#pragma once

#include <qmvkernel/lexical.h>

#include <cstdint>
#include <string_view>

#include "lexparse/scan/token.h"

namespace qmv {

// The bytes of one part in its word's text: from its first byte to past its last.
struct PartBytes {
  size_t begin = 0;
  size_t end = 0;
  bool found = false;
};

// Finds `part`, as the scanner kept it, in `source` from `from` on. A scanner keeps each byte of a word where it
// stood, in its own case, and leaves out only bytes between them: a carriage return, the commas of "1,234", the
// hyphen and line break that join "e-" and "mail". So each byte of the part is the next byte of its value.
[[nodiscard]] PartBytes FindPart(std::string_view part, std::string_view source, size_t from = 0);

// The place of each part of a split word, read from the text itself: lower case and stems may be shorter or longer
// than the bytes they come from, while the scanner's own bytes of the word are these bytes. The word is scanned again
// from `text`, which begins with its first byte, with the case kept, and split at `connector` as the parse splits it.
// The parts come in the order of the parse's, which has the same ones, or at a term's length the first of them.
class SplitWordPlaces {
 public:
  SplitWordPlaces(const ZKS_LEXENV& env, std::string_view text, uint8_t connector);

  // Where the next part begins, in bytes from the start of the text. Past its parts, or where a part is not found,
  // where the last one found ended.
  [[nodiscard]] uint32_t Next();

 private:
  std::string_view text_;
  const char* part_;
  const char* partsEnd_;
  size_t from_ = 0;
  char parts_[kTokenBufferSize];
};

}  // namespace qmv
