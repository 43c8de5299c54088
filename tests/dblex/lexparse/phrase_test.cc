/*
 * Parses query phrases through ZKF_LexicalPhrase and compares the terms, written as term@position,
 * with expected strings. Dictionaries and settings are put in place before Init, and the switches
 * in env after it. The last test parses in several threads while the main thread replaces the
 * custom dictionary, and it depends on a fixed clock and on a hook that reports a new time after a
 * rewrite.
 */
#include <zunkit/clock.h>
#include <zunkit/fault.h>

#include <atomic>
#include <map>
#include <thread>

#include "fixtures/phrase_plugin.h"
#include "foundation/errors.h"
#include "kit/owned.h"
#include "parsing.h"

namespace qmv::test {
namespace {

class LexicalPhrase : public ParseFixture {
 protected:
  // A zero return shows as "failed", which cannot be mistaken for a placed term because those
  // carry an @.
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
  // The terms below still count from 0, so a start position left in env must not shift a phrase.
  env.startPosition = 7;
  EXPECT_EQ(Phrase("dogs; 中文检索"), "dog@0 ;@1 中文检索@2");

  // The column's values win over the settings: with kNgramsOnly the custom word is cut in two, and
  // 检索 stands at 2 because 中文 takes two positions.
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
  // An escaped pair is one term, so \\% is an escaped backslash followed by a live wildcard. The
  // last row holds one Big5 character whose second byte is 0x5C, the code of the backslash, and it
  // must not escape the % behind it.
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
  // Drops the last term and returns the count that is left: "a b" leaves 1 and keeps a, while "a"
  // leaves 0, which the caller sees as a failure with no error set.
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

using LexicalPhraseThreads = LexicalPhrase;

// A query is cut by the custom dictionary as it was before a change or after it, while another thread rewrites the
// dictionary and every parse that follows loads it again.
TEST_F(LexicalPhraseThreads, CutByTheDictionaryBeforeOrAfterEachChange) {
  // The cache takes each dictionary to have been read at this moment, so every change that follows is looked for.
  constexpr uint64_t kNow = 1'000'000;
  Z_SetClock(kNow);
  const ScopeExit restoreClock([] { Z_SetClock(0); });
  // Static, because the hook below is a lambda without captures and can name no locals.
  static std::atomic<uint64_t> stamp;
  static std::map<uint32_t, host::Database> definitions;
  const uint32_t id = settings.customId = lexicons.Add(kDBTypeCustom, {"中文检索"});
  definitions = host.databases;
  ZKF_SetDatabaseDictHook([](uint32_t database, const char*, const char*, ZKS_DatabaseDict* definition) {
    *definition = definitions.at(database).dict;
    definition->wordParse.referenceTime = stamp;
    return 1;
  });
  const std::string sources[] = {lexicons.dir().Write("whole", "中文检索\n"),
                                 lexicons.dir().Write("halves", "中文\n检索\n")};
  // Builds a fresh environment from a copy of the settings, so threads share no parser and each
  // cut starts with a new init.
  const auto cut = [&] {
    OwnedLexEnv parser;
    ZKS_WordParseEnv own = settings;  // Which the parse tunes.
    if (!ZKF_LexicalParseInit(&parser, &own)) return std::string("failed");
    parser.phraseMode = kParseQuery;
    ZKS_LEXRESULT result;
    return ZKF_LexicalPhrase(&parser, "中文检索", nullptr, &result) ? Placed(TakeTerms(result)) : "failed";
  };
  const auto rewrite = [&](int round) {
    ASSERT_GE(ZKF_CreateLexicon(id, sources[round % 2].c_str(), 0, nullptr, kCharsetUTF8), 0);
    // The time moves on after the dictionary is written, so a parser that sees the new stamp finds
    // the new content in place.
    ZKF_SetLexiconTime(kNow + ++stamp);
  };
  rewrite(1);
  const std::string halves = cut();
  rewrite(0);
  const std::string whole = cut();
  // Were both cuts equal, the check in the threads would prove nothing.
  ASSERT_NE(whole, halves);

  // Even rounds write the whole word, so the count of rewrites must stay even for the last check
  // to hold.
  constexpr int kRewrites = 40, kParsers = 3;
  std::atomic<bool> rewriting = true;
  {
    std::vector<std::jthread> parsers;
    for (int p = 0; p < kParsers; ++p) {
      parsers.emplace_back([&] {
        while (rewriting) {
          const std::string terms = cut();
          ASSERT_TRUE(terms == whole || terms == halves) << terms;
        }
      });
    }
    for (int round = 1; round <= kRewrites; ++round) rewrite(round);
    // Must come before the block ends, where the jthreads join and would otherwise wait for ever.
    rewriting = false;
  }
  EXPECT_EQ(cut(), whole);
}

}  // namespace
}  // namespace qmv::test
