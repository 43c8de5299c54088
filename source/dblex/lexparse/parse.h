// Parsing a text into terms, for the layers above.
#pragma once

#include <qmvkernel/lexical.h>

#include "lexparse/term_chain.h"

namespace qmv {

// Parses the text at the environment's cursor as ZKF_LexicalParse does, and hands out the nodes themselves: walk them
// from `terms.head` by `next`. They last until the environment's next parse. False only without memory; like any
// internal routine it may also throw std::bad_alloc.
bool ParseTerms(ZKS_LEXENV& env, TermChain& terms);

// An environment that frees itself. Fill it with ZKF_LexicalParseInit.
struct OwnedLexEnv : ZKS_LEXENV {
  OwnedLexEnv() : ZKS_LEXENV{} {}
  ~OwnedLexEnv() { ZKF_LexicalParseFree(this); }
  OwnedLexEnv(const OwnedLexEnv&) = delete;
  OwnedLexEnv& operator=(const OwnedLexEnv&) = delete;
};

}  // namespace qmv
