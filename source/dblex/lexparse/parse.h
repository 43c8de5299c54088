// Parsing a text into terms, for the layers above.
#pragma once

#include <qmvkernel/lexical.h>

#include "foundation/errors.h"
#include "kit/failure.h"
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

// The marks of kErrAccessCheck for a lexical call without the environment, settings, text or trace it works on.
enum class LexicalCall : uint32_t {
  kParseInit = 3020,
  kParse = 3021,
  kPhrase = 3022,
  kWordBreak = 3023,
  kPointTrace = 3024,
};

// An environment that frees itself. Fill it with ZKF_LexicalParseInit.
struct OwnedLexEnv : ZKS_LEXENV {
  OwnedLexEnv() : ZKS_LEXENV{} {}
  ~OwnedLexEnv() { ZKF_LexicalParseFree(this); }
  OwnedLexEnv(const OwnedLexEnv&) = delete;
  OwnedLexEnv& operator=(const OwnedLexEnv&) = delete;
};

}  // namespace qmv
