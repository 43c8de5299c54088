/*
 * Checks how values of a frame's elements and features turn into codes, and how a search limit
 * finds those codes again. The fixture creates an index whose frame has a numbered, a featured and
 * a plain element. A writer encodes symbols and keeps their numbers in the companion index, and a
 * search descriptor then resolves names and values to ranks and codes. Tests that search let their
 * writers go first, because the search reads what was saved. Refused input is told by a result of
 * -1 and the last error's number.
 */
#include <thread>

#include "column_index.h"
#include "fixtures/huge_text.h"

namespace qmv::test {
namespace {

// After the unit POS, of rank 1, the elements rank by name.
constexpr uint16_t kChapter = 2, kNote = 3, kTitle = 4;
constexpr FeatureRanks kLanguage{kNote, 1};

class IndexFeatures : public ColumnIndexTest {
 protected:
  // title gives no Encode and so only records presence. The structure decides how a code is laid
  // out: BRIEF shifts it over the rank's bits, ENTIRE leaves it unshifted.
  void CreateWith(const std::string& structure) {
    const std::string frame = "POS;<Holoindex Structure=" + structure + ">" +
                              "<Element><Name>chapter</Name><Encode>SEQUENCE</Encode></Element>"
                              "<Element><Name>note</Name><Encode>FEATURE</Encode>"
                              "<Feature><Name>lang</Name><Value>SYMBOL</Value></Feature></Element>"
                              "<Element><Name>title</Name></Element></Holoindex>";
    Create("DOCUMENT", frame.c_str());
  }

