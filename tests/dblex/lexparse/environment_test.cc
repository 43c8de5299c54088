/*
 * Checks what an environment takes from its settings and dictionaries: the sign it is tuned to,
 * the term length, and the references it holds in the dictionary cache. Most tests add
 * dictionaries to the host in memory, put their ids in the settings and build the environment
 * through Init, which frees the one before. The cache's reference count then shows whether
 * everything taken was given back. The last test builds environments from one shared settings
 * record in several threads.
 */
#include <latch>
#include <thread>

#include "fixtures/huge_text.h"
#include "fixtures/texts.h"
#include "foundation/errors.h"
#include "lexparse/column_text.h"
#include "lexparse/trace/trace_environment.h"
#include "parsing.h"

namespace qmv::test {
namespace {

using LexicalEnvironment = ParseFixture;

struct SegmentVersions {
  uint32_t tags, extras, frequencies;  // 4.0, 4.5, 6.5
};

// The heading entry, or the lack of one, tells the three dictionaries apart. Braced initializers
// run from left to right, so they are added in the order of the fields.
SegmentVersions AddSegmentVersions(Lexicons& lexicons) {
  return {lexicons.Add(kDBTypeSegment, {"#Attribute1", "中文 n"}),
          lexicons.Add(kDBTypeSegment, {"#Attribute2", "中文 n x"}), lexicons.Add(kDBTypeSegment, {"中文"})};
}

// The environment counts a text's bytes in 32 bits: a longer text is parsed as far as they reach, not by its length
// cut to 32 bits, which would leave this one's first 3 bytes.
TEST(LexicalText, ATextOf4GiBOrMoreIsParsedAsFarAs32BitsReach) {
  const HugeText huge("a b");
  ZKS_LEXENV env = {};
  {
    const ColumnText aimed(env, huge.text(), nullptr);
    EXPECT_EQ(env.remaining, UINT32_MAX);
  }
  // A trace builds an environment of its own from the text, so the limit is checked on that path
  // too.
  EXPECT_EQ(TraceEnvironment(env, huge.text()).remaining, UINT32_MAX);
}

TEST_F(LexicalEnvironment, TheSegmentDictionaryTunesTheSignAndTheTermLength) {
  const auto [tags, extras, frequencies] = AddSegmentVersions(lexicons);
  // Without a dictionary the asked sign stays. The first dictionary brings 14 down to 0, the
  // second raises 0 to 1 and keeps 4, the third raises 3 to 5 and keeps 13. The term length
  // follows the tuned sign, not the asked one: 14 gives 81 alone, but 21 with the first
  // dictionary.
  const struct {
    uint32_t id;
    int asked, tuned, termLength;
  } cases[] = {{0, 0, 0, 21},      {0, 3, 3, 21},      {0, 14, 14, 81},         {tags, 14, 0, 21},
               {extras, 0, 1, 21}, {extras, 4, 4, 49}, {frequencies, 3, 5, 49}, {frequencies, 13, 13, 49}};
  settings.charset = kCharsetGB18030;  // which takes every sign
  for (const auto& each : cases) {
    settings.segmentId = each.id;
    settings.sign = each.asked;
    // The record is reused, so the last row's result is wiped. No row expects -1, so a tuning that
    // stores nothing fails.
    settings.tunedSign = -1;
    ASSERT_TRUE(ZKF_TuneLexicalSign(nullptr, &settings));
    EXPECT_EQ(+settings.tunedSign, each.tuned);
    Init();
    EXPECT_EQ(+env.sign, each.tuned);
    EXPECT_EQ(int(env.maxTermLength), each.termLength);
  }
  // Init has freed every earlier environment, so only the last can still hold a reference.
  ZKF_LexicalParseFree(&env);
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

// Below the lattice's sign, UTF-8 ideographs are cut as if they had two bytes. Tuning says so; a stored database's
// environment is still built, since its indexes hold the terms of its sign.
TEST_F(LexicalEnvironment, UTF8RefusesASignBelowTheLatticeAndStillParsesAtIt) {
  const auto [tags, extras, frequencies] = AddSegmentVersions(lexicons);
  // The refusal names the tuned sign: 14 with the first dictionary is refused as SIGN=0, while 0
  // with the third is raised to 5 and accepted.
  const struct {
    uint32_t id;
    int asked, tuned;
    const char* refusal;
  } cases[] = {{0, 4, 4, "SIGN=4"},      {0, 5, 5, nullptr},      {tags, 14, 0, "SIGN=0"},
               {extras, 3, 3, "SIGN=3"}, {extras, 5, 5, nullptr}, {frequencies, 0, 5, nullptr}};
  for (const auto& each : cases) {
    settings.segmentId = each.id;
    settings.sign = each.asked;
    settings.tunedSign = -1;
    // Otherwise the error of an earlier refused row could pass for this one's.
    Z_ClearError();
    const bool tuned = ZKF_TuneLexicalSign(nullptr, &settings);
    EXPECT_EQ(tuned, !each.refusal) << each.asked;
    if (each.refusal) {
      EXPECT_EQ(Z_GetLastError(), kErrSignBelowCharset);
      EXPECT_EQ(LastErrorPrompt(), each.refusal);
    }
    // The tuned sign is stored even when it is refused, and Init must then still succeed with it.
    EXPECT_EQ(+settings.tunedSign, each.tuned);
    Init();
    EXPECT_EQ(+env.sign, each.tuned);
  }
  ZKF_LexicalParseFree(&env);
}

TEST_F(LexicalEnvironment, CustomOnlySettingsTakeThatDictionaryAlone) {
  settings.segmentId = lexicons.Add(kDBTypeSegment, {"中文"});
  settings.stopId = lexicons.Add(kDBTypeStop, {"red"});
  settings.customOnlyId = lexicons.Add(kDBTypeCustomOnly, {"red", "sky"});
  settings.pairs = 1;
  Init();
  EXPECT_EQ(GetDictionaryCacheUse().references, 1u);
  EXPECT_FALSE(settings.pairs);
  // "red" is a stop word too, yet it comes out, since the stop dictionary is not taken. Words
  // outside the custom dictionary give no term but keep their positions, so "sky" is at 3.
  EXPECT_EQ(Show("a Red evening sky"), "red@1 sky@3");

  const char* const words[] = {"a", "evening"};
  env.keepWords = words;
  env.keepWordCount = 2;
  // Once the environment has a list of words to keep, that list decides in place of the
  // dictionary.
  EXPECT_EQ(Show("a Red evening sky"), "a@0 evening@2");
}

TEST_F(LexicalEnvironment, AnEncryptedSegmentDictionaryMeansNoWordDictionaries) {
  settings.segmentId = lexicons.Define(kDBTypeSegment).dbId;
  ASSERT_EQ(ZKF_CreateLexicon(settings.segmentId, nullptr, 1, nullptr, 0), 0);
  settings.customId = lexicons.Add(kDBTypeCustom, {"中文"});
  Init();
  EXPECT_TRUE(env.lexicalFlag);
  EXPECT_FALSE(HasWordDictionary(env));
  // The custom dictionary exists and is named in the settings, but it is not held either.
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

TEST_F(LexicalEnvironment, AMissingDictionaryLeavesNothingHeld) {
  settings.segmentId = lexicons.Add(kDBTypeSegment, {"中文"});
  settings.stopId = lexicons.Add(kDBTypeStop, {"the"});
  settings.pairs = 1;
  // Called directly, as the fixture's Init asserts success. The segment and stop dictionaries
  // exist; only the pairs are missing, so whatever was taken before the failure must be given
  // back.
  EXPECT_FALSE(ZKF_LexicalParseInit(&env, &settings));
  EXPECT_EQ(Z_GetLastError(), kErrNoPairDictionary);
  EXPECT_FALSE(env.segmentDict || env.sign);
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

TEST_F(LexicalEnvironment, AParseGivesAnEmptyDictionaryBack) {
  lexicons.AddSystem(kSystemCharPairs, {});
  settings.pairs = 1;
  Init();
  EXPECT_EQ(GetDictionaryCacheUse().references, 1u);
  Show("word");
  // An empty pair dictionary is no error for Init, which holds it until the first parse lets it
  // go.
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

using LexicalEnvironmentThreads = ParseFixture;

// A host may keep one definition of a database's settings and build an environment from it in each of its threads.
// Every one of them is tuned, and cuts the text, as one thread alone would.
TEST_F(LexicalEnvironmentThreads, BuiltFromOneSettingsRecordAtOnceCutAsOneAlone) {
  settings.tunedSign = -1;
  ZKS_WordParseEnv customOnly = settings;  // Which loses its pairs.
  customOnly.customOnlyId = lexicons.Add(kDBTypeCustomOnly, {"red", "sky"});
  customOnly.pairs = 1;
  const ZKS_WordParseEnv kinds[] = {settings, customOnly};
  const std::string text = "a Red evening sky 中文检索";
  for (const ZKS_WordParseEnv& kind : kinds) {
    // Init may write to the record it is given, so it works on a copy. What it leaves in
    // `settings` is what the threads' record is compared with below.
    settings = kind;
    Init();
    const std::string expected = Show(text);

    constexpr int kThreads = 4, kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
      // Each round starts from an untuned copy, since the first environment built from a record
      // changes it.
      ZKS_WordParseEnv shared = kind;
      // Holds the threads until all have started, so that they tune the shared record at the same
      // time.
      std::latch start(kThreads);
      std::vector<std::string> cuts(kThreads);
      {
        // The inner block ends the threads' lives: each jthread joins when destroyed, so `cuts` is
        // complete before it is read. Each thread writes only its own element.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            start.arrive_and_wait();
            OwnedLexEnv parser;
            cuts[t] = ZKF_LexicalParseInit(&parser, &shared) ? Placed(Parse(parser, text)) : "failed";
          });
        }
      }
      for (const std::string& cut : cuts) ASSERT_EQ(cut, expected) << round;
      ASSERT_EQ(shared.tunedSign, settings.tunedSign);
      ASSERT_EQ(shared.pairs, settings.pairs);
    }
  }
}

}  // namespace
}  // namespace qmv::test
