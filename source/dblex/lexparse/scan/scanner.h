// The way into the scanners: one token at a time, by the rules of the environment's sign and character set.
#pragma once

#include "lexparse/scan/token.h"

namespace qmv {

// Scans the token at `env.cursor` into `token` and `text` (kTokenBufferSize bytes, which need not be cleared) and
// returns the length of the text, which ends in a NUL. The token takes up `token.skipped` bytes more than its text.
// Below sign 4 a byte outside ASCII can give a kTokenSymbol with an empty text that does not count the byte.
//
// Reads nothing past `env.remaining` and moves nothing; of the environment only `splitCountdown` is written.
uint32_t ScanToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env);

// Cuts a text of `length` bytes to the whole characters that fit a term, and returns its new length. What is cut off
// is added to `token->skipped`, if there is a token. An environment without a `maxTermLength` gets that of its sign.
uint32_t CutLongToken(char* text, uint32_t length, ZKS_LEXENV& env, ZKS_TokenDesc* token);
inline uint32_t CutToTermLength(char* text, uint32_t length, ZKS_LEXENV& env, ZKS_TokenDesc* token) {
  return length < env.maxTermLength ? length : CutLongToken(text, length, env, token);
}

}  // namespace qmv
