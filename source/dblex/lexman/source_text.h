// Importing a source text: one entry a line, after any of these lines in any order.
//
//   #Encrypted     the entries are scrambled: an entity dictionary's in every byte, all others in the first
//   #Attribute1    a segment dictionary keeps the entries' attributes, which are those of version 4.0,
//   #Attribute2    of version 4.5,
//   #Attribute3    or of version 6.5
#pragma once

#include "lexman/lexicon_handle.h"

namespace qmv {

struct SourceText {
  const char* path = nullptr;
  uint32_t charset = 0;
  EntryLines lines;
};

[[nodiscard]] bool ReadSourceText(SourceText& source);

// Adds the entries to the lexicon, in `charset`, and writes nothing. An empty lexicon takes the source's version; any
// other must have it. `progress` (may be null) is taken up to 95 percent.
[[nodiscard]] bool ImportSourceText(SourceText& source, ZKS_LexiconHandle& lexicon, uint32_t charset,
                                    ZKF_LexiconProgress progress);

}  // namespace qmv
