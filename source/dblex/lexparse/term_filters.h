// The passes that edit the term chain once the whole text has been read. What they remove keeps its position free.
#pragma once

#include "lexman/dictionary.h"
#include "lexparse/term_chain.h"

namespace qmv {

// Whether `list` (may be null) has the word. Unless the environment keeps case, ASCII case may be ignored.
[[nodiscard]] bool IsStopWord(const ZKS_LEXENV& env, const char* word, const ZKS_LexWordList* list);

// Removes the numbers, with the prefixes and units that an old segment dictionary has tagged as theirs.
void RemoveNumberTerms(TermChain& chain);

// Removes stop words, and also without any stop list the terms that are empty or marked as dropped. Splits the words
// that still hold a connector. False, with `failed` set, without memory.
[[nodiscard]] bool StopFilterTerms(ZKS_LEXENV& env, TermChain& chain);

// Removes what is not among the environment's keepWords, or else in its custom dictionary.
void KeepCustomTerms(const ZKS_LEXENV& env, TermChain& chain);

}  // namespace qmv
