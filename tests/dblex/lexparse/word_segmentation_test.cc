// Runs of ideographs cut into words.

#include <zunkit/fault.h>

#include <random>
#include <set>

#include "lexparse/segment/lattice.h"
#include "segmenting.h"

namespace qmv::test {
namespace {

// Capitals stand for ideographs, and X@n is the term X that begins at character n of the run.
// Where a case gives two term lists, the first is what the index holds and the second what a query
// asks for, a subset of it. In "pairs", AB and CD are the words of ABCDE; as CD is listed for
// pairing, it joins both neighbours to ABCD and CDE, and the query needs just these two.
TEST(WordSegmentation, RulesOfBothGenerations) {
  // On ABCDF the match takes ABC, although ABCDE begins alike, and goes on at D. Where words
  // cross, as AB and BC do in ABC, the index holds both readings and the query keeps AB and C. A
  // pattern settles a crossing by the lengths of its parts: "ABCDE 1:2:2" cuts A, BC and DE.
  const SegmentCase cases[] = {
      {"the longest word", {.words = "AB|ABC|ABCDE|F"}, "ABCDF", "ABC@0 D@3 F@4"},
      {"a longer custom word", {.words = "AB", .custom = "ABC"}, "ABCD", "ABC@0 D@3"},
      {"a custom word wins a tie", {.words = "ABC n AB", .custom = "ABC"}, "ABC", "ABC@0"},
      {"stop words", {.words = "AB|CD", .stop = "CD", .pairs = "AB|CD"}, "ABCDE", "AB@0 E@4"},
      {"numerals", {.words = "AB|二三"}, "一二三AB三十", "一二三@0 AB@3 三@5 十@6"},
      {"a last numeral keeps its sub-words", {.words = "二三 n 二"}, "A二三", "A@0 二@1 二三@1", "A@0 二三@1"},
      {"any other loses them", {.words = "二三 n 二"}, "二三A", "二三@0 A@2"},
      {"pairs", {.words = "AB|CD", .pairs = "CD"}, "ABCDE", "AB@0 ABCD@0 CD@2 CDE@2 E@4", "ABCD@0 CDE@2"},
      {"a first pair", {.words = "AB|CD", .pairs = "AB"}, "ABCDE", "AB@0 ABCD@0 CD@2 E@4", "ABCD@0 E@4"},
      {"a last pair", {.words = "AB|CD", .pairs = "E"}, "ABCDE", "AB@0 CD@2 CDE@2 E@4", "AB@0 CDE@2"},
      {"a split pattern", {.words = "ABC|BCD", .ambiguities = "ABCD 1:3"}, "ABCD", "A@0 BCD@1"},
      {"overlapping fragments merge", {.words = "AB|BC|CD|DE", .ambiguities = "ABCDE 1:2:2"}, "ABCDE", "A@0 BC@1 DE@3"},
      {"the other reading", {.words = "AB|BC"}, "ABC", "A@0 AB@0 BC@1 C@2", "AB@0 C@2"},
      {"its rest by a pattern",
       {.words = "AB|BCD|CD", .ambiguities = "BCD 1:2"},
       "ABCD",
       "A@0 AB@0 B@1 CD@2",
       "AB@0 CD@2"},
      {"its pairs",
       {.words = "AB|BC", .pairs = "A|BC"},
       "DABCE",
       "D@0 DA@0 A@1 AB@1 ABC@1 BC@2 BCE@2 C@3 E@4",
       "D@0 AB@1 C@3 E@4"},
  };
  // One table goes through both checks, so a row fits here if the current and the early signs
  // agree on it. A rule on which they differ needs a row of its own in the tests below.
  CheckCurrentSign(cases);
  CheckEarlySign(cases);
}

// A sub-word is written with its offset in the compound, so in "ABCD n AB:0,CD:2" the CD lies at
// 2. Listed without offsets, AB and BCD of ABCD do not show up themselves; the index gets AB@0 and
// ABC@0 instead.
TEST(WordSegmentation, FromSignFive) {
  // In "out of bounds" just B:1 counts for ABC: AB:3 starts behind its three characters, AB:-1
  // before them, ABC:2 runs past the end, and ":1" has no text. In "two levels of them" BCDEF lies
  // at 1 and its own CDEF at 1 + 1 = 2, while CD, a level further down, yields no term.
  const SegmentCase cases[] = {
      {"不", {.words = "不A|AB"}, "不AB", "不@0 AB@1"},
      {"有", {.words = "有A|AB"}, "有AB", "有@0 AB@1"},
      {"reduplication", {.words = "AA"}, "AAAA", "AA@0 AA@2"},
      {"custom words alone", {.custom = "AB|BC"}, "ABC", "AB@0 C@2"},
      {"parts that are no words", {.words = "ABC|BCD", .ambiguities = "ABCD 2:2"}, "ABCD", "AB@0 CD@2"},
      {"a pattern too short", {.words = "AB|BC", .ambiguities = "ABC 1:1"}, "ABC", "AB@0 C@2"},
      {"an empty part", {.words = "AB|BC", .ambiguities = "ABC 1:0:2"}, "ABC", "AB@0 C@2"},
      {"sub-words", {.words = "ABCD n AB:0,CD:2"}, "ABCD", "AB@0 ABCD@0 CD@2", "ABCD@0"},
      {"without an index", {.words = "ABCD n AB,BCD"}, "ABCD", "AB@0 ABC@0 ABCD@0", "ABCD@0"},
      {"out of bounds", {.words = "ABC n AB:3,AB:-1,ABC:2,:1,B:1"}, "ABCD", "ABC@0 B@1 D@3", "ABC@0 D@3"},
      {"a stop word among them", {.words = "ABCD n AB:0,CD:2", .stop = "AB"}, "ABCD", "ABCD@0 CD@2", "ABCD@0"},
      {"two levels of them",
       {.words = "ABCDEF n BCDEF:1,AB:0|BCDEF n CDEF:1|CDEF n CD:0|AB n B:1"},
       "ABCDEF",
       "AB@0 ABCDEF@0 BCDEF@1 CDEF@2",
       "ABCDEF@0"},
      {"their pairs",
       {.words = "ABCDE n AB:0,C:2,DE:3", .pairs = "AB|DE"},
       "FABCDEG",
       "F@0 FAB@0 AB@1 ABC@1 ABCDE@1 C@3 DE@4 DEG@4 G@6",
       "F@0 ABCDE@1 G@6"},
      {"a pair across two compounds",
       {.words = "ABC n BC:1|DEF n DE:0", .pairs = "BC"},
       "ABCDEF",
       "ABC@0 BC@1 BCDE@1 BCDEF@1 DE@3 DEF@3",
       "ABC@0 DEF@3"},
      {"but none with a stop word",
       {.words = "ABC n BC:1|DEF n DE:0", .stop = "DE", .pairs = "BC"},
       "ABCDEF",
       "ABC@0 BC@1 BCDEF@1 DEF@3",
       "ABC@0 DEF@3"},
  };
  // These rows skip the early signs, which differ: "reduplication" and "custom words alone" come
  // again in EarlySigns with the same dictionaries and texts but more index terms.
  CheckCurrentSign(cases);
}

// Two readings are compared by the sums of their frequencies. In "a tie" A + BC is 1 + 59 and AB +
// C is 50 + 10, and the reading that starts with the longer word stays. In "a slot's first entry
// stands in" C is no word, so CD lends it 45: AB + C makes 95 and beats the 91 of A + BC.
TEST(WordSegmentation, Frequencies) {
  // A sum is overturned if the loser's word is more than ten times as frequent as the winner's. A
  // + BC makes 2099 against 1000, but AB's 1000 exceeds 10 * 99, so AB wins and the index keeps
  // both readings; with BC at 100 it does not exceed 1000, and the sum stands. A custom AB counts
  // 10, so BC at 101 just passes its limit of 100. Two frequencies of 2000000000 add up to more
  // than a signed 32-bit integer holds.
  const SegmentCase cases[] = {
      {"the later word", {.weighted = "和平 n 50|平等 n 600"}, "和平等", "和@0 平等@1"},
      {"the earlier word", {.weighted = "和平 n 600|平等 n 50"}, "和平等", "和@0 和平@0 平等@1 等@2", "和平@0 等@2"},
      {"a tie", {.weighted = "A n 1|AB n 50|BC n 59|C n 10"}, "ABC", "AB@0 C@2"},
      {"a slot's first entry stands in", {.weighted = "A n 1|AB n 50|BC n 90|CD n 45"}, "ABC", "AB@0 C@2"},
      {"the sum overturned", {.weighted = "A n 2000|AB n 1000|BC n 99"}, "ABC", "A@0 AB@0 BC@1 C@2", "AB@0 C@2"},
      {"not at ten times", {.weighted = "A n 2000|AB n 1000|BC n 100"}, "ABC", "A@0 BC@1"},
      {"a custom AB counts 10",
       {.weighted = "BC n 101|C n 500", .custom = "AB"},
       "ABC",
       "A@0 AB@0 BC@1 C@2",
       "A@0 BC@1"},
      {"sums beyond 31 bits", {.weighted = "A n 1|AB n 2000000000|BC n 9|C n 2000000000"}, "ABC", "AB@0 C@2"},
      {"two and two", {.weighted = "AB n 9|CD n 9|ABC n 9"}, "ABCD", "AB@0 CD@2"},
      {"three and one", {.weighted = "AB n 9|CD n 9|ABC n 20"}, "ABCD", "ABC@0 D@3"},
      {"one and three", {.weighted = "AB n 9|CD n 9|BCD n 20"}, "ABCD", "A@0 BCD@1"},
      {"four overturned", {.weighted = "AB n 99|CD n 1|ABC n 9|D n 200"}, "ABCD", "AB@0 ABC@0 CD@2 D@3", "AB@0 CD@2"},
      {"3 2", {.weighted = "AB n 1|CDE n 5|ABC n 5|DE n 2"}, "ABCDE", "ABC@0 DE@3"},
      {"2 3", {.weighted = "AB n 3|CDE n 5|ABC n 5|DE n 2"}, "ABCDE", "AB@0 CDE@2"},
      {"4 1", {.weighted = "ABCD n 1|BCDE n 9|E n 1"}, "ABCDE", "ABCD@0 E@4"},
      {"1 4", {.weighted = "ABCD n 9|BCDE n 1"}, "ABCDE", "A@0 BCDE@1"},
      {"1 2 2", {.weighted = "A n 1|AB n 1|BC n 9|CD n 1|DE n 9"}, "ABCDE", "A@0 BC@1 DE@3"},
      {"2 1 2", {.weighted = "A n 1|AB n 9|BC n 1|CD n 1|DE n 9"}, "ABCDE", "AB@0 C@2 DE@3"},
      {"2 2 1", {.weighted = "A n 1|AB n 9|BC n 1|C n 1|CD n 9|DE n 1"}, "ABCDE", "AB@0 CD@2 E@4"},
      {"1 1 3", {.weighted = "ABC n 1|CDE n 9"}, "ABCDE", "A@0 B@1 CDE@2"},
      {"1 3 1", {.weighted = "A n 1|ABC n 1|B n 1|BCD n 99|CDE n 1"}, "ABCDE", "A@0 BCD@1 E@4"},
      {"3 1 1", {.weighted = "A n 1|ABC n 9|CDE n 1"}, "ABCDE", "ABC@0 D@3 E@4"},
      {"the lattice",
       {.weighted = "AB n 5|BC n 900 x C:1|CD n 5|EF n 5|FG n 900", .custom = "DE"},
       "ABCDEFG",
       "A@0 BC@1 C@2 DE@3 FG@5",
       "A@0 BC@1 DE@3 FG@5"},
      {"its 16 bits", {.weighted = "AB n 5|BC n 65537|CD n 5|DE n 5|EF n 5|FG n 5"}, "ABCDEFG", "AB@0 C@2 DE@3 FG@5"},
  };
  // The rows named by digits give the lengths of the parts that win: "1 2 2" is A, BC, DE. The
  // last two rows have seven characters and go through the lattice, which keeps 16 bits of a
  // frequency: 65537 counts as 1 there, so BC loses although it looks by far the most frequent.
  CheckCurrentSign(cases);
}

// Components carry no offsets here, yet AB and CD are placed at 0 and 2 of ABCD; the empty one and
// the stop word EF are passed over. In "a long word" the term is shorter than the word that
// matched, but C still stands at 12, behind the whole word.
TEST(WordSegmentation, EarlySigns) {
  const SegmentCase cases[] = {
      {"reduplication", {.words = "AA"}, "AAAA", "A@0 AA@0 AA@1 AA@2 A@3", "AA@0 AA@2"},
      {"custom words alone", {.custom = "AB|BC"}, "ABC", "A@0 AB@0 B@1 C@2", "AB@0 C@2"},
      {"components", {.words = "ABCD n CD,EF,,AB", .stop = "EF"}, "ABCD", "AB@0 ABCD@0 CD@2", "ABCD@0"},
      {"their pairs",
       {.words = "ABCD n AB,D,CD", .pairs = "AB|CD|D"},
       "FABCDG",
       "F@0 FAB@0 AB@1 ABCD@1 CD@3 CDG@3 D@4 G@5",
       "F@0 ABCD@1 G@5"},
      {"a long word", {.words = "ABBBBBBBBBBB"}, "ABBBBBBBBBBBC", "ABBBBBBBBB@0 C@12"},
  };
  CheckEarlySign(cases);

  // 不A and AB cross in 不AB. In GB18030 不 is split off and AB kept whole, whereas BIG5 gets the
  // ordinary crossing with both readings. Sign 4 with UTF-8 yields no terms at all.
  const Dictionaries negation = {.words = "不A|AB"};
  EXPECT_EQ(Segmenter(3, kCharsetGB18030, negation).Show("不AB"), "不@0 AB@1");
  EXPECT_EQ(Segmenter(3, kCharsetBIG5, negation).Show("不AB"), "不@0 不A@0 AB@1 B@2");
  EXPECT_EQ(Segmenter(4, kCharsetUTF8, negation).Show("不AB"), "");
}

// A term length set above that of the sign lets an early sign match a word of 128 bytes, in which it seeks no crossing.
// The engine makes no dictionary with such a word, but it may be given one.
TEST(WordSegmentation, EarlySignsSeekNoCrossingInAWordOf128Bytes) {
  // With two bytes per character, 63 characters are 126 bytes and 64 are 128, so the loop stands
  // on either side of the bound.
  for (const size_t chars : {63, 64}) {
    const std::string word = "A" + Repeated("B", chars - 1);
    std::string texts[] = {InCharset(Ideographs(word), kCharsetGB18030), InCharset(Ideographs("BC"), kCharsetGB18030)};
    // Sorts by bytes in the charset, which need not be the order of the capitals. It has to come
    // before the dictionary is built, as the entries point into these strings.
    std::ranges::sort(texts);
    const ZKS_LexDictionary dictionary = {.version = kLexiconVersionExtras,
                                          .count = 2,
                                          .rankedEntries = {{texts[0].c_str(), 0, 1}, {texts[1].c_str(), 0, 1}}};
    Segmenter segmenter(3, kCharsetGB18030, {});
    segmenter.env.segmentDict = &dictionary;
    segmenter.env.maxTermLength = kTermTextSize;
    const std::string terms = segmenter.Show(word + "C");
    // The dictionary is a local of this loop and not one that the segmenter fetched, so its
    // pointer is taken out again before the segmenter ends.
    segmenter.env.segmentDict = nullptr;
    // BC crosses the last character of the long word. At 126 bytes the crossing is sought and BC
    // is a term; at 128 it is not. C ends the run at the same position either way.
    EXPECT_EQ(terms.find(" BC@") != terms.npos, chars == 63) << terms;
    EXPECT_TRUE(terms.ends_with(" C@" + std::to_string(chars))) << terms;
  }
}

// The pattern asks for AB and CD, neither of which is a word. The early sign prints a message and
// falls back to forward matching, ABC and D, where the same dictionaries give AB@0 CD@2 from sign
// five on.
TEST(WordSegmentation, EarlySignsReportAPatternOfNonWords) {
  Segmenter segmenter(3, kCharsetGB18030, {.words = "ABC|BCD", .ambiguities = "ABCD 2:2"});
  testing::internal::CaptureStdout();
  const std::string terms = segmenter.Show("ABCD");
  // The message comes out in GB18030 with ideographs, so it is converted and turned back into
  // capitals before it is compared.
  EXPECT_EQ(Capitals(FromCharset(testing::internal::GetCapturedStdout(), kCharsetGB18030)),
            "Error found in ABCD\t2:2!");
  EXPECT_EQ(terms, "ABC@0 D@3");
}

// In a run of ABAB... every word crosses the next, which makes the whole run one fragment. At two
// bytes per character 128 characters fill 256 bytes exactly and still get the other reading, which
// begins with A; 129 make 258 bytes, and forward matching alone remains, which begins with AB.
TEST(WordSegmentation, FragmentsOver256Bytes) {
  // Three characters of the result tell the readings apart, "A@0" from "AB@".
  const auto firstTerm = [](Segmenter& segmenter, size_t chars) {
    return segmenter.Show(Repeated("AB", chars).substr(0, chars)).substr(0, 3);
  };
  {
    Segmenter current(kLexicalSignCurrent, kCharsetGB18030, {.words = "AB|BA"});
    EXPECT_EQ(firstTerm(current, 128), "A@0");
    EXPECT_EQ(firstTerm(current, 129), "AB@");
  }
  // Past the bound the early sign falls back in the same way but also prints a line, so its output
  // is captured around the parse.
  Segmenter early(3, kCharsetGB18030, {.words = "AB|BA"});
  testing::internal::CaptureStdout();
  const std::string first = firstTerm(early, 129);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in MAX!!\n");
  EXPECT_EQ(first, "AB@");
}

// Here each crossing meets forward matching again four characters on, but overlaps the next one, so that the fragments
// merge into one as long as the run. The other reading begins A, BCD.
TEST(WordSegmentation, FragmentsOver256BytesByMerging) {
  // The first 14 characters are as long as "A@0 AB@0 BCD@1", enough to show whether the other
  // reading was indexed.
  const auto firstTerms = [](uint16_t sign, size_t chars) {
    Segmenter segmenter(sign, kCharsetGB18030, {.words = "AB|BCD|CD|DAB"});
    return segmenter.Show(Repeated("ABCD", chars).substr(0, chars)).substr(0, 14);
  };
  // 130 characters are 260 bytes. The current sign then gives up the other reading, as for a
  // fragment that is long from the start, but the early sign keeps it and prints nothing.
  EXPECT_EQ(firstTerms(kLexicalSignCurrent, 128), "A@0 AB@0 BCD@1");
  EXPECT_EQ(firstTerms(kLexicalSignCurrent, 130), "AB@0 CD@2 AB@4");
  testing::internal::CaptureStdout();
  EXPECT_EQ(firstTerms(3, 130), "A@0 AB@0 BCD@1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(WordSegmentation, QueriesAskOnlyForWhatTheIndexHolds) {
  // The numerals form one term, which the pair word AB may join. Behind twenty of them a query
  // asks for the joined term of 22 characters. Forty already fill a term, so no joined one exists
  // in the index and the query must ask for the two apart. Of sixty numerals the term holds forty,
  // yet AB stands at 60, as positions count the whole run.
  const std::string twenty = Repeated("一", 20), forty = twenty + twenty;
  Segmenter segmenter(kLexicalSignCurrent, kCharsetGB18030, {.words = "AB", .pairs = "AB"});
  EXPECT_EQ(segmenter.Show(twenty + "AB", kParseQuery), twenty + "AB@0");
  for (const int32_t mode : {kParseIndex, kParseQuery}) {
    EXPECT_EQ(segmenter.Show(forty + "AB", mode), forty + "@0 AB@40");
    EXPECT_EQ(segmenter.Show(forty + twenty + "AB", mode), forty + "@0 AB@60");
  }
}

TEST(WordSegmentation, TellsApartTheCharactersOfTheSharedSlot) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetUTF8}) {
    // The three words begin with different characters that share one slot, so the first character
    // must be compared too: 𠀂A does not match 𠀁A, nor 𠀀BC the word 𠀂BC. Each of these characters
    // takes one position, whatever its length in bytes.
    Segmenter segmenter(kLexicalSignCurrent, charset, {.words = "𠀀|𠀁A|𠀂BC"});
    EXPECT_EQ(segmenter.Show("𠀂A𠀁A𠀀BC𠀂BC"), "𠀂@0 A@1 𠀁A@2 𠀀@4 B@5 C@6 𠀂BC@7");
  }
}

