// A column's values and the phrases that search them must be parsed under the same settings.
#pragma once

#include "lexparse/environment.h"
#include "lexparse/term_chain.h"

namespace qmv {

// While one lives the environment stands at the start of `text`, with the settings of `column` (may be null). The
// stemming language and the n-gram mode stay afterwards.
class ColumnText {
 public:
  ColumnText(ZKS_LEXENV& env, std::string_view text, const ZKS_ColumnDict* column)
      : env_(env), lexicalFlag_(env.lexicalFlag) {
    StartText(env, text);
    env.startParagraph = env.startSentence = env.startPosition = env.consumed = 0;
    env.stemLanguage = column ? column->stemLanguage : 0;
    env.ngramMode = column && HasWordDictionary(env) ? column->ngramMode : uint8_t{kNgramsNone};
    if (column && (HasWordDictionary(env) ? env.ngramMode != kNgramsNone : !env.lexicalFlag)) {
      env.lexicalFlag = column->lexicalFlag;
    }
  }
  ~ColumnText() {
    env_.lexicalFlag = lexicalFlag_;
    env_.cursor = nullptr;
    env_.remaining = env_.wantOffsets = 0;
  }
  ColumnText(const ColumnText&) = delete;
  ColumnText& operator=(const ColumnText&) = delete;

 private:
  ZKS_LEXENV& env_;
  uint32_t lexicalFlag_;
};

}  // namespace qmv
