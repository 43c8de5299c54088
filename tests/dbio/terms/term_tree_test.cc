/*
 * Checks the tree that gathers postings in memory and gives them back as one list for each term.
 * Add posts under a record number that must not fall, SortTermTree puts the terms in order, and
 * NextTermList then hands out one list at a time until an empty term marks the end. Small trees
 * are held against lists written out here, large ones against a model filled beside them. The last
 * test merges its trees into an index and reads them back through a search.
 */
#include <zunkit/fault.h>

#include <cstring>
#include <random>

#include "terms/term_hash.h"
#include "text_index.h"

namespace qmv::test {
namespace {

using testing::ElementsAre;

bool Add(ZKS_TermTree& tree, uint32_t record, std::string_view term, const Words& positions = {}, int32_t weight = 0) {
  tree.currentRecord = record;
  return AddWeightedTerm(tree, {term, weight, positions});
}

// Gives the list of the first term in order. Its spans are used after `next` is gone, so they must
// lie in memory that the tree holds: read them before the tree is drained further or dropped.
ZKS_PostingsList FirstList(ZKS_TermTree& tree) {
  EXPECT_TRUE(SortTermTree(tree));
  TermList next;
  EXPECT_TRUE(NextTermList(tree, next));
  return next.list;
}

TEST(TermTree, ListsDescendExceptAsRowsAndCountARecordOnce) {
  for (const uint8_t structure : {kStructureRows, kStructurePlain, kStructurePacked, kStructureCoded}) {
    ZKS_TermTree tree;
    tree.format.structure = structure;
    // Record 7 is posted twice but listed once. The count of positions is 3 as well, although none
    // are given.
    for (const uint32_t record : {2, 7, 7, 9}) ASSERT_TRUE(Add(tree, record, "abc") && Add(tree, record, ""));
    const ZKS_PostingsList list = FirstList(tree);
    EXPECT_THAT(list.values, structure == kStructureRows ? ElementsAre(2, 7, 9) : ElementsAre(9, 7, 2));
    EXPECT_EQ(list.recordCount, 3u);
    EXPECT_EQ(list.positionCount, 3u);
  }
}

// A text's postings carry the hash that the tree would work out; were the two to differ, one term would get two nodes.
TEST(TermTree, ATermTextHashesAsItsTermWhateverFollowsItsNul) {
  for (size_t length = 0; length < kTermTextSize; ++length) {
    char text[kTermTextSize];
    // The bytes behind the NUL would change the hash if the function read on past the end of the
    // term.
    std::memset(text, 'x', sizeof text);
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    text[length] = '\0';
    const HashedTerm hashed = HashTermText(text);
    EXPECT_EQ(hashed.term, std::string_view(text)) << length;
    EXPECT_EQ(hashed.hash, HashTerm(text)) << length;
  }
}

TEST(TermTree, RefusesAFallingRecordAndAnUnknownStructure) {
  ZKS_TermTree tree;
  ASSERT_TRUE(Add(tree, 5, "abc"));
  EXPECT_FALSE(Add(tree, 3, "abc"));
  EXPECT_EQ(Z_GetLastError(), 18055);

  tree.format.structure = 5;
  // Sorting does not depend on the structure, so the unknown one is refused when the first list is
  // asked for.
  EXPECT_TRUE(SortTermTree(tree));
  TermList next;
  EXPECT_FALSE(NextTermList(tree, next));
  EXPECT_EQ(Z_GetLastError(), 18112);
  EXPECT_EQ(LastErrorPrompt(), "30");
}

TEST(TermTree, PairsCarryDifferencesWeightsAndCatalogBytes) {
  S_Catalog catalog = {};
  const uint8_t byte = 77;
  ASSERT_TRUE(Z_CatalogOpen(&catalog, 1, 4) && Z_CatalogWrite(&catalog, 4, &byte, 1));
  ZKS_TermTree tree;
  tree.format = {kFrameSentenceWord, kStructureCoded, true, true};
  tree.catalog = &catalog;
  tree.squaresWeights = true;
  // "a" comes without positions in a frame that has them, so it leaves no entry: the first list is
  // that of "b", and the entries are (1 + 6) + (1 + 2) = 10. The weights are summed as squares, 9
  // + 1 = 10.
  ASSERT_TRUE(Add(tree, 4, "b", {1, 5, 1, 9, 2, 3}, 3) && Add(tree, 6, "b", {0, 8}, 1) && Add(tree, 6, "a"));
  EXPECT_EQ(tree.weightTotal, 10u);
  EXPECT_EQ(tree.entryCount, 10u);

  const ZKS_PostingsList list = FirstList(tree);
  // Pairs of a record and the byte where its positions begin: record 6 takes the first four bytes,
  // so record 4 begins at 4.
  EXPECT_THAT(list.values, ElementsAre(6, 0, 4, 4));
  // Two bytes a number, the low one first. Of record 4, (1, 5) stands whole, (1, 9) becomes (0, 4)
  // and (2, 3) becomes (1, 3): once the sentence changes, its word is stored as it is.
  EXPECT_THAT(list.positions, ElementsAre(0, 0, 8, 0, 1, 0, 5, 0, 0, 0, 4, 0, 1, 0, 3, 0));
  EXPECT_THAT(list.weights, ElementsAre(Z_FloatToByteEx(1), Z_FloatToByteEx(3)));
  // Nothing was written to the catalog for record 6, so its byte is 0.
  EXPECT_THAT(list.attributes, ElementsAre(0, 77));
  EXPECT_EQ(list.positionCount, 4u);
  Z_CatalogClose(&catalog);
}

// One posting counts fewer words than a record may have of a term; the rest must follow it, not be cut off.
TEST(TermTree, ARecordKeepsEveryPositionOfATermBeyondWhatOnePostingCounts) {
  constexpr size_t kWordCount = (size_t{1} << 24) + 3;
  Words positions(kWordCount);
  // The numbers wrap at 65,536 and so fall now and then; the plain structure has to keep them as
  // given.
  for (size_t i = 0; i < kWordCount; ++i) positions[i] = static_cast<uint16_t>(i * 7);
  ZKS_TermTree tree;
  tree.format = {kFrameWord, kStructurePlain, true, false};
  ASSERT_TRUE(Add(tree, 3, "a", {1}, 1) && Add(tree, 5, "a", positions, 2));
  // One entry for each of the two records and one for each word. That the words of record 5 need
  // more than one posting must not show in the count.
  EXPECT_EQ(tree.entryCount, 2 + 1 + kWordCount);

  const ZKS_PostingsList list = FirstList(tree);
  EXPECT_THAT(list.values, ElementsAre(5, 0, 3, 2 * kWordCount));
  EXPECT_THAT(list.weights, ElementsAre(Z_FloatToByteEx(2), Z_FloatToByteEx(1)));
  EXPECT_EQ(list.positionCount, kWordCount + 1);
  ASSERT_EQ(list.positions.size(), 2 * (kWordCount + 1));
  for (size_t i = 0; i < kWordCount; ++i) {
    // A plain comparison, with an assertion just for a mismatch, spares the loop more than 16
    // million assertions.
    if (LoadLE<uint16_t>(&list.positions[2 * i]) != positions[i]) FAIL() << "position " << i;
  }
}

// At the most that one posting holds, and a group beyond it: the record's groups come out whole and in order, as rows
// or differenced as one run across the postings that hold them.
TEST(TermTree, ARecordOfMoreWordsThanOnePostingHoldsComesOutAsOneRun) {
  // This is 2^24 - 4, a multiple of 12, so groups of 1, 2, 3 or 4 words all end on it exactly. The
  // 1, 3 and 4 added below are one more group of each frame's width, which the first posting
  // cannot take.
  constexpr size_t kMostInOne = 16'777'212;
  const struct {
    uint8_t frameCode, structure;
    size_t wordCount;
  } cases[] = {{kFrameWord, kStructureCoded, kMostInOne},
               {kFrameWord, kStructureCoded, kMostInOne + 1},
               {kFrameSentenceWord + 1, kStructurePacked, kMostInOne + 3},
               {kFrameParagraphSentenceWord + 1, kStructureRows, kMostInOne + 4}};
  for (const auto& [frameCode, structure, wordCount] : cases) {
    SCOPED_TRACE(std::to_string(frameCode) + " in structure " + std::to_string(structure));
    const PositionLayout layout = LayoutOfCode(frameCode);
    const size_t width = PositionWordsOfCode(frameCode);
    Words positions(wordCount);
    for (size_t i = 0; i < wordCount; ++i) {
      const size_t group = i / width, part = i % width;
      // Short numbers are cut to 16 bits and long ones take the index. In group 70,000 a first
      // short is 4,464 and a second 4,375, so the numbers fall where they wrap, and the
      // differences have to survive that.
      positions[i] = part < layout.shorts ? static_cast<uint16_t>(group >> (4 * part)) : static_cast<uint32_t>(i);
    }
    ZKS_TermTree tree;
    tree.format = {frameCode, structure, true, false};
    ASSERT_TRUE(Add(tree, 5, "a", positions, 2));
    EXPECT_EQ(tree.entryCount, 1 + wordCount);

    const ZKS_PostingsList list = FirstList(tree);
    EXPECT_EQ(list.recordCount, 1u);
    EXPECT_EQ(list.positionCount, wordCount / width);
    if (structure == kStructureRows) {
      ASSERT_EQ(list.values.size(), wordCount / width * (width + 1));
      for (size_t row = 0; row < wordCount / width; ++row) {
        const auto values = list.values.subspan(row * (width + 1), width + 1);
        if (values[0] != 5 || !std::ranges::equal(values.subspan(1), std::span(positions).subspan(row * width, width)))
          FAIL() << "row " << row;
      }
      continue;
    }
    // One record, whose bytes start at 0: the postings behind it do not show in the list.
    EXPECT_THAT(list.values, ElementsAre(5, 0));
    EXPECT_THAT(list.weights, ElementsAre(Z_FloatToByteEx(2)));
    // DecodePositions gets a bare pointer, so the buffer needs room for the longest result
    // beforehand.
    std::vector<uint8_t> bytes(MaxDecodedPositionBytes(tree.format, list.positions.size()));
    ASSERT_EQ(DecodePositions(tree.format, list.positions, bytes.data()), int64_t(wordCount / width));
    // The decoded bytes are read as 16-bit halves, from which JoinHalves puts the long numbers
    // together again.
    std::vector<uint16_t> halves(wordCount / width * EntryBytesOfCode(frameCode) / sizeof(uint16_t));
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = LoadLE<uint16_t>(&bytes[2 * i]);
    EXPECT_TRUE(JoinHalves(frameCode, halves) == positions);
  }
}

// Each term's words by record, a record's repeats joined as they came.
using TermModel = std::map<std::string, std::map<uint32_t, Words>>;

// A tree far larger than the drain sorts at once, whose lists are given in `model`: among terms that records repeat,
// one posting longer than that on its own, and a term in every record, whose list outgrows it too from 4,000 records
// on.
bool FillLargeTree(ZKS_TermTree& tree, uint8_t structure, uint32_t records, TermModel& model) {
  // The fixed seed makes calls with the same arguments fill the same tree. The test of failed
  // allocations relies on this when it compares a later tree with a model made before.
  std::mt19937 random(7);
  tree.format = {kFrameWord, structure};
  tree.allowsRepeats = true;
  model.clear();
  for (uint32_t record = 1; record <= records; ++record) {
    for (int posting = 0; posting < 20; ++posting) {
      const std::string term = posting == 0 ? "common" : NthWord(random() % 3000);
      // 70 words for "common", 300,000 for a single posting in the middle record, and 1 to 9 for
      // the others. Over 4,000 records "common" gathers 280,000 words.
      Words words(posting == 0 ? 70 : record == records / 2 && posting == 1 ? 300'000 : 1 + random() % 9);
      for (uint32_t& word : words) word = random() % 65536;
      if (!Add(tree, record, term, words)) return false;
      Words& kept = model[term][record];
      kept.insert(kept.end(), words.begin(), words.end());
    }
  }
  return true;
}

// Drains the lists of a tree of single words, as plain lists or rows, into `drained`, and checks their records' order.
bool DrainLargeTree(ZKS_TermTree& tree, TermModel& drained) {
  if (!SortTermTree(tree)) return false;
  for (TermList next; NextTermList(tree, next);) {
    // The empty term is the regular end. A false from NextTermList ends the loop too, but counts
    // as a failure below.
    if (next.term.empty()) return true;
    auto& lists = drained[std::string(next.term)];
    const std::span<const uint32_t> values = next.list.values;
    for (size_t at = 2; at < values.size(); at += 2) {
      // As rows a record comes once for each of its words, so equal neighbours are in order. In a
      // list it comes once, so the records have to fall strictly.
      const bool inOrder = tree.format.HasRows() ? values[at - 2] <= values[at] : values[at - 2] > values[at];
      if (!inOrder) ADD_FAILURE() << next.term << " has its records out of order at " << at;
    }
    for (size_t at = 0; tree.format.HasRows() && at < values.size(); at += 2)
      lists[values[at]].push_back(values[at + 1]);
    for (size_t at = 0; !tree.format.HasRows() && at < values.size(); at += 2) {
      // The bytes of a record end where those of the next pair begin, or at the end of the
      // positions for the last one. With the values 9, 0, 7, 6 record 9 has the bytes 0 to 5,
      // which are three words.
      const size_t end = at + 2 < values.size() ? values[at + 3] : next.list.positions.size();
      for (size_t byte = values[at + 1]; byte < end; byte += sizeof(uint16_t))
        lists[values[at]].push_back(LoadLE<uint16_t>(&next.list.positions[byte]));
    }
  }
  return false;
}

TEST(TermTree, ALargeTreeGivesEachTermAllItsPostingsInOrder) {
  for (const uint8_t structure : {kStructureRows, kStructurePlain}) {
    SCOPED_TRACE(int{structure});
    ZKS_TermTree tree;
    TermModel model, drained;
    ASSERT_TRUE(FillLargeTree(tree, structure, 4000, model));
    ASSERT_TRUE(DrainLargeTree(tree, drained));
    EXPECT_TRUE(drained == model);
    EXPECT_EQ(tree.termCount, 0u);
  }
}

// A failed allocation while a tree is filled or drained is told as such, and leaves nothing behind but what dropping
// the tree frees; the next tree drains whole.
TEST(TermTree, AFailedAllocationAtAnyPointFailsTheFillOrTheDrain) {
  constexpr uint32_t kRecords = 1200;
  TermModel model, drained;
  {
    ZKS_TermTree tree;
    ASSERT_TRUE(FillLargeTree(tree, kStructurePlain, kRecords, model));
  }
  uint64_t failedDrains = 0;
  // Each pass fills a new tree and lets its nth allocation fail. The loop ends at the first nth
  // that a run does not reach: Z_DisarmFault then returns false, and that run has to match the
  // model.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    TermModel ignored;
    drained.clear();
    ZKS_TermTree tree;
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    const bool filled = FillLargeTree(tree, kStructurePlain, kRecords, ignored);
    const bool whole = filled && DrainLargeTree(tree, drained);
    if (!Z_DisarmFault()) {
      ASSERT_TRUE(whole);
      EXPECT_TRUE(drained == model);
      break;
    }
    ASSERT_FALSE(whole);
    ASSERT_EQ(Z_GetLastError(), kErrOutOfMemory);
    // Counts the pass when the fill had succeeded, since the fault then struck the drain.
    failedDrains += filled;
  }
  EXPECT_GT(failedDrains, 10u) << "the drain allocates for each bucket and the blocks that part them";
}

TEST(TermTree, KeysComeOutInByteOrderAndDrainingRestoresTheBudget) {
  std::mt19937 random(1);
  ZKS_TermTree tree;
  // The budget ends each fill through IsFull. If draining did not give it back, the second round
  // would be full too early and miss the lower bound on its number of keys.
  tree.budget = 100'000;
  for (int round = 0; round < 2; ++round) {
    std::set<std::string> model;
    while (!tree.IsFull()) {
      std::string key(1 + random() % 20, 0);
      // The bytes are NUL, 'a' and 0xFF. An order that stopped at a NUL, or took bytes as signed,
      // would differ from that of the set.
      for (char& byte : key) byte = "\0a\xFF"[random() % 3];
      model.insert(key);
      ASSERT_TRUE(Add(tree, round, key));
    }
    EXPECT_THAT(model.size(), testing::AllOf(testing::Gt(500u), testing::Lt(5000u)));
    std::vector<std::string> keys;
    Drain(tree, [&](const TermList& next) {
      keys.emplace_back(next.term);
      // The round is also the record number. Record 0 is not counted as a record, and record 1
      // counts once however often a key was drawn.
      EXPECT_EQ(next.list.recordCount, round);
    });
    EXPECT_THAT(keys, testing::ElementsAreArray(model));
  }
}

// Where a full tree is merged decides how its lists fall into blocks, so the budget's charge for a mix of terms, of
// postings short and long and of repeats stays what it has been, whatever the tree's own layout takes.
TEST(TermTree, TheBudgetChargesWhatItHasAlwaysChargedForTheSameTerms) {
  const struct {
    ListFormat format;
    bool allowsRepeats;
    uint64_t charged;
  } cases[] = {{{kFrameSentenceWord, kStructurePlain, true, false}, false, 474'080},
               {{kFrameAuxiliary, kStructurePacked}, true, 965'752},
               {{kFrameRecordsOnly, kStructurePlain}, false, 21'812}};
  for (const auto& [format, allowsRepeats, charged] : cases) {
    SCOPED_TRACE(int{format.frameCode});
    ZKS_TermTree tree;
    tree.format = format;
    tree.allowsRepeats = allowsRepeats;
    const uint32_t width = PositionWordsOfCode(format.frameCode);
    for (uint32_t record = 1; record <= 400; ++record) {
      for (uint32_t term = 0; term < 30; ++term) {
        // Spreads the terms unevenly: term 0 is posted in the even records, term 4 in the records
        // 2, 8, 14 and so on.
        if ((record * 7 + term * 13) % (term + 2) != 0) continue;
        // Term 4 has the long postings, up to 1,100 groups: record 2 gives it 1 + 74 = 75. Another
        // term has at most one group more than its number.
        const Words words(width * (term == 4 ? 1 + record * 37 % 1100 : 1 + (record + term) % (term + 1)), record);
        // The length recurs after 11 terms and the letter after 3 or 30, so together they keep the
        // 30 terms apart in both cases.
        const std::string text(1 + term % 11, static_cast<char>('a' + term % (allowsRepeats ? 3 : 30)));
        for (int time = 0; time < (allowsRepeats ? 2 : 1); ++time) ASSERT_TRUE(Add(tree, record, text, words));
      }
    }
    EXPECT_EQ(tree.usedBytes, charged);
    ResetTermTree(tree);
  }
}

// Ascending, with numbers so large that packing makes them longer.
Words SomePositions(uint8_t frameCode, std::mt19937& random) {
  const PositionLayout layout = LayoutOfCode(frameCode);
  std::set<Words> positions;
  for (size_t count = 1 + random() % 6; count > 0; --count) {
    Words position;
    // Half of these numbers are from 0 to 2, so that groups often begin alike and the later
    // numbers decide their order. The set sorts the groups and drops repeats.
    for (int i = 0; i < layout.shorts; ++i) position.push_back(random() % 2 ? random() % 3 : random() % 65536);
    for (int i = 0; i < layout.longs; ++i) position.push_back(random());
    positions.insert(position);
  }
  Words words;
  for (const Words& position : positions) words.insert(words.end(), position.begin(), position.end());
  return words;
}

void CheckRoundTrip(const std::string& frame, uint8_t frameCode, uint8_t structure) {
  SCOPED_TRACE(frame + " in structure " + std::to_string(structure));
  std::mt19937 random(frameCode);
  TextIndex text(frame, structure);
  ASSERT_EQ(text.terms.format.frameCode, frameCode);
  const bool hasFeatures = text.index->postings->frame.HasHoloindex();
  ASSERT_TRUE(!hasFeatures || AttachAuxIndex(*text.index));
  // A record can have up to three postings of the one feature term, and they all have to be kept.
  text.features.allowsRepeats = true;
  text.features.format.frameCode = kFrameAuxiliary;

  std::map<std::string, TextIndex::Postings> model;
  TextIndex::Postings featureModel;
  for (uint32_t record = 1; record <= 300; ++record) {
    for (const std::string& term : {std::string("common"), NthWord(random() % 100)})
      ASSERT_TRUE(Add(text.terms, record, term, model[term][record] = SomePositions(frameCode, random)));
    for (uint32_t occurrence = 1; hasFeatures && occurrence <= record % 4; ++occurrence) {
      ASSERT_TRUE(Add(text.features, record, "9.0", {occurrence, record}));
      featureModel[record].insert(featureModel[record].end(), {occurrence, record});
    }
    // Merges after 150 and again after 300 records, so the second merge meets terms that the index
    // already holds.
    if (record % 150 == 0) text.Merge();
  }
  EXPECT_EQ(text.Read(), model);
  if (hasFeatures) {
    EXPECT_EQ(text.ReadFeature(text.OpenSearch().get(), {9}), featureModel);
  }
}

TEST(TermTree, EveryFrameAndStructureReadsBackThroughASearch) {
  // The codes are those of the plain frames. Adding elements raises a code by one, so each
  // structure is tried with the codes 1 to 8, 11 and 12.
  const std::pair<std::string, uint8_t> frames[] = {
      {"POS", 1}, {"SEN;POS", 3}, {"SEG;POS", 5}, {"SEG;SEN;POS", 7}, {"POS4", 11}};
  for (uint8_t structure = kStructureRows; structure <= kStructureCoded; ++structure) {
    for (const auto& [units, code] : frames) {
      CheckRoundTrip(units, code, structure);
      CheckRoundTrip(units + ";" + Holoindex("ENTIRE", FrameElement("a")), code + 1, structure);
    }
  }
}

}  // namespace
}  // namespace qmv::test
