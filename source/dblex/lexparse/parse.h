// Parsing a text into terms, for the layers above.
#pragma once

#include <qmvkernel/lexical.h>

#include "lexparse/term_chain.h"

namespace qmv {

// Parses the text at the environment's cursor as ZKF_LexicalParse does, and hands out the nodes themselves: walk them
// from `terms.head` by `next`. They last until the environment's next parse. False only without memory.
[[nodiscard]] bool ParseTerms(ZKS_LEXENV& env, TermChain& terms);

// The same, and copies the terms into `result`, from `pool` if there is one. The records of a query also pass the
// entity marking and the plug-in. A failure leaves `result` empty.
[[nodiscard]] bool ParseIntoRecords(ZKS_LEXENV& env, TermChain& terms, ZKS_LEXRESULT& result, HZMPOOL pool);

// A parse of `text` has failed: makes a system error say so.
void ReportParseFailure(const char* text);

// An environment that frees itself. Fill it with ZKF_LexicalParseInit.
struct OwnedLexEnv : ZKS_LEXENV {
  OwnedLexEnv() : ZKS_LEXENV{} {}
  ~OwnedLexEnv() { ZKF_LexicalParseFree(this); }
  OwnedLexEnv(const OwnedLexEnv&) = delete;
  OwnedLexEnv& operator=(const OwnedLexEnv&) = delete;
};

}  // namespace qmv