  // Passing true enters an unknown symbol under the next number, while a known one keeps the
  // number it has. In a BRIEF index the code comes back already shifted over the rank's bits.
  static uint32_t AddSymbol(ZKS_IndexHandle& index, std::string_view text) {
    const FeatureValue value{text, ElementKind::kFeature};
    uint32_t code = 0;
    EXPECT_EQ(EncodeFeatureValue(index, kLanguage, &value, true, code), kNote);
    return code;
  }
};

TEST_F(IndexFeatures, SymbolsAreNumberedFromZeroUpToTheMask) {
  CreateWith("BRIEF");
  const IndexPtr index = OpenWriter();
  // A rank width of 30 leaves two of the 32 bits for the symbol, so numbers end at 3: fr gets 3,
  // and it, the fifth distinct symbol, has to share it. EN folds to en and gets 0 again.
  index->postings->briefWidth = 30;
  IDs codes;
  for (const char* symbol : {"en", "zh", "EN", "de", "fr", "it", "zh"})
    codes.push_back(AddSymbol(*index, symbol) >> 30);
  EXPECT_EQ(codes, (IDs{0, 1, 0, 2, 3, 3, 1}));
  EXPECT_EQ(index->aux->header.totalPositions, 6);

  KeyBuffer key;
  // The prefix 1a.1= (26 in hex), the folded a and 247 b's make 253 bytes. The last character
  // takes three bytes in UTF-8 and would pass the 255 that a key holds, so it is dropped whole
  // rather than split.
  const std::string text = "A" + std::string(247, 'b') + "中";
  const FeatureValue value{text};
  FormatAuxKey(*index, key, {26, 1}, &value);
  EXPECT_EQ(key.data(), "1a.1=a" + std::string(247, 'b'));
}

TEST_F(IndexFeatures, LimitsNameRanksAndCodes) {
  CreateWith("BRIEF");
  ASSERT_TRUE(OpenWriter());
  // The owner has no change of its own, and is saved for its companion's.
  for (const char* symbol : {"en", "zh"}) AddSymbol(*OpenWriter(), symbol);
  const DescPtr desc = OpenSearch();
  EXPECT_EQ(desc->frameStructure, 2);
  EXPECT_EQ(desc->frameCode, 2);

  struct Case {
    const char *unit, *feature, *value;
    int result;
    IDs expected;  // The limit's fields, or the error.
  };
  // Ranks take six bits here, and rankedCode is the code with the element's rank in them: chapter
  // 5 gives 5 << 6 = 320, and 322 with rank 2. 999999999 does not fit the 26 bits left and is held
  // at the largest code. ZH finds the 1 that zh got from the second writer, as numbering goes on
  // across writers. fr was never added, so the result is 0 with only the ranks filled in.
  for (const Case& c : std::vector<Case>{
           {"title", "", "ignored", 1, {kTitle, 0, 63, 0, kTitle, 0, 1}},
           {"chapter", nullptr, "5", 1, {kChapter, 0, 63, 5 << 6, 5 << 6 | kChapter, 1, 0}},
           {"chapter", nullptr, "999999999", 1, {kChapter, 0, 63, ~63u, ~63u | kChapter, 1, 0}},
           {"note", nullptr, nullptr, 1, {kNote, 0, 63, 0, kNote, 0, 1}},
           {"note", "lang", "ZH", 1, {kNote, 1, 63, 1 << 6, 1 << 6 | kNote, 0, 0}},
           {"note", "lang", "fr", 0, {kNote, 1, 0, 0, 0, 0, 0}},
           {"other", nullptr, nullptr, -1, {18019}},
           {"title", "lang", nullptr, -1, {18020}},
           {"note", "size", nullptr, -1, {18020}},
           {"note", nullptr, "en", -1, {18101}},
           {"chapter", nullptr, "five", -1, {18091}},
       }) {
    SCOPED_TRACE(testing::Message() << c.unit << " " << TextOrEmpty(c.value));
    ZKS_INDEXLimit limit;
    EXPECT_EQ(ZKF_FindDBIndexLimit(desc.get(), c.unit, c.feature, c.value, &limit), c.result);
    const IDs fields = {limit.elementRank, limit.featureRank, limit.rankMask,    limit.code,
                        limit.rankedCode,  limit.isNumeric,   limit.presenceOnly};
    EXPECT_EQ(c.result < 0 ? IDs{static_cast<uint32_t>(Z_GetLastError())} : fields, c.expected);
  }
}

// A host's text may be longer than 32 bits count, and its number is still its leading digits. The digits lie on the
// one writable page at the head of a span that is reserved, never filled, so nothing behind them may be read.
TEST_F(IndexFeatures, NumberIsTheLeadingDigitsOfATextOfAnyLength) {
  const HugeText huge("12345;");  // Cut to 32 bits, only "123" would count.
  // An ENTIRE index gives the bare number, with no shift to undo in the check below.
  CreateWith("ENTIRE");
  const IndexPtr index = OpenWriter();
  const FeatureValue value{huge.text(), ElementKind::kSequence};
  uint32_t code = 0;
  EXPECT_EQ(EncodeFeatureValue(*index, {kChapter, 0}, &value, false, code), kChapter);
  EXPECT_EQ(code, 12345u);
}

// A symbol's entry holds its code in its value. One that holds postings is damage, and no code is made of it.
TEST_F(IndexFeatures, SymbolWithPostingsIsRefused) {
  CreateWith("BRIEF");
  {
    // The block's end closes this writer, so the search below meets the damaged entry in the
    // files.
    const IndexPtr index = OpenWriter();
    const FeatureValue de{"de", ElementKind::kFeature};
    KeyBuffer key;
    ASSERT_TRUE(AttachAuxIndex(*index));
    FormatAuxKey(*index, key, kLanguage, &de);
    ASSERT_TRUE(AddRecords(*index->aux, key.data(), {3, 4}));
    // Starts nonzero to show that a refusal clears it.
    uint32_t code = 7;
    EXPECT_EQ(EncodeFeatureValue(*index, kLanguage, &de, true, code), -1);
    EXPECT_EQ(Z_GetLastError(), 18100);
    EXPECT_EQ(code, 0u);
  }
  ZKS_INDEXLimit limit;
  EXPECT_EQ(ZKF_FindDBIndexLimit(OpenSearch().get(), "note", "lang", "DE", &limit), -1);
  EXPECT_EQ(Z_GetLastError(), 18100);
  // The prompt keeps the caller's spelling, although the entry was found under the folded de.
  EXPECT_EQ(LastPrompt(), "DE");
}

TEST_F(IndexFeatures, LimitsInBitsFramesAndWithoutAFrame) {
  ZKS_INDEXLimit limit;
  Create(
      "DOCUMENT",
      "POS;<Holoindex Structure=BITS><Element><Name>a</Name></Element><Element><Name>b</Name></Element></Holoindex>");
  EXPECT_EQ(ZKF_FindDBIndexLimit(OpenSearch().get(), "b", nullptr, nullptr, &limit), 1);
  // Codes are bits here: a, first by name, takes 1 and b takes 2.
  EXPECT_EQ(limit.code, 2u);
  EXPECT_EQ(ZKF_FindDBIndexLimit(OpenSearch().get(), "POS", nullptr, nullptr, &limit), -1);
  EXPECT_EQ(Z_GetLastError(), 18112);

  Create("CHAR");
  EXPECT_EQ(ZKF_FindDBIndexLimit(OpenSearch().get(), "REC", nullptr, nullptr, &limit), 0);
  EXPECT_EQ(ZKF_FindDBIndexLimit(OpenSearch().get(), "POS", nullptr, nullptr, &limit), -1);
  EXPECT_EQ(Z_GetLastError(), 18018);
}

using IndexFeaturesThread = IndexFeatures;

TEST_F(IndexFeaturesThread, AWorkerFillsTheCompanionUnderAnotherThreadsToken) {
  CreateWith("ENTIRE");
  IndexPtr index = OpenWriter();
  // Taken before the index gives up its own tokens, so the writer's hold is not interrupted; the
  // worker relies on it.
  const TokenHold loader(TokenHold::Kind::kWriter, kDatabase);
  ReleaseIndexTokens(*index);
  std::thread([&] {
    KeyBuffer key;
    // Without a value the key is just the ranks, 3.1, and the limit object below reads its records
    // from there.
    FormatAuxKey(*index, key, kLanguage);
    EXPECT_TRUE(AttachAuxIndex(*index) && AddRecords(*index->aux, key.data(), {3, 4, 8}));
    EXPECT_TRUE(SaveIndexHandle(*index) && ReturnIndexToCache(std::move(index)));
  }).join();

  const DescPtr desc = OpenSearch();
  ZKS_INDEXInfo info;
  ZKS_INDEXInvert invert;
  const ObjectPtr object(ZKF_ObjectDBIndexLimit(desc.get(), nullptr, kNote, 1, &info));
  EXPECT_EQ(info.recordCount, 3u);
  ASSERT_EQ(ZKF_SeekDBIndexInvert(object.get(), 0, &invert), 3);
  ASSERT_EQ(ZKF_GetDBIndexAttribs(object.get(), &invert, 0), 1);
  EXPECT_EQ(static_cast<const uint32_t*>(invert.attributes)[1], 8u);

  // Nothing was recorded for title, so the seek finds no record and returns 0.
  const ObjectPtr empty(ZKF_ObjectDBIndexLimit(desc.get(), nullptr, kTitle, 0, &info));
  EXPECT_EQ(ZKF_SeekDBIndexInvert(empty.get(), 0, &invert), 0);
}

}  // namespace
}  // namespace qmv::test
