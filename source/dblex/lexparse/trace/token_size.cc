// How many word positions a string covers, so that a host knows how long a hit is.

#include "lexparse/position_rules.h"
#include "lexparse/scan/scanner.h"
#include "lexparse/trace/trace_environment.h"

namespace qmv {
namespace {

[[nodiscard]] bool IsWideToken(uint32_t type) {
  return type == kTokenIdeographs || type == kTokenWideWord || type == kTokenWideSymbol || type == kTokenWideChar;
}

// A token that is not wide takes one position, or none if its text is empty. Ideographs take one
// for each character, so a run of three adds 3.
uint32_t TokenWidth(const ZKS_LEXENV& env, uint32_t type, const char* text) {
  if (!IsWideToken(type)) return *text ? 1 : 0;
  if (type == kTokenIdeographs) return Z_NumerateStr(text, -1, kCountCharacters, env.charset);
  return type == kTokenWideChar && !IsMultibyteLead(*text, env.charset) ? 1 : WideTokenWidth(env, text);
}

// `env` wins over `trace`. With neither, the fields not set here stay zero.
ZKS_LEXENV EnvironmentFor(const ZKS_LEXENV* env, const ZKS_LEXTRACE* trace, std::string_view text) {
  if (env) return TraceEnvironment(*env, text);
  if (trace) return TraceEnvironment(*trace, text);
  ZKS_LEXENV defaults = {};
  defaults.sign = kLexicalSignCurrent;
  defaults.charset = kCharsetGB18030;
  return TraceEnvironment(defaults, text);
}

}  // namespace
}  // namespace qmv

using namespace qmv;

// With `firstSpan` the scan stops after one token, so the result and `kind` then describe that
// token alone; an empty text leaves the span at 0.
ZKF_NODISCARD uint32_t ZKF_LexicalTokenSize(const ZKS_LEXENV* env, const ZKS_LEXTRACE* trace, const char* text,
                                            uint32_t* firstSpan, int* kind) {
  ZKS_LEXENV scan = EnvironmentFor(env, trace, TextOrEmpty(text));
  if (firstSpan) *firstSpan = 0;
  uint32_t positions = 0;
  bool hasWide = false, hasOther = false;
  while (scan.remaining > 0) {
    ZKS_TokenDesc token;
    char tokenText[kTokenBufferSize];
    const uint32_t length = ScanToken(token, tokenText, scan);
    positions += TokenWidth(scan, token.type, tokenText);
    (IsWideToken(token.type) ? hasWide : hasOther) = true;
    // At least one byte is asked for, so that a token without bytes of its own cannot stall the
    // loop.
    const uint32_t span = MoveCursor(scan, std::max(token.skipped + length, 1u));
    if (firstSpan) {
      *firstSpan = span;
      break;
    }
  }
  // 0 without wide tokens, 1 if all were wide, -1 for a mixture.
  if (kind) *kind = !hasWide ? 0 : hasOther ? -1 : 1;
  return positions;
}
