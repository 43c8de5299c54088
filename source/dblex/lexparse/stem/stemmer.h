// Stemming of terms: by Snowball in twelve languages, and by the suffix rules that the early signs were indexed with.
#pragma once

#include <qmvkernel/lexical.h>

#include <cstdint>

namespace qmv {

// Rewrites the term in place as its stem, which is never longer. Returns false when it was only lower-cased or left
// as it was. Sets no error.
bool StemTerm(ZKS_LEXENV& env, char* term);

// Closes the stemmers that StemTerm has opened, which hang on `env.stemmer`. The environment stays usable.
void CloseStemmer(ZKS_LEXENV& env);

}  // namespace qmv
