// Lexicon files that were cut short or had a bit changed, beside good ones.

#include "lexicon_test_support.h"

namespace qmv::test {
namespace {

class DamagedLexicon : public LexiconTest {
 protected:
  DamagedLexicon() { good = lexicons.Add(kDBTypeSegment, kGoodWords); }

  // What each way of reading the file makes of it: the handle's words and the loaded dictionary's, or the error.
  Lines Read(uint32_t id) {
    Lines read;
    if (const Handle lexicon = Open(id)) {
      read = Matches(lexicon, "%");
    } else {
      read.push_back(TakeError());
    }
    if (const ZKS_LexDictionary* dictionary = GetSegmentDictionary(id, kNeverRecheck)) {
      read.push_back(dictionary->encrypted ? "encrypted" : "loaded");
      const Lines texts = Texts(*dictionary);
      read.insert(read.end(), texts.begin() + (texts.empty() ? 0 : 1), texts.end());
    } else {
      read.push_back(TakeError());
    }
    return read;
  }

  void ExpectGoodOneServes() {
    EXPECT_EQ(Matches(Open(good), "%"), kGoodWords);
    EXPECT_EQ(Texts(*GetSegmentDictionary(good, kNeverRecheck)), (Lines{"", "和平", "平等", "等候"}));
  }

  const Lines kGoodWords = {"和平", "平等", "等候"};
  uint32_t good = 0;
};

TEST_F(DamagedLexicon, ACutHeaderIsRefusedAsAHeader) {
  const std::string whole = LexiconBytes("SEGMENT DICTIONARY", "UTF8", 6.5f, "");
  for (size_t length = 0; length < kHeaderSize; ++length) {
    const uint32_t id = AddByHand(kDBTypeSegment, whole.substr(0, length));
    const std::string refusal = "18901 " + lexicons.PathOf(id);
    EXPECT_EQ(Read(id), (Lines{refusal, refusal})) << length;
  }
  const std::string ambiguities = lexicons.dir().Write("ZUN_Ambiguous.UTF8", whole.substr(0, kHeaderSize / 2));
  EXPECT_FALSE(GetAmbiguityDictionary(kCharsetUTF8));
  EXPECT_EQ(TakeError(), "18901 " + ambiguities);
  ExpectGoodOneServes();
}

// A changed bit is found where it can be, in the header: there the file is refused, or read for what it then says.
// Below the header it changes its own entry alone, unless it makes or breaks a line end.
TEST_F(DamagedLexicon, AChangedBitCostsNoMoreThanItsEntry) {
  // The words abc, bcd and cde, their first bytes scrambled as a segment dictionary's are.
  const std::string body = "bbc\nccd\ndde\n";
  const Lines words = {"abc", "bcd", "cde"};
  const std::string whole = LexiconBytes("SEGMENT DICTIONARY", "UTF8", 6.5f, body);
  for (size_t at = 0; at < whole.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      const uint32_t id = AddByHand(kDBTypeSegment, damaged);
      const Lines read = Read(id);
      SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit << " read " << testing::PrintToString(read));
      if (read.front().starts_with("18901")) {
        EXPECT_EQ(read, (Lines{read.front(), read.front()}));
        continue;
      }
      if (at < kHeaderSize || damaged[at] == '\n' || whole[at] == '\n' || damaged[at] == '\r') continue;
      const size_t line = std::ranges::count(whole.substr(kHeaderSize, at - kHeaderSize), '\n');
      for (size_t other = 0; other < words.size(); ++other) {
        if (other != line) {
          EXPECT_EQ(std::ranges::count(read, words[other]), 2) << words[other];
        }
      }
    }
  }
  ExpectGoodOneServes();
}

}  // namespace
}  // namespace qmv::test
