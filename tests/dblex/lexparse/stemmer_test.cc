/*
 * Stems single terms through StemTerm and compares the results with tables of words and stems. The
 * sign, language code and character set given to Stemmer select the rules: without a language,
 * signs 0, 1 and 4 use suffix rules and later ones Snowball. StemTerm changes the term in place
 * and may be called repeatedly on one environment, which CloseStemmer ends.
 */
#include "lexparse/stem/stemmer.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/texts.h"

namespace qmv::test {
namespace {

// Closes its environment on destruction. Hand it on by reference, as Check does, because a copy
// would close the same environment again.
struct Stemmer {
  ZKS_LEXENV env = {};

  explicit Stemmer(uint16_t sign, uint8_t language = 0, uint32_t charset = kCharsetUTF8) {
    env.sign = sign;
    env.stemLanguage = language;
    env.charset = charset;
  }
  ~Stemmer() { CloseStemmer(env); }

  std::string operator()(std::string_view word) {
    std::string term = InCharset(word, env.charset);
    StemTerm(env, term.data());
    // The stem is written over the word and ends at a zero byte, while the string keeps its old
    // size, so it is read back as a C string.
    return FromCharset(term.c_str(), env.charset);
  }
};

using Stems = std::initializer_list<std::pair<std::string_view, std::string_view>>;

void Check(Stemmer&& stem, Stems stems) {
  for (const auto& [word, expected] : stems) EXPECT_EQ(stem(word), expected) << word << " at sign " << stem.env.sign;
}

TEST(SuffixRules, FollowPorterWithTheirDepartures) {
  for (const uint16_t sign : {0, 1, 4}) {
    Check(Stemmer(sign), {{"Connections", "connect"},
                          {"caresses", "caress"},
                          {"ponies", "poni"},
                          {"agreed", "agre"},
                          {"hopping", "hop"},
                          {"filing", "file"},
                          {"sized", "size"},
                          {"happy", "happi"},
                          {"sky", "sky"},
                          {"relational", "relat"},
                          {"electrical", "electr"},
                          {"rate", "rate"},
                          {"cease", "ceas"},
                          {"oping", "op"},
                          {"", ""}});
    // Results where the rules part from Porter's. In agreement, Porter matches the longest suffix,
    // ement, fails its condition and stops; here ent is still removed, leaving agreem. The doubled
    // letters of revving and controlling stay.
    Check(Stemmer(sign), {{"agreement", "agreem"},
                          {"revving", "revv"},
                          {"hopefulness", "hopeful"},
                          {"hopefulnes", "hopefuln"},
                          {"petition", "petition"},
                          {"controlling", "controll"},
                          {"saying", "say"}});
  }
  // Sign 0 strips the s even from very short words, so s becomes empty, and it does not stem a
  // hyphenated term. Sign 1 spares gas and is, and stems each run of letters. Cyrillic is left
  // alone until sign 4.
  Check(Stemmer(0), {{"gas", "ga"}, {"is", "i"}, {"s", ""}, {"Running-Dogs", "running-Dogs"}});
  Check(Stemmer(1), {{"gas", "gas"}, {"is", "is"}, {"Running-Dogs2cats", "run-dog2cat"}, {"книги", "книги"}});
  Check(Stemmer(4), {{"книги", "книг"}});
}

// The words stand in the order of the language codes, starting at 1. Each is stemmed in all twelve
// languages and may give its stem in its own alone, so a new word must not share its stem with
// another language.
TEST(Snowball, EachCodeReachesItsOwnLanguage) {
  const std::pair<std::string_view, std::string_view> words[] = {
      {"generously", "generous"},         {"книгами", "книг"},        {"chevaux", "cheval"},
      {"informaciones", "inform"},        {"informações", "inform"},  {"informazioni", "inform"},
      {"freundlichkeiten", "freundlich"}, {"lichamelijke", "licham"}, {"flickorna", "flick"},
      {"kjærlighetene", "kjær"},          {"kærlighedens", "kær"},    {"taloissa", "talo"}};
  for (size_t own = 0; own < std::size(words); ++own) {
    for (uint8_t language = 1; language <= std::size(words); ++language) {
      const auto& [word, stem] = words[own];
      EXPECT_EQ(Stemmer(14, language)(word) == stem, language == own + 1) << word << " in language " << +language;
    }
  }
  // Code 13 lies beyond the table, and the word is only lower-cased.
  Check(Stemmer(14, 13), {{"Running", "running"}});
  // A language code overrides the suffix rules even at sign 1, which would otherwise give agreem.
  Check(Stemmer(1, 1), {{"agreement", "agreement"}});
}

// With language 0, Latin words are stemmed as English and Cyrillic ones as Russian, while Greek is
// only lower-cased.
TEST(Snowball, ChoosesByScriptAndStemsBetweenConnectors) {
  for (const uint32_t charset : {kCharsetUTF8, kCharsetGB18030}) {
    Check(Stemmer(5, 0, charset), {{"Agreements", "agreement"},
                                   {"КНИГАМИ", "книг"},
                                   {"ΛΟΓΟΙ", "λογοι"},
                                   {"Cafés", "café"},
                                   {"running-dogs_cats", "run-dog_cat"},
                                   {"cats%dogs?", "cat%dog?"},
                                   {"cats𠀀dogs", "cat𠀀dog"},
                                   {"--", "--"},
                                   {"", ""}});
  }
  Stemmer query(14);
  // In a query, a word with a single wildcard right after it may be incomplete and is left
  // unstemmed, as in cats%dogs. Where a second wildcard or a connector follows, it is stemmed
  // after all.
  query.env.phraseMode = 1;
  Check(std::move(query), {{"cats%%", "cat%%"},
                           {"cats%-dogs", "cat%-dog"},
                           {"cats%dogs", "cats%dog"},
                           {"%cats%", "%cats%"},
                           {"cats?", "cats?"}});
}

// StemTerm is given no buffer size, so a stem must fit in the bytes of its word. Written with ss,
// fuss would need four where the term has three; haus fits easily.
TEST(Snowball, NeverLengthensATerm) {
  // One byte of the single-byte set becomes two letters.
  Check(Stemmer(14, 7, kCharsetNone), {{"Fu\xDF", "fu\xDF"}, {"H\xE4user", "haus"}});
}

// One part that cannot be stemmed holds back the whole term, so Cats keeps its s although it could
// be stemmed alone.
TEST(Snowball, FallsBackWhereNoStemCanBeMade) {
  // Longer than any word of a term, it is only lower-cased, and so is the rest of the term.
  const std::string tooLong = "Cats-" + std::string(80, 'X') + "INGS",
                    lowered = "cats-" + std::string(80, 'x') + "ings";
  Check(Stemmer(14, 1), {{tooLong, lowered}});
  // The character set has the capital numeral but not the small one that a stem of it needs.
  Check(Stemmer(14, 1, kCharsetBIG5), {{"Cats-\u2160", "Cats-\u2160"}, {"Cats-I", "cat-i"}});
}

TEST(Snowball, RemembersStemsByLanguage) {
  Stemmer stem(14);
  for (int round = 0; round < 400; ++round) {
    // The same word comes back under French, code 3, in every third round and under English, code
    // 1, in the others, so a remembered stem must be kept apart by language.
    stem.env.stemLanguage = round % 3 ? 1 : 3;
    ASSERT_EQ(stem("chevaux"), round % 3 ? "chevaux" : "cheval");
    stem.env.stemLanguage = 0;
    ASSERT_EQ(stem("internationalizations"), "internation");
    ASSERT_EQ(stem("книгами"), "книг");
    // A different term in each round, to crowd whatever is remembered while the words above must
    // stay right.
    ASSERT_EQ(stem("x" + std::to_string(round) + "cats"), "x" + std::to_string(round) + "cat");
  }
  // Stemming after a close has to start afresh. The destructor then closes the environment a
  // second time.
  CloseStemmer(stem.env);
  EXPECT_EQ(stem("cats"), "cat");
}

}  // namespace
}  // namespace qmv::test
