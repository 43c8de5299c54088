// Runs of ideographs cut into n-grams, alone and merged with words; their offsets; entities.

#include <zunkit/fault.h>

#include <random>
#include <set>

#include "lexparse/segment/entities.h"
#include "segmenting.h"

namespace qmv::test {
namespace {

// The first list of terms has the overlapping pairs, the second only enough to cover the run:
// ABCDE gives AB, CD, and then DE, which overlaps CD to reach the last character. A pair listed in
// `pairs` also gives the triples that extend it by one character on either side: BC in ABCD gives
// ABC and BCD. A stop pair is left out, and so is a triple that begins with one.
TEST(Ngrams, RulesOfBothGenerations) {
  const SegmentCase cases[] = {
      {"an even run", {}, "ABCD", "AB@0 BC@1 CD@2", "AB@0 CD@2"},
      {"an odd run", {}, "ABCDE", "AB@0 BC@1 CD@2 DE@3", "AB@0 CD@2 DE@3"},
      {"listed singles", {.singles = "B"}, "ABC", "AB@0 B@1 BC@1", "AB@0 BC@1"},
      {"one alone", {.singles = "B"}, "B", "B@0"},
      {"letters and digits beside", {}, "x ABC 5", "x@0 A@1 AB@1 BC@2 5@4", "x@0 AB@1 BC@2 5@4"},
      {"right after", {}, "AB5", "AB@0 B@1 5@2", "AB@0 5@2"},
      {"one beside a digit", {}, "5A", "5@0 A@1"},
      {"triples", {.pairs = "BC"}, "ABCD", "AB@0 ABC@0 BC@1 BCD@1 CD@2", "ABC@0 BCD@1"},
      {"a pair after a triple", {.pairs = "AB"}, "ABCD", "AB@0 ABC@0 BC@1 CD@2", "ABC@0 CD@2"},
      {"two left after a triple", {.pairs = "AB|CD"}, "ABCDE", "AB@0 ABC@0 BC@1 BCD@1 CD@2 CDE@2 DE@3", "ABC@0 CDE@2"},
      {"two left after a pair", {.pairs = "CD"}, "ABCD", "AB@0 BC@1 BCD@1 CD@2", "AB@0 BCD@1"},
      {"a stop pair", {.stop = "CD", .pairs = "DE"}, "ABCDEF", "AB@0 BC@1 DE@3 DEF@3 EF@4", "AB@0 EF@4"},
      {"no triple begins with one", {.stop = "BC", .pairs = "CD"}, "ABCD", "AB@0 CD@2"},
      {"nothing before the tail", {.stop = "AB"}, "ABC", "BC@1"},
  };
  // Both signs run the same rows, so a row belongs here only while they agree on it; the next test
  // has those on which they differ.
  CheckCurrentSign(cases);
  CheckEarlySign(cases);
}

// Before a wide letter the early sign lists B alone and the current one does not, though before a
// wide digit the current one does. In ABCDEFG with the stop pair DE, the shorter list ends in FG
// under the current sign and in EFG under the early one.
TEST(Ngrams, WhereTheGenerationsDiffer) {
  const Dictionaries tail = {.stop = "DE", .pairs = "AB|EF"};
  const SegmentCase current[] = {
      {"a lone character", {}, "A", ""},
      {"a wide letter", {}, "ABｘ", "AB@0 ｘ@2"},
      {"a wide digit", {}, "AB５", "AB@0 B@1 ５@2", "AB@0 ５@2"},
      {"the tail after a stop pair", tail, "ABCDEFG", "AB@0 ABC@0 BC@1 CD@2 EF@4 EFG@4 FG@5", "ABC@0 FG@5"},
  };
  const SegmentCase early[] = {
      {"a lone character", {}, "A", "", "A@0"},
      {"a wide letter", {}, "ABｘ", "AB@0 B@1 ｘ@2", "AB@0 ｘ@2"},
      {"the tail after a stop pair", tail, "ABCDEFG", "AB@0 ABC@0 BC@1 CD@2 EF@4 EFG@4 FG@5", "ABC@0 EFG@4"},
  };
  CheckCurrentSign(current);
  CheckEarlySign(early);
}

// At the start of a text, AB5 lists B before the digit; after "x " the same run does not, so there
// is no B@2. A line break does not end a run: A and B on two lines still make AB.
TEST(Ngrams, TheLookPastARunStartsAtTheCursor) {
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {});
  EXPECT_EQ(segmenter.Show("x AB5"), "x@0 A@1 AB@1 5@3");
  EXPECT_EQ(segmenter.Show("A\nB5"), "AB@0 B@1 5@2");
  EXPECT_EQ(segmenter.Show("A 5", kParseQuery), "A@0 5@1");
}

TEST(Ngrams, TheLexicalFlagListsEveryCharacter) {
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {});
  segmenter.env.lexicalFlag = 1;
  EXPECT_EQ(segmenter.Show("AB"), "A@0 AB@0 B@1");
  EXPECT_EQ(segmenter.Show("A", kParseQuery), "A@0");
}

