// The loop that reads a text token by token and builds its term chain.
#pragma once

#include "lexparse/term_chain.h"

namespace qmv {

// Reads the environment's text to its end and filters the terms. The environment has a pool and its phrase mode is
// settled. False, with `failed` set and the chain unfit for use, without memory.
[[nodiscard]] bool ParseTermChain(ZKS_LEXENV& env, TermChain& chain);

}  // namespace qmv
