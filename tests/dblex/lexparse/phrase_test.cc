#include <zunkit/fault.h>

#include "fixtures/phrase_plugin.h"
#include "foundation/errors.h"
#include "kit/owned.h"
#include "parsing.h"

namespace qmv::test {
namespace {

class LexicalPhrase : public ParseFixture {
 protected:
  std::string Phrase(const char* text, const ZKS_ColumnDict* column = nullptr) {
    env.phraseMode = kParseQuery;
    ZKS_LEXRESULT result;
    return ZKF_LexicalPhrase(&env, text, column, &result) ? Placed(TakeTerms(result)) : "failed";
  }
};

TEST_F(LexicalPhrase, TakesItsSettingsFromTheColumn) {
  settings.stemming = 1;
  settings.customId = lexicons.Add(kDBTypeCustom, {"中文检索"});
  Init(kPositionParagraphSentence);
  env.startPosition = 7;
  EXPECT_EQ(Phrase("dogs; 中文检索"), "dog@0 ;@1 中文检索@2");

  ZKS_ColumnDict column = {};
  column.ngramMode = kNgramsOnly;
  column.lexicalFlag = 1;
  column.stemLanguage = 3;
  EXPECT_EQ(Phrase("中文检索", &column), "中文@0 检索@2");
  EXPECT_EQ(+env.stemLanguage, 3);
  EXPECT_FALSE(env.lexicalFlag || env.cursor);
}

TEST_F(LexicalPhrase, OnlyTheEscapedOccurrenceBecomesALiteral) {
  settings.sign = 2;
  settings.charset = kCharsetBIG5;
  settings.stopId = lexicons.Add(kDBTypeStop, {"the%"}, kCharsetBIG5);
  Init();
  env.wildcardEscape = 1;
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\%)", R"(a@0 \%@1)"}, {R"(a% b\%)", R"(a@0 %@1 b@2 \%@3)"}, {R"(a\? b?)", R"(a@0 \?@1 b@2 ?@3)"},
      {R"(\\%)", R"(\\@0 %@1)"}, {R"(the\% b%)", R"(b@2 %@3)"},        {"\xA5\x5C%", "\xA5\x5C@0 %@1"},
  };
  for (const auto& [phrase, expected] : cases) EXPECT_EQ(Phrase(phrase), expected);
  env.wildcardEscape = 0;
  EXPECT_EQ(Phrase(R"(a\%)"), R"(a@0 \@1 %@2)");
}

TEST_F(LexicalPhrase, ALoneWildcardIsKeptWithTheCharactersBesideIt) {
  Init();
  env.blankPunct = 1;
  EXPECT_EQ(Phrase("中%文"), "中@0 %@1 文@2");
  EXPECT_EQ(Phrase("中?文"), "中@0 ?@1 文@2");
}

TEST_F(LexicalPhrase, ThePluginMayRewriteOrRefuseTheTerms) {
  ScriptedPlugin plugin;
  ZKF_StartupLexicon(kLexiconWithPlugin);
  plugin.phrase = [](ZKS_LEXENV*, ZKS_LEXRESULT* result) { return --result->count; };
  Init();
  EXPECT_EQ(Phrase("a b"), "a@0 b@1");
  env.pluginSwitch2 = 1;
  EXPECT_EQ(Phrase("a b"), "a@0");
  Z_ClearError();
  EXPECT_EQ(Phrase("a"), "failed");
  EXPECT_EQ(Z_GetLastError(), 0);

  // Records from the caller's pool are not the heap's to free.
  const PoolPtr pool(Z_MemPoolBuild(0));
  ZKS_LEXRESULT result;
  env.cursor = "a";
  env.remaining = 1;
  EXPECT_EQ(ZKF_LexicalParse(&env, &result, nullptr, pool.get()), -1);
  EXPECT_FALSE(result.terms);
  ZKF_CleanupLexicon();
}

TEST_F(LexicalPhrase, ASystemErrorIsReportedAsTheParses) {
  Init();
  Z_ArmFault(kFaultAllocation, 1, kFaultOnce);
  EXPECT_EQ(Phrase("a b"), "failed");
  Z_DisarmFault();
  EXPECT_EQ(Z_GetLastError(), kErrLexicalParse);
}

}  // namespace
}  // namespace qmv::test
