// The passes that edit the term chain once the whole text has been read. What they remove keeps its position free.
#pragma once

#include "lexman/dictionary.h"
#include "lexparse/term_chain.h"

namespace qmv {

// Whether `list` (may be null) has the word. Unless the environment keeps case, ASCII case may be ignored.
[[nodiscard]] bool IsStopWord(const ZKS_LEXENV& env, const char* word, const ZKS_LexWordList* list);

// Removes the numbers, with the prefixes and units that an old segment dictionary has tagged as theirs.
void RemoveNumberTerms(TermChain& chain);

// A term that the stop pass keeps as it is whenever StopPassKeepsPlainTerms: it is neither empty nor dropped, holds no
// connector unless it is a piece, and begins with an ASCII byte. In a chain of such terms no lone letter touches a
// wide term either, so the pass would change nothing.
[[nodiscard]] inline bool IsPlainTerm(const ZKS_LexTermNode& node) {
  return static_cast<signed char>(node.text[0]) > 0 && node.origin != kOriginDropped && (node.split || !node.connector);
}

// Without stop lists, marks to blank or the rules of a query, the stop pass keeps plain terms as they are.
[[nodiscard]] inline bool StopPassKeepsPlainTerms(const ZKS_LEXENV& env) {
  return !env.phraseMode && !env.blankPunct && !env.stopDict && !env.stopDict2;
}

// Removes stop words, and also without any stop list the terms that are empty or marked as dropped. Splits the words
// that still hold a connector. False, with `failed` set, without memory.
[[nodiscard]] bool StopFilterTerms(ZKS_LEXENV& env, TermChain& chain);

// Removes what is not among the environment's keepWords, or else in its custom dictionary.
void KeepCustomTerms(const ZKS_LEXENV& env, TermChain& chain);

}  // namespace qmv
