// What the tests of the parse share: environments over a host in memory, and terms written as one line.
#pragma once

#include <string>
#include <vector>

#include "fixtures/lexicons.h"
#include "lexman/dictionary_cache.h"
#include "lexparse/parse.h"

namespace qmv::test {

using Terms = std::vector<ZKS_LEXTERM>;

inline Terms TakeTerms(ZKS_LEXRESULT& result) {
  Terms terms(result.terms, result.terms + result.count);
  ZKF_LexicalResultFree(&result, nullptr);
  return terms;
}

// Parses a copy of exactly the text's size, so that the address sanitizer sees any look past its end.
inline Terms Parse(ZKS_LEXENV& env, std::string_view text) {
  const std::vector<char> bytes(text.begin(), text.end());
  env.cursor = bytes.data();
  env.remaining = bytes.size();
  env.consumed = 0;
  ZKS_LEXRESULT result;
  const int count = ZKF_LexicalParse(&env, &result, nullptr, nullptr);
  EXPECT_EQ(count, +result.count);
  return TakeTerms(result);
}

// "text@position", or "text@paragraph.sentence.position" once one of those is not 0.
inline std::string Placed(const Terms& terms) {
  std::string line;
  for (const ZKS_LEXTERM& term : terms) {
    line += (line.empty() ? "" : " ") + std::string(term.text) + '@';
    if (term.paragraph || term.sentence) {
      line += std::to_string(term.paragraph) + '.' + std::to_string(term.sentence) + '.';
    }
    line += std::to_string(term.position);
  }
  return line;
}

class ParseFixture : public testing::Test {
 protected:
  ParseFixture() {
    settings.sign = kLexicalSignCurrent;
    settings.charset = kCharsetUTF8;
  }

  // Builds `env` anew from `settings`.
  void Init(uint32_t positionMode = kPositionWord) {
    ZKF_LexicalParseFree(&env);
    ASSERT_TRUE(ZKF_LexicalParseInit(&env, &settings));
    env.positionMode = positionMode;
  }

  std::string Show(std::string_view text) { return Placed(Parse(env, text)); }

  host::MemoryHost host;
  Lexicons lexicons{host};
  ZKS_WordParseEnv settings = {};
  OwnedLexEnv env;
};

}  // namespace qmv::test
