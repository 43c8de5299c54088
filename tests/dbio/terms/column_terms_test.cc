/*
 * Checks how the terms of a text become postings, at two levels: Post hands PostTerms a chain
 * built by hand, while the later tests parse whole texts through TextIndex or ParseColumnTerms.
 * Where the raw postings matter, Record is the callback and gathers them in the shared `posted`,
 * which has to be cleared before each run. The other tests read the merged index, or compare a
 * counting pass with an extraction of the same text, since both must name the same keys.
 */
#include <zunkit/fault.h>

#include "terms/post_terms.h"
#include "text_index.h"

namespace qmv::test {
namespace {

using Posted = std::vector<std::tuple<std::string, int32_t, Words>>;
Posted posted;

// Copies the term and its positions, and adds a refused posting before returning false, so a test
// can see where the work stopped.
bool Record(ZKS_TermTree&, const ZKS_TermPosting& posting) {
  posted.emplace_back(posting.term, posting.value, Words(posting.positions.begin(), posting.positions.end()));
  return posting.term != "refused";
}

struct Occurrence {
  const char* text;
  uint32_t position;
  uint8_t origin = kOriginWords;
};

Posted Post(const std::vector<Occurrence>& occurrences, uint8_t ngramMode, bool countOnly = false) {
  // The chain links these nodes by address, so the vector gets its full size first and must not
  // grow afterwards.
  std::vector<ZKS_LexTermNode> nodes(occurrences.size());
  TermChain chain;
  for (size_t i = 0; i < nodes.size(); ++i) {
    SetTermText(nodes[i], occurrences[i].text);
    nodes[i].position = occurrences[i].position;
    nodes[i].origin = occurrences[i].origin;
    LinkTermAfter(chain, chain.tail, &nodes[i]);
  }
  ZKS_TermTree tree;
  posted.clear();
  EXPECT_TRUE(PostTerms({.countOnly = countOnly, .post = Record, .tree = &tree}, chain, {}, ngramMode));
  return posted;
}

TEST(PostTerms, EachTermComesOnceWithItsPositionsAscending) {
  // The number after a term counts its occurrences: "b" has 2, and its positions 7 and 3 come out
  // sorted. The terms keep the order in which they first appeared.
  EXPECT_EQ(
      Post({{"b", 7}, {"longprefix1", 1}, {"a", 4}, {"中", 0}, {"b", 3}, {"longprefix2", 2}}, kNgramsNone),
      (Posted{{"b", 2, {3, 7}}, {"longprefix1", 1, {1}}, {"a", 1, {4}}, {"中", 1, {0}}, {"longprefix2", 1, {2}}}));
}

TEST(PostTerms, EachNgramModePartsATermAmongItsKeys) {
  const std::string longest(kTermTextSize - 1, 't');
  const char* term = longest.c_str();
  const std::vector<Occurrence> occurrences = {{term, 0}, {term, 1, kOriginNgrams}, {term, 2, kOriginBoth}};
  // One entry for each mode from 0. Mode 2 puts the occurrence of both origins, at position 2,
  // under both keys; mode 4 gives it a key of its own, ending in \2. The weight stays 3, the
  // occurrences of the whole term, however they are parted.
  Posted byMode[] = {{{longest, 3, {0, 1, 2}}},
                     {{longest, 3, {0}}, {longest + '\1', 3, {1}}},
                     {{longest, 3, {0, 2}}, {longest + '\1', 3, {1, 2}}},
                     {{longest, 3, {0, 2}}, {longest + '\1', 3, {1}}},
                     {{longest, 3, {0}}, {longest + '\1', 3, {1}}, {longest + '\2', 3, {2}}}};
  for (uint8_t mode = 0; Posted & expected : byMode) {
    EXPECT_EQ(Post(occurrences, mode), expected) << +mode;
    // Counting has to give the same keys and weights, but no positions.
    for (auto& [key, weight, positions] : expected) positions.clear();
    EXPECT_EQ(Post(occurrences, mode++, true), expected);
  }
  EXPECT_EQ(Post({{"t", 2, kOriginBoth}}, kNgramsAndWords), (Posted{{"t\2", 1, {2}}}));
}

TEST(ColumnTerms, TheFrameDecidesWhatAPositionCounts) {
  const std::string elements = ";" + Holoindex("BITS", FrameElement("a"));
  // Under POS the words red, fox and Fox stand at 0, 1 and 3, so the sentence end takes a number
  // too; with SEN the words start again at 0 instead. The text opens no element, so the second
  // number under POS4 is 0.
  const std::pair<std::string, Words> cases[] = {
      {"POS", {1, 3, 6}},
      {"SEN;POS", {0, 1, 1, 0, 2, 1}},
      {"SEG;POS", {0, 1, 0, 3, 1, 1}},
      {"SEG;SEN;POS", {0, 0, 1, 0, 1, 0, 1, 0, 1}},
      {"POS4" + elements, {1, 0, 3, 0, 6, 0}},
  };
  for (const auto& [frame, expected] : cases) {
    TextIndex text(frame);
    const std::string value = "red fox! Fox runs\n\nold fox";
    // The two texts without words still take the record numbers 2 and 3, so the second copy of the
    // value is record 4.
    ASSERT_TRUE(text.Extract(value) && text.Extract("") && text.Extract("  ") && text.Extract(value));
    text.Merge();
    EXPECT_EQ(text.Read()["fox"], (TextIndex::Postings{{1, expected}, {4, expected}})) << frame;
  }
}

TEST(ColumnTerms, CountingNamesTheIndexedKeysOfALongText) {
  std::string value;
  for (uint32_t i = 0; i < 70'000; ++i) value += NthWord(i) + (i % 10 == 9 ? "! " : " ");
  for (const std::string frame : {"SEG;SEN;POS", "POS4", "POS"}) {
    TextIndex text(frame);
    ASSERT_TRUE(text.Extract(value));
    const auto keys = text.GatheredKeys();
    // The last word lies past 65,535, beyond what a position under POS alone reaches, so its key
    // is left out there. The counting pass below has to leave it out as well.
    EXPECT_EQ(keys.first.contains(NthWord(69'999)), frame != "POS") << frame;
    EXPECT_TRUE(text.CountOnly(value) == keys) << frame;
  }
}

TEST(ColumnTerms, CountingNamesTheKeysOfTheSecondList) {
  TextIndex text("SEG;SEN;POS");
  text.database.dict.wordParse.segmentId = text.lexicons.Add(kDBTypeSegment, {"中国", "人民", "中华人民"});
  text.column.lexicalFlag = 1;
  const std::string value = "中华人民在中国 abc";
  for (text.column.ngramMode = kNgramsNone; text.column.ngramMode <= kNgramsAndWords; ++text.column.ngramMode) {
    ASSERT_TRUE(text.Extract(value));
    const auto keys = text.GatheredKeys();
    if (text.column.ngramMode != kNgramsOnly) {
      EXPECT_EQ(std::ranges::any_of(keys.first, [](const std::string& key) { return key.back() == '\1'; }),
                text.column.ngramMode != kNgramsNone);
    }
    EXPECT_EQ(text.CountOnly(value), keys);
    EXPECT_EQ(text.lexical.lexicalFlag, 0u);
  }
}

TEST(ColumnTerms, AFileIsCutAtTheLimitAndFailuresArePassedOn) {
  TextIndex text("POS");
  const auto extractFile = [&](const std::string& path) {
    ZKS_TermSource source = text.Source(path);
    source.isFile = true;
    source.post = Record;
    posted.clear();
    return ParseColumnTerms(text.Lexical(), source, nullptr);
  };
  text.Lexical().maxTextBytes = 11;
  EXPECT_TRUE(extractFile(text.dir.Write("text", "one two three four")));
  // Eleven bytes end inside "three", and what is left of it is posted as a word.
  EXPECT_EQ(posted, (Posted{{"one", 1, {0}}, {"two", 1, {1}}, {"thr", 1, {2}}}));
  EXPECT_TRUE(extractFile(text.dir.Write("text", "")));
  EXPECT_EQ(posted, Posted{});
  EXPECT_FALSE(extractFile(text.dir.PathOf("missing")));
  EXPECT_FALSE(extractFile(text.dir.Write("text", "a refused here")));
  EXPECT_EQ(posted.size(), 2u);  // Nothing after the refused one.
}

// The text of a value is its bytes: a NUL inside it parts words, in a file as inline, and hides none behind it.
TEST(ColumnTerms, ANulPartsWordsAndEndsNoText) {
  TextIndex text("POS");
  // The length is given because the constructor would otherwise stop at the first NUL.
  const std::string value("one\0two\0\0three\0", 15), path = text.dir.Write("text", value);
  for (const bool isFile : {false, true}) {
    ZKS_TermSource source = text.Source(isFile ? path : value);
    source.isFile = isFile;
    source.post = Record;
    posted.clear();
    EXPECT_TRUE(ParseColumnTerms(text.Lexical(), source, nullptr));
    EXPECT_EQ(posted, (Posted{{"one", 1, {0}}, {"two", 1, {1}}, {"three", 1, {2}}})) << isFile;
  }
}

TEST(ColumnTerms, AParseWithoutMemoryNamesItsText) {
  TextIndex text("POS");
  // The view ends after "one two" without a NUL, so a prompt that ignored its length would run on
  // into "three".
  const ZKS_TermSource source = text.Source(std::string_view("one two three").substr(0, 7));
  // Fetched before the fault is armed, so that the first allocation to fail is one of the parse.
  ZKS_LEXENV& lexical = text.Lexical();
  Z_ArmFault(kFaultAllocation, 1, kFaultOnce);
  EXPECT_FALSE(ParseColumnTerms(lexical, source, nullptr));
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_EQ(Z_GetLastError(), 18049);
  EXPECT_THAT(LastErrorPrompt(),
              testing::AllOf(testing::HasSubstr("one two"), testing::Not(testing::HasSubstr("thr"))));
}

}  // namespace
}  // namespace qmv::test
