// The one-call segmentation, the word break and the wildcard search.

#include "fixtures/texts.h"
#include "kit/owned.h"
#include "parsing.h"

namespace qmv::test {
namespace {

using WordServices = ParseFixture;

// Joins the words with bars and tells a failure, "failed", from a text without words, which gives
// an empty line.
std::string Segment(const std::string& text, bool noStopWords) {
  char** words;
  const int32_t count = ZKF_LexicalSegment(text.c_str(), noStopWords, 0, &words);
  // Takes ownership of the block at once, so that it is freed on each way out; the words are
  // copied into the line before that.
  const MemPtr<char*> block(words);
  EXPECT_EQ(count > 0, words != nullptr);
  std::string line = count < 0 ? "failed" : "";
  for (int32_t i = 0; i < count; ++i) line.append(words[i]) += '|';
  return line;
}

// The order of the steps matters, for each call sees the dictionaries added so far. Without a
// segmentation dictionary it fails, and with noStopWords false it fails until there is a stop word
// list too. The last check sees that failed calls also gave back what they had fetched.
TEST_F(WordServices, SegmentsWithTheConfiguredDictionaries) {
  EXPECT_EQ(Segment("x", true), "failed");
  lexicons.AddDefault(kDBTypeSegment, {"中文", "检索"});
  EXPECT_EQ(Segment("the Web.Site 中文检索", true), "the|Web.Site|中文|检索|");
  EXPECT_EQ(Segment("x", false), "failed");
  lexicons.AddDefault(kDBTypeStop, {"the"});
  EXPECT_EQ(Segment("the 中文", false), "中文|");
  EXPECT_EQ(Segment("", false), "");
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

TEST_F(WordServices, SegmentsWithADictionaryOfTheOldestLayout) {
  // Segment passes no charset, so the text is read in that of the locale. This is a global
  // setting, which the guard puts back for the tests that follow.
  Z_SetLocaleCharset(kCharsetGB18030);
  const ScopeExit restore([] { Z_SetLocaleCharset(kCharsetUTF8); });
  lexicons.AddDefault(kDBTypeSegment, {"#Attribute1", "中文 n", "检索 n"}, kCharsetGB18030);
  EXPECT_EQ(Segment(InCharset("中文检索", kCharsetGB18030), true), InCharset("中文|检索|", kCharsetGB18030));
}

// Words in [], other pieces in <>.
std::string Break(ZKS_LEXENV& env, std::string_view text) {
  env.cursor = text.data();
  env.remaining = text.size();
  std::string line;
  // A length of 0 ends the loop. The engine moves its own cursor, and text is shortened by the
  // same length, so the pieces joined together give the whole input.
  for (int isWord; const uint32_t length = ZKF_LexicalWordBreak(&env, &isWord); text.remove_prefix(length)) {
    line.append(isWord ? "[" : "<").append(text.substr(0, length)).append(isWord ? "]" : ">");
  }
  return line;
}

TEST_F(WordServices, BreaksAtTokensAndAtTheEndsOfDictionaryWords) {
  Init();
  // Blanks before a word go with it, as in "[  two]", whereas blanks after a mark stay with the
  // mark.
  EXPECT_EQ(Break(env, "one,  two ($ 中文。 "), "[one]<,>[  two]< (>[$][ 中][文]<。>");

  // The env is freed before the dictionary is added, so that the next break works with the new
  // words.
  ZKF_LexicalParseFree(&env);
  lexicons.AddDefault(kDBTypeSegment, {"中文", "中文检索", "系统"});
  env.charset = kCharsetUTF8;
  // A break comes where a dictionary word ends, not where it starts: 的 is no word and stays with
  // 系统. Blanks between its characters do not hide a word, as 中 文 shows.
  EXPECT_EQ(Break(env, "中文检索的系统好x"), "[中文检索][的系统][好][x]");
  EXPECT_EQ(Break(env, "中 文检x山 水,"), "[中 文][检][x][山 水]<,>");

  std::string wordless;
  for (int i = 0; i < 640; ++i) wordless += "山";
  // Without any word to end it, a piece still ends after 640 characters.
  EXPECT_EQ(Break(env, wordless + "水"), "[" + wordless + "][水]");
}

TEST_F(WordServices, BreaksOffAByteThatGivesNoTokenText) {
  settings.sign = 1;
  settings.charset = kCharsetGB18030;
  Init();
  // The byte must come back as a piece of length 1, since 0 would end the loop before the a. The
  // literal is in two parts because a is a hex digit and would be read as part of the escape.
  EXPECT_EQ(Break(env,
                  "\x80"
                  "a"),
            "[\x80][a]");
}

std::string Matches(const ZKS_LexDictionary* dictionary, const ZKS_LexWordList* list, const std::string& pattern) {
  ZKS_LEXFIND find;
  std::string line;
  for (const char* word = ZKF_LexicalFindFirst(&find, dictionary, list, pattern.c_str()); word;
       word = ZKF_LexicalFindNext(&find)) {
    line.append(word) += '|';
  }
  // A search that has ended stays ended when it is asked again.
  EXPECT_FALSE(ZKF_LexicalFindNext(&find));
  return line;
}

TEST_F(WordServices, FindsTheDictionarysMatchesAndThenTheLists) {
  // Both preambles must give the same matches. Those of the dictionary come in the order of their
  // bytes, 山水 before 中国, and those of the list as they were added.
  for (const char* preamble : {"#Attribute1", "#Attribute3"}) {
    settings.charset = kCharsetGB18030;
    settings.segmentId =
        lexicons.Add(kDBTypeSegment, {preamble, "中国 n 1", "中文 n 1", "中文版 n 1", "山水 n 1"}, kCharsetGB18030);
    settings.customId = lexicons.Add(kDBTypeCustom, {"abc", "检索", "中文系"}, kCharsetGB18030);
    Init();
    const std::pair<const char*, const char*> cases[] = {
        {"%", "山水|中国|中文|中文版|abc|检索|中文系|"},
        {"中%", "中国|中文|中文版|中文系|"},
        {"中文?", "中文版|中文系|"},
        {"检%", "检索|"},
        {"a%", "abc|"},
        {"%水", "山水|"},
        {"中文版本%", ""},
    };
    for (const auto& [pattern, expected] : cases) {
      EXPECT_EQ(Matches(env.segmentDict, env.customDict, InCharset(pattern, kCharsetGB18030)),
                InCharset(expected, kCharsetGB18030))
          << pattern;
    }
    EXPECT_EQ(Matches(nullptr, env.customDict, "abc%"), "abc|");
  }
}

TEST_F(WordServices, FindsNothingInEmptyOrEncryptedSources) {
  const uint32_t encrypted = lexicons.Define(kDBTypeSegment).dbId;
  ASSERT_EQ(ZKF_CreateLexicon(encrypted, nullptr, 1, nullptr, 0), 0);
  const Borrowed<ZKS_LexDictionary> dictionary(GetSegmentDictionary(encrypted, kNeverRecheck));
  const Borrowed<ZKS_LexWordList> list(GetCustomDictionary(lexicons.Add(kDBTypeCustom, {}), kNeverRecheck));
  // One pattern starts with the wildcard and the other with fixed text, so both kinds of search
  // meet the empty sources.
  for (const char* pattern : {"%", "中文%"}) EXPECT_EQ(Matches(dictionary.get(), list.get(), pattern), "");
}

}  // namespace
}  // namespace qmv::test