TEST(Ngrams, EarlySignsCutUTF8TwoBytesAtATime) {
  Segmenter segmenter(4, kCharsetUTF8, {});
  // Two ideographs are 6 bytes in UTF-8, which this sign takes as three units. The first pair is
  // bytes 0 to 3 and the second bytes 2 to 5, so the terms are compared as bytes: they cut through
  // characters.
  const std::string bytes = Ideographs("AB");
  EXPECT_EQ(Placed(segmenter.Cut("AB")), bytes.substr(0, 4) + "@0 " + bytes.substr(2) + "@1");
}

// A search can only hit if each term of the query was also indexed, at the same distance from the
// start. This holds the shorter query cut to the index cut for every piece of 2 to 9 characters of
// a random run; the fixed seed makes a failure repeatable.
TEST(Ngrams, EverySubstringCanBeFound) {
  std::mt19937 random(3);
  const Dictionaries choices[] = {{}, {.pairs = "AB|CC"}, {.stop = "BA|DD", .pairs = "AB|CC|AD", .singles = "A"}};
  for (const Dictionaries& dictionaries : choices) {
    Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, dictionaries);
    std::string run;
    while (run.size() < 120) run += static_cast<char>('A' + random() % 4);
    std::set<std::pair<size_t, std::string>> indexed;
    for (const ZKS_LEXTERM& term : segmenter.Cut(run)) indexed.emplace(+term.position, term.text);
    // Stops 9 characters before the end, so that each length below fits in the run.
    for (size_t start = 0; start + 9 <= run.size(); ++start) {
      for (size_t length = 2; length <= 9; ++length) {
        const Terms query = segmenter.Cut(run.substr(start, length), kParseQuery);
        // Only stop pairs may leave a query with no terms at all.
        ASSERT_TRUE(!query.empty() || !dictionaries.stop.empty());
        for (const ZKS_LEXTERM& term : query) {
          // A query counts from its own start: a term at 1 in the piece taken from 5 must be
          // indexed at 6.
          ASSERT_TRUE(indexed.contains({start + term.position, term.text})) << run.substr(start, length);
        }
      }
    }
  }
}

// "text/value" for one field of each term.
template <typename Field>
std::string ShowField(const Terms& terms, Field field) {
  std::string line;
  for (const ZKS_LEXTERM& term : terms) {
    // std::invoke accepts a pointer to a member as well as a lambda, and the callers use both.
    line += (line.empty() ? "" : " ") + std::string(term.text) + '/' + std::to_string(std::invoke(field, term));
  }
  return Capitals(line);
}

// Origin 0 is a term from the words, 1 one from the n-grams, and 2 one that both gave: with the
// words AB and CDE, AB is merged into a single term of origin 2, while BC stays 1 and CDE 0.
TEST(NgramMerge, ModesAndOrigins) {
  const struct {
    uint8_t ngramMode;
    int32_t phraseMode;
    const char* origins;
  } cases[] = {
      {kNgramsNone, kParseIndex, "x/0 AB/0 CDE/0 y/0"},
      {kNgramsOnly, kParseIndex, "x/0 A/1 AB/1 BC/1 CD/1 DE/1 y/0"},
      {kNgramsOnly, kParseQuery, "x/0 AB/1 CD/1 DE/1 y/0"},
      {kNgramsWhenIndexing, kParseIndex, "x/0 A/1 AB/2 BC/1 CD/1 CDE/0 DE/1 y/0"},
      {kNgramsWhenIndexing, kParseQuery, "x/0 AB/0 CDE/0 y/0"},
      {kNgramsAndWords, kParseQuery, "x/0 AB/2 CDE/0 y/0"},
      {kNgramsAndWords, kParseQueryNgrams, "x/0 AB/2 CD/1 DE/1 y/0"},
  };
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {.words = "AB|CDE"});
  for (const auto& c : cases) {
    segmenter.env.ngramMode = c.ngramMode;
    const Terms terms = segmenter.Cut("xABCDE y", c.phraseMode);
    EXPECT_EQ(ShowField(terms, &ZKS_LEXTERM::origin), c.origins) << +c.ngramMode << ' ' << c.phraseMode;
    // Every mode must leave the words after the run where they are: x is 0, the five characters
    // are 1 to 5, and y is 6.
    EXPECT_EQ(+terms.back().position, 6u);
  }
  EXPECT_EQ(segmenter.Show("F", kParseQueryNgrams), "");
}

