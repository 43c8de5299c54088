// Giving a lexicon another directory or character set.
#pragma once

#include <qmvkernel/foundation.h>

namespace qmv {

// Writes the file that `target` describes with the entries of `source`'s, which may be the same file; a failure leaves
// both as they were. Entries with a character that the new set lacks are dropped, as they are from a source text. The
// entries of an encrypted lexicon cannot be translated.
bool RewriteLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target);

}  // namespace qmv