TEST(WordSegmentation, FindsNoWordsInADictionaryOfTheOldLayout) {
  // Sign 0 builds the dictionary in the old layout, and raising the sign afterwards has the newer
  // segmentation read it. AB and BC are not found there, while the custom word CD still is.
  Segmenter segmenter(0, kCharsetGB18030, {.tagged = "AB n|BC n", .custom = "CD"});
  segmenter.env.sign = kSignLattice;
  EXPECT_EQ(segmenter.Show("ABCD"), "A@0 B@1 CD@2");
}

// The engine makes no dictionary with such a word, but it may be given one.
TEST(WordSegmentation, TheLatticeSkipsWordsOver80Bytes) {
  // The word has 27 characters of three bytes each, 81 in all, one byte over the bound.
  const std::string longWord = "A" + Repeated("B", 26);
  const std::string first = Ideographs("BC"), second = Ideographs(longWord);
  const ZKS_LexDictionary dictionary = {.version = kLexiconVersionFrequencies,
                                        .count = 2,
                                        .rankedEntries = {{first.c_str(), 0, 5}, {second.c_str(), 0, 900}}};
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {});
  segmenter.env.segmentDict = &dictionary;
  // If the long word matched, the result would begin with it, for its frequency of 900 far exceeds
  // the 5 of BC. Seven characters are enough to see A and B apart.
  EXPECT_EQ(segmenter.Show(longWord + "C").substr(0, 7), "A@0 B@1");
  segmenter.env.segmentDict = nullptr;
}

