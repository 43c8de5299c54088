// Giving a lexicon another directory or character set.
#pragma once

#include <qmvkernel/foundation.h>

namespace qmv {

// Writes the file that `target` describes with the entries of `source`'s, which may be the same file; a failure leaves
// both as they were. An entry that the new set cannot hold fails the change (kErrBadLexiconWord, with the entry): no
// entry is dropped. The entries of an encrypted lexicon cannot be translated.
[[nodiscard]] bool RewriteLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target);

}  // namespace qmv
