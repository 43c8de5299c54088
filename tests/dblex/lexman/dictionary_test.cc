// What the loaders make of each kind of file.

#include "lexicon_test_support.h"

namespace qmv::test {
namespace {

class LoadedDictionary : public LexiconTest {
 protected:
  // The hint is always too small.
  const ZKS_LexDictionary& Segment(const Lines& lines, uint32_t charset = kCharsetUTF8) {
    const uint32_t id = lexicons.Add(kDBTypeSegment, lines, charset);
    // The hint has to be set before the load in the next line, which then meets more entries than
    // it was told of and must grow.
    Definition(id).entryHint = 1;
    return *GetSegmentDictionary(id, kNeverRecheck);
  }
};

TEST_F(LoadedDictionary, RankedEntriesHaveFrequencyAndExtraText) {
  const std::string longExtra(600, 'x');
  // In the first layout the frequency is the third column and the extra text the fifth. A
  // frequency of 0, below 0 or missing becomes 1, and one that is no number also costs the entry
  // its extra text. In the second layout the third column is the extra text and the frequency
  // stays 1. The word null, in small letters or capitals, stands for no extra text.
  const struct {
    std::string preamble, line;
    uint32_t frequency;
    std::string extra;
  } cases[] = {
      {"#Attribute3", "ab n 70000 f a,b", 70000, "a,b"},
      {"#Attribute3", "ab n 0 f null", 1, ""},
      {"#Attribute3", "ab n -4 f " + longExtra, 1, longExtra},
      {"#Attribute3", "ab n many f a,b", 1, ""},
      {"#Attribute3", "ab 50", 1, ""},
      {"#Attribute2", "ab n 50 more", 1, "50"},
      {"#Attribute2", "ab n NULL", 1, ""},
  };
  for (const auto& each : cases) {
    const ZKS_LexDictionary& dictionary = Segment({each.preamble, each.line});
    // Entry 0 is an empty text, so the first word is entry 1.
    ASSERT_EQ(Texts(dictionary), (Lines{"", "ab"})) << each.line;
    EXPECT_EQ(dictionary.rankedEntries[1].frequency, each.frequency) << each.line;
    EXPECT_EQ(TextOrEmpty(dictionary.rankedEntries[1].ExtraText()), each.extra) << each.line;
  }
}

TEST_F(LoadedDictionary, IsIndexedByFirstCharacter) {
  const ZKS_LexDictionary& utf8 = Segment({"a", "中", "中文", "文"});
  // Only the first character counts: 中间 is not in the list, yet it gets the two entries from 2 on,
  // 中 and 中文.
  EXPECT_EQ(utf8.RangeOf("中间"), (EntryRange{2, 2}));
  EXPECT_EQ(utf8.RangeOf("间").count, 0u);
  // The four-byte characters sort before and after 丂, and share a slot.
  const ZKS_LexDictionary& gb = Segment({"㐀一", "丂一", "𠀀一", "中文"}, kCharsetGB18030);
  EXPECT_EQ(Texts(gb), (Lines{"", "㐀一", "丂一", "𠀀一", "中文"}));
  // One range can serve all three characters only because their entries, 1 to 3, lie side by side
  // in the sorted list.
  EXPECT_EQ(gb.index[kSharedIndexSlot], (EntryRange{1, 3}));
  EXPECT_EQ(Texts(Segment({})), Lines{""});
}

TEST_F(LoadedDictionary, TheOldLayoutHasTagsAndAGridIndex) {
  const Lines lines = {"#Attribute1", "丂一 bh", "丄一 zm", "丄二 n", "啊哈", "啊呀 lian1"};
  const ZKS_LexDictionary& gb = Segment(lines, kCharsetGB18030);
  std::vector<uint32_t> codes;
  for (const CodedEntry& entry : gb.codedEntries) codes.push_back(entry.code);
  // There is no empty entry 0 in this layout, so five lines give five codes. 啊哈, which has no tag,
  // gets 77, as the tag zm does.
  EXPECT_THAT(codes, testing::ElementsAre(1, 77, 66, 77, 35));
  // 啊 is B0A1 in GB, row 16 and cell 1 of the grid, which gives slot 16 * 100 + 1. Its entries are
  // 3 and 4.
  EXPECT_EQ(gb.index[1601], (EntryRange{3, 2}));
  // Of the characters outside the grid only the last is found.
  EXPECT_EQ(gb.RangeOf(gb.Text(0)), (EntryRange{1, 2}));
  // In UTF-8 the range is the whole list.
  EXPECT_EQ(Segment(lines).RangeOf("啊"), (EntryRange{0, 5}));
}

TEST_F(LoadedDictionary, SkipsEmptyLinesAndAmbiguitiesWithoutAPattern) {
  lexicons.dir().Write("ZUN_Ambiguous.UTF8", LexiconBytes("", "UTF8", 4.5f, "\nbbc\t1:2\n\nbbd\n!\nbbe 2:1"));
  const ZKS_LexDictionary& ambiguities = *GetAmbiguityDictionary(kCharsetUTF8);
  // A stored first byte is one above the real one, so bbc is read as abc and the lone ! as a
  // blank. The line bbd has no pattern and is dropped. A tab or a space may stand before the
  // pattern, and the last line needs no line end.
  ASSERT_EQ(Texts(ambiguities), (Lines{"", "abc", "abe"}));
  EXPECT_STREQ(ambiguities.codedEntries[1].SplitPattern(), "1:2");
  EXPECT_STREQ(ambiguities.codedEntries[2].SplitPattern(), "2:1");
}

TEST_F(LoadedDictionary, OnlyOldStopListsAreSorted) {
  const std::string bytes = LexiconBytes("", "UTF8", 4.0f, "b x\n\nA\n \nc\n");
  for (const auto& [dbType, sign, sorted] :
       {std::tuple{kDBTypeStop, 9, true}, {kDBTypeStop, 10, false}, {kDBTypeCustom, 9, false}}) {
    const uint32_t id = AddByHand(dbType, bytes);
    Definition(id).wordParse.sign = sign;
    const ZKS_LexWordList& list = *(dbType == kDBTypeStop ? GetStopDictionary : GetCustomDictionary)(id, kNeverRecheck);
    EXPECT_EQ(Texts(list), (sorted ? Lines{"A", "b", "c"} : Lines{"b", "A", "c"}));
    // This is the position of A, the only word with a capital: 0 once sorted, 1 in file order.
    EXPECT_EQ(list.lastUpper, sorted ? 0 : 1);
    // A handle must keep the same order as the loaded list.
    EXPECT_EQ(Matches(Open(id), "?").front(), sorted ? "A" : "b");
  }
}

TEST_F(LoadedDictionary, AWordListMayPassSixteenBits) {
  std::string body;
  // These are 70,000 different words, more than the 65,535 that a 16-bit count can hold.
  for (int i = 100'000; i < 170'000; ++i) body += std::to_string(i) + '\n';
  const uint32_t id = AddByHand(kDBTypeCustom, LexiconBytes("", "UTF8", 6.5f, body));
  Definition(id).entryHint = 5;
  EXPECT_EQ(GetCustomDictionary(id, kNeverRecheck)->words.size(), 70'000u);
}

}  // namespace
}  // namespace qmv::test