// A missing character pair dictionary costs the n-grams, not the parse. The failure is not
// remembered: once the dictionary is added, the same environment finds it at its next parse.
TEST(NgramMerge, GoesOnWithoutItsDictionaryAndAsksAgain) {
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {.words = "ABC"});
  segmenter.lexicons.AddSystem(kSystemWordPairs, {"和平"});
  segmenter.env.pairDict = GetPairDictionary(kCharsetUTF8, true);
  segmenter.env.ngramMode = kNgramsAndWords;
  EXPECT_EQ(segmenter.Show("ABC"), "ABC@0");
  segmenter.lexicons.AddSystem(kSystemCharPairs, {"和平"});
  EXPECT_EQ(segmenter.Show("ABC"), "AB@0 ABC@0 BC@1");
  // This also gives back the pair dictionary that was put into the environment by hand.
  ZKF_LexicalParseFree(&segmenter.env);
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

// Memory that runs out while the first run fetches them fails the parse, rather than leave that run without n-grams.
TEST(NgramMerge, AFailedFetchFailsTheParse) {
  const std::string text = InCharset(Ideographs("ABCD x BCDA"), kCharsetGB18030);
  // Fails the first allocation, then the second, and so on, until a parse finishes before its turn
  // comes. The segmenter is new each time, since one that has already fetched its pairs would not
  // fetch them again, and it is built before the fault is armed, so only the parse's allocations
  // count.
  for (uint64_t nth = 1;; ++nth) {
    Segmenter segmenter(kLexicalSignCurrent, kCharsetGB18030, {.words = "AB|BC", .pairs = "AB"});
    segmenter.env.ngramMode = kNgramsAndWords;
    segmenter.env.cursor = text.data();
    segmenter.env.remaining = text.size();
    ZKS_LEXRESULT result;
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    const int count = ZKF_LexicalParse(&segmenter.env, &result, nullptr, nullptr);
    const bool struck = Z_DisarmFault();
    // The result is released after a failed parse too, so the parse must fill it in even then.
    const std::string terms = Capitals(FromCharset(Placed(TakeTerms(result)), kCharsetGB18030));
    if (struck) {
      ASSERT_EQ(count, -1) << nth << ' ' << terms;
      continue;
    }
    EXPECT_EQ(terms, "A@0 AB@0 ABC@0 BC@1 C@2 CD@2 D@3 x@4 B@5 BC@5 CD@6 D@7 DA@7 A@8");
    break;
  }
}

TEST(RunOffsets, AreThoseOfTheFirstCharacters) {
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {.words = "AB|DE", .stop = "AB"});
  segmenter.env.wantOffsets = 1;
  const auto offset = [](const ZKS_LEXTERM& term) { return term.offset; };
  // Ideographs take 3 bytes each: A is at 3, B at 6, C at 9. AB is a stop word and gives no term.
  // DE is one word across the line break, placed at D, 13.
  EXPECT_EQ(ShowField(segmenter.Cut("x  ABC\nD\nEF"), offset), "x/0 C/9 DE/13 F/20");
  // The first character is written as two surrogates of 3 bytes each but comes out as one of 4
  // bytes. Offsets count the bytes of the text, so the next is at 6.
  EXPECT_EQ(ShowField(Parse(segmenter.env, "\xED\xA1\x80\xED\xB0\x80丙"), offset), "𠀀/0 C/6");
}

TEST(Entities, MarksTheLongestUnbrokenRuns) {
  host::MemoryHost host;
  Lexicons lexicons(host);
  const ZKS_LEXENV env = {.charset = kCharsetUTF8};
  // The offsets serve as term numbers here. The jump from 5 to 7 breaks the second "new york".
  const std::pair<const char*, uint32_t> numbered[] = {{"new", 1},  {"york", 2}, {"city", 3}, {"solo", 4}, {"new", 5},
                                                       {"york", 7}, {"北京", 8}, {"大学", 9}, {"new", 10}};
  Terms terms;
  for (const auto& [text, number] : numbered) SetTermText(terms.emplace_back(ZKS_LEXTERM{.offset = number}), text);
  ZKS_LEXRESULT result = {static_cast<int32_t>(terms.size()), terms.data()};
  // No entity dictionary has been added yet, which is no error.
  EXPECT_TRUE(MarkEntityTerms(env, result));

  lexicons.AddDefault(kDBTypeEntity, {"new york", "new york city", "new york city hall", "solo", "北京大学"});
  ZKF_CleanupLexicon();
  ZKF_StartupLexicon(kLexiconWithEntities);
  const size_t references = GetDictionaryCacheUse().references;
  EXPECT_TRUE(MarkEntityTerms(env, result));
  // The mark goes into the upper 16 bits of the offset, and each entity found takes the next
  // number. "new york city" wins over "new york", and "solo", an entity of one term, is not
  // marked.
  EXPECT_EQ(ShowField(terms, [](const ZKS_LEXTERM& term) { return term.offset >> 16; }),
            "new/1 york/1 city/1 solo/0 new/0 york/0 北京/2 大学/2 new/0");
  EXPECT_EQ(GetDictionaryCacheUse().references, references);
}

}  // namespace
}  // namespace qmv::test