// With room for two terms, sign 4 drops the stop word C uncounted and returns AB and D. At sign 5
// C uses up one of the two, which leaves AB alone.
TEST(WordSegmentation, StopWordsCountAsTermsFromSignFive) {
  for (const uint16_t sign : {4, 5}) {
    Segmenter segmenter(sign, kCharsetGB18030, {.words = "AB", .stop = "C"});
    segmenter.env.maxTerms = 2;
    EXPECT_EQ(segmenter.Show("CABD"), sign == 4 ? "AB@1 D@3" : "AB@1");
  }
}

// The limit is itself still a valid position: B at 1 is kept, while CD at 2 and E at 4 are left
// out.
TEST(WordSegmentation, StopsAtThePositionLimit) {
  Segmenter segmenter(kLexicalSignCurrent, kCharsetUTF8, {.words = "ABCD n B:1,CD:2"});
  segmenter.env.positionLimit = 1;
  EXPECT_EQ(segmenter.Show("ABCDE"), "ABCD@0 B@1");
}

// Wherever memory runs out, in the pool or in the segmenter's own lists, the parse fails and keeps no term; the next
// one is whole.
TEST(WordSegmentation, AFailedAllocationFailsTheParse) {
  struct Case {
    uint16_t sign;
    Dictionaries dictionaries;
    uint8_t ngramMode = kNgramsNone;
  };
  // The cases differ in sign and in the kinds of dictionary, so that the allocations of each way
  // of segmenting get their turn to fail: the old layout, the early signs, the lattice with
  // n-grams, and the current sign with few lists.
  const Case cases[] = {
      {0, {.tagged = "AB n|BC n", .custom = "CD"}},
      {3, {.words = "AB|BC|CD|ABCD n AB,CD", .custom = "DE", .ambiguities = "ABC 1:2", .pairs = "AB|CD"}},
      {kLexicalSignCurrent,
       {.weighted = "AB n 5|BC n 9|CD n 5|DE n 7|EF n 3|FG n 2|GH n 4|ABCD n 9 x AB:0,CD:2", .pairs = "AB|CD"},
       kNgramsAndWords},
      {kLexicalSignCurrent, {.words = "AB|BC", .custom = "CD"}},
      {kLexicalSignCurrent, {.pairs = "AB", .singles = "C"}},
  };
  const std::string text = Ideographs(Repeated("ABCDEFGH x BCDEFGHA, ", 20));
  for (const Case& c : cases) {
    Segmenter segmenter(c.sign, kCharsetGB18030, c.dictionaries);
    segmenter.env.ngramMode = c.ngramMode;
    // A vector holds the bytes with no NUL behind them, so the parse has to stop by the count in
    // env.remaining.
    const std::vector<char> bytes = [&] {
      const std::string local = InCharset(text, kCharsetGB18030);
      return std::vector<char>(local.begin(), local.end());
    }();
    for (const int32_t mode : {kParseIndex, kParseQuery}) {
      SCOPED_TRACE(testing::Message() << "sign " << c.sign << ", phrase mode " << mode);
      // This parse gives the expected terms and must run before any fault is armed, so that the
      // dictionaries are in place and the loop meets the allocations of the parse itself.
      const std::string whole = Placed(segmenter.Cut(text, mode));  // also fetches the n-gram dictionaries
      ASSERT_GT(whole.size(), 100u);
      // Fails the first allocation, then the second and so on, until a parse ends before its nth
      // allocation; that parse must be whole in spite of all the failures before it.
      for (uint64_t nth = 1;; ++nth) {
        // A failed parse may have moved on in the text, so each round sets the cursor and both
        // counters anew.
        segmenter.env.cursor = bytes.data();
        segmenter.env.remaining = bytes.size();
        segmenter.env.consumed = 0;
        ZKS_LEXRESULT result;
        Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
        const int count = ZKF_LexicalParse(&segmenter.env, &result, nullptr, nullptr);
        // The fault is disarmed straight after the parse, since TakeTerms and Placed may allocate
        // as well and must not be struck.
        const bool struck = Z_DisarmFault();
        const std::string cut = Placed(TakeTerms(result));
        if (struck) {
          ASSERT_EQ(count, -1) << nth;
          ASSERT_EQ(cut, "") << nth;
          continue;
        }
        EXPECT_EQ(cut, whole);
        break;
      }
    }
  }
}

