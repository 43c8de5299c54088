// The environment in which the trace and the token count scan: tokens keep the very bytes of the text.
#pragma once

#include "lexparse/environment.h"
#include "lexparse/lexical_sign.h"

namespace qmv {

// `Settings` is a ZKS_LEXENV or a ZKS_LEXTRACE.
template <typename Settings>
ZKS_LEXENV TraceEnvironment(const Settings& settings, std::string_view text) {
  ZKS_LEXENV env = {};
  env.sign = settings.sign;
  env.maxTermLength = MaxTermLength(settings.sign);
  env.charset = settings.charset;
  env.positionMode = settings.positionMode;
  env.connectorMode = settings.connectorMode;
  env.dotSplit = settings.dotSplit;
  env.commaKeepsSentence = settings.commaKeepsSentence;
  env.rawUtf8 = env.keepCase = env.keepNumbers = 1;
  SetDefaultLimits(env);
  StartText(env, text);
  return env;
}

}  // namespace qmv