// Whatever the dictionaries, a run's query terms are among its index terms, and each spells the text at its position.
TEST(WordSegmentation, RandomDictionaries) {
  // The fixed seed repeats the same dictionaries and runs each time, so a failure can be
  // reproduced. With four letters and words of up to four characters, crossings and nested words
  // are frequent.
  std::mt19937 random(7);
  const auto text = [&](size_t length) {
    std::string out;
    while (out.size() < length) out += static_cast<char>('A' + random() % 4);
    return out;
  };
  const auto list = [&](auto rest) {
    std::string out = text(2) + rest();
    for (int i = 0; i < 12; ++i) out += '|' + text(1 + random() % 4) + rest();
    return out;
  };
  const auto bare = [] { return std::string(); };
  // The offset from 0 to 3 may lie outside the compound, and the second sub-word has none, so
  // ill-fitting entries are tried too.
  const auto extra = [&] { return text(1 + random() % 4) + ':' + std::to_string(random() % 4) + ',' + text(1); };
  for (int round = 0; round < 24; ++round) {
    // Every third round takes sign 4. The other two take the current sign, one with frequencies
    // and one with plain words.
    const uint16_t sign = round % 3 ? kLexicalSignCurrent : 4;
    Dictionaries dictionaries = {.custom = list(bare), .pairs = list(bare)};
    if (round % 3 == 1) {
      dictionaries.weighted = list([&] { return " n " + std::to_string(random() % 2000) + " x " + extra(); });
    } else {
      dictionaries.words = list([&] { return " n " + extra(); });
    }
    Segmenter segmenter(sign, kCharsetGB18030, dictionaries);
    for (int i = 0; i < 50; ++i) {
      const std::string run = text(1 + random() % 40), bytes = InCharset(Ideographs(run), kCharsetGB18030);
      std::set<std::pair<uint32_t, std::string>> indexed;
      for (const ZKS_LEXTERM& term : segmenter.Cut(run)) {
        // Positions count characters, and each ideograph here has two bytes in GB18030, hence the
        // factor 2.
        ASSERT_TRUE(bytes.substr(2 * term.position).starts_with(term.text)) << run;
        indexed.emplace(+term.position, term.text);
      }
      size_t covered = 0;
      for (const ZKS_LEXTERM& term : segmenter.Cut(run, kParseQuery)) {
        ASSERT_TRUE(indexed.contains({+term.position, term.text})) << run;
        // A term may overlap the one before it but must not start behind its end, as that would
        // leave characters out of the query. After ABC@0 covered is 6, so D@3 with its offset of 6
        // just fits.
        ASSERT_LE(2 * term.position, covered) << run;
        covered = 2 * term.position + std::strlen(term.text);
      }
      ASSERT_EQ(covered, bytes.size()) << run;
    }
  }
}

TEST(LongestMatch, Words) {
  // The bisection tells the two ABE cases apart: with AB and ABC it comes upon AB, but with ABCD
  // added it meets a longer word first, and the shorter AB goes unfound. Between the dictionary
  // and the custom words the longer match wins, whichever list it comes from.
  const SegmentCase cases[] = {
      {"no dictionary", {}, "ABC", "A@0 B@1 C@2"},
      {"the longest", {.tagged = "AB n|ABC n|ABCD n"}, "ABCDE", "ABCD@0 E@4"},
      {"the bisection meets the short one", {.tagged = "AB n|ABC n"}, "ABE", "AB@0 E@2"},
      {"it meets a longer one", {.tagged = "AB n|ABC n|ABCD n"}, "ABE", "A@0 B@1 E@2"},
      {"a custom word lengthens", {.tagged = "AB n|DEF n", .custom = "ABC|DE"}, "ABCDEF", "ABC@0 DEF@3"},
      {"20 bytes at most", {.tagged = "ABBBBBBBBB n|ABBBBBBBBBB n"}, "ABBBBBBBBBB", "ABBBBBBBBB@0 B@10"},
  };
  CheckCases(0, {kCharsetGB18030, kCharsetBIG5}, cases);
}

TEST(LongestMatch, PositionsFollowBytes) {
  Segmenter segmenter(0, kCharsetUTF8, {.tagged = "AB n"});
  // AB has two characters but six bytes, and C follows at 3, which is half the bytes, not at 2.
  EXPECT_EQ(segmenter.Show("ABCD"), "AB@0 C@3 D@4");
  EXPECT_EQ(segmenter.Show("C𠀀D"), "C@0 𠀀@3 D@5");
}

TEST(LongestMatch, TagsReachTheNumberFilter) {
  Segmenter segmenter(0, kCharsetGB18030, {.tagged = "AB sc|CD mc"});
  // With numbers dropped, the word tagged sc goes and the one tagged mc stays, at its own
  // position.
  segmenter.env.keepNumbers = 0;
  EXPECT_EQ(segmenter.Show("ABCD"), "CD@2");
}

TEST(Lattice, PruningDependsOnTheOrderOfArcs) {
  using Words = std::vector<uint32_t>;
  // A candidate is an arc from one character boundary to another with a frequency, and a path
  // lists the indexes of its arcs. Path {1} takes both characters in one word, path {0, 2} takes
  // them singly.
  const auto pathsWith = [](uint16_t frequency) {
    const LatticeCandidate candidates[] = {{0, 1, 2}, {0, 2, frequency}, {1, 2, 2}};
    return BestSegmentations(candidates, 2);
  };
  // At a frequency of 1000 the single arc is cheap enough that the path of two words is pruned; at
  // 0 its cost rises from about 13.3 to 20.2, and both paths remain.
  const auto frequent = pathsWith(1000), rare = pathsWith(0);
  ASSERT_EQ(frequent.size(), 1u);
  EXPECT_EQ(frequent[0].words, Words{1});
  EXPECT_NEAR(frequent[0].cost, 13.3363, 1e-4);
  ASSERT_EQ(rare.size(), 2u);
  EXPECT_NEAR(rare[0].cost, 20.2441, 1e-4);
  EXPECT_EQ(rare[1].words, (Words{0, 2}));
}

TEST(Lattice, KeepsFourEqualPathsEarliestLastWordFirst) {
  std::vector<LatticeCandidate> candidates;
  // The arcs from boundary k have the indexes 2k, for one character, and 2k + 1, for two. The last
  // boundary is 9, so 8 gets no long arc.
  for (uint32_t first = 0; first < 9; ++first) {
    candidates.push_back({first, first + 1, 1});
    if (first < 8) candidates.push_back({first, first + 2, 1});
  }
  const auto paths = BestSegmentations(candidates, 9);
  // Nine characters need at least five words, four long and one short. The short one can stand in
  // five places at equal cost, but four paths are kept. The first, {0, 3, 7, 11, 15}, has its
  // short word in front, so its last word starts at 7 and not at 8.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0].words, (std::vector<uint32_t>{0, 3, 7, 11, 15}));
}

}  // namespace
}  // namespace qmv::test
