// Making and filling lexicons from source texts.

#include "lexicon_test_support.h"

namespace qmv::test {
namespace {

// Create and Append write the lines to a source file and return the library's own count, or -1 on
// failure. The lexicon's file can then be read back byte by byte.
class LexiconAdministration : public LexiconTest {
 protected:
  int32_t Create(uint32_t id, const Lines& lines, uint32_t charset = kCharsetUTF8) {
    return ZKF_CreateLexicon(id, lexicons.WriteSource(lines).c_str(), 0, nullptr, charset);
  }
  int32_t Append(uint32_t id, const Lines& lines, ZKF_LexiconProgress progress = nullptr) {
    return ZKF_AppendLexicon(id, lexicons.WriteSource(lines).c_str(), kCharsetUTF8, progress);
  }
  bool HasFile(uint32_t id) { return std::filesystem::exists(lexicons.PathOf(id)); }
  // The version is a little-endian float at byte 133, and the entries start right after it, at
  // 137.
  float Version(uint32_t id) { return LoadLE<float>(&ReadFile(lexicons.PathOf(id))[133]); }
};

TEST_F(LexiconAdministration, MakesASegmentDictionaryWithFrequencies) {
  ZKS_DatabaseDict& definition = lexicons.Define(kDBTypeSegment);
  definition.wordParse.sign = 0;
  // The attribute line is not counted as an entry.
  EXPECT_EQ(Create(definition.dbId, {"#Attribute3", "平等 n 600", "和平 n 50"}), 2);
  const std::string bytes = ReadFile(lexicons.PathOf(definition.dbId));
  // 137 bytes before the entries, then 12 for the first and 13 for the second.
  EXPECT_EQ(bytes.size(), 162u);
  // These bytes are 6.5 as a little-endian float, the version that "#Attribute3" brings.
  EXPECT_EQ(bytes.substr(133, 4), std::string("\x00\x00\xD0\x40", 4));
  // Entries are sorted, and in a segment dictionary the first byte of each is stored one higher: 和
  // starts with E5 and is written with E6.
  EXPECT_EQ(bytes.substr(137), "\xE6\x92\x8C平 n 50\n\xE6\xB9\xB3等 n 600\n");
  EXPECT_EQ(ZKF_CountLexicon(&definition), 2);
}

// Without an attribute line only the word is kept, and repeats and blank lines go. The attribute's
// name may be in any of the cases shown and end in a carriage return. "#Encrypted" counts only
// ahead of the words and says that first bytes are already raised: a segment dictionary keeps "bb"
// as it is, while a stop lexicon, stored plainly, turns it back to "ab". The entity line stays as
// given.
TEST_F(LexiconAdministration, ReadsEveryFormOfSource) {
  // The entry is 660 bytes long, and must come through whole.
  const std::string longEntry = "ab " + std::string(657, 'x');
  const struct {
    uint32_t dbType;
    Lines source;
    std::string body;
  } cases[] = {
      {kDBTypeSegment, {"ab n 5", "", "ab v 6"}, "bb\n"},
      {kDBTypeSegment, {"#ATTRIBUTE2\r", longEntry}, 'b' + longEntry.substr(1) + '\n'},
      {kDBTypeSegment, {"#Attribute1", "#encrypted", "bb mc", "", "cb"}, "bb mc\ncb\n"},
      {kDBTypeCustom, {"#Attribute3", "ab n 5", "#Encrypted"}, "#Encrypted\nab\n"},
      {kDBTypeStop, {"#Encrypted", "", "bb"}, "ab\n"},
      {kDBTypeEntity, {"#Encrypted", "", "tw$5v"}, "tw$5v\n"},
  };
  for (const auto& each : cases) EXPECT_EQ(Body(lexicons.Add(each.dbType, each.source)), each.body);
}

TEST_F(LexiconAdministration, TranslatesWholeLinesAndSkipsWhatItCannot) {
  // The simplified 检 has no Big5 code, so that line is dropped whole, and the traditional one
  // stays.
  const uint32_t big5 = lexicons.Add(kDBTypeCustom, {"检索", "檢索"}, kCharsetBIG5);
  EXPECT_EQ(Body(big5), InCharset("檢索\n", kCharsetBIG5));

  // 220 characters of three bytes make 660 bytes in UTF-8, but only 440 in the GB18030 source, so
  // the line grows as it is translated.
  std::string longest;
  while (longest.size() < 660) longest += "长";
  const uint32_t entities = lexicons.Define(kDBTypeEntity).dbId;
  EXPECT_EQ(Create(entities, {InCharset(longest, kCharsetGB18030)}, kCharsetGB18030), 1);
  EXPECT_EQ(Matches(Open(entities), "%"), Lines{longest});
}

// A failed creation or append leaves the file as it was, and makes none where there was none.
TEST_F(LexiconAdministration, AFailedCreationOrAppendLeavesTheFileAsItWas) {
  // The second source goes wrong only at its middle line, so the good word before it must not get
  // into the file either.
  const std::pair<Lines, int32_t> cases[] = {{{"#Attribute4", "a"}, kErrLexiconSource},
                                             {{"a", "b\x01", "c"}, kErrBadLexiconWord}};
  for (const auto& [source, error] : cases) {
    const uint32_t id = lexicons.Add(kDBTypeCustom, {"old"});
    EXPECT_EQ(Append(id, source), -1);
    EXPECT_EQ(Z_GetLastError(), error);
    EXPECT_EQ(Body(id), "old\n");
    // Without this the error of the append could pass for that of the creation.
    Z_ClearError();
    EXPECT_EQ(Create(id, source), -1);
    EXPECT_EQ(Z_GetLastError(), error);
    EXPECT_EQ(Body(id), "old\n");
    const uint32_t fileless = lexicons.Define(kDBTypeCustom).dbId;
    EXPECT_EQ(Create(fileless, source), -1);
    EXPECT_FALSE(HasFile(fileless));
  }

  for (const bool appends : {false, true}) {
    const uint32_t id = lexicons.Add(kDBTypeCustom, {"old"});
    // A creation replaces "old" and so has to bring it again, while an append keeps it. Both end
    // with the same body.
    const std::string source = lexicons.WriteSource(appends ? Lines{"new"} : Lines{"new", "old"});
    // Each round makes the nth of the listed operations fail, on the same file, until a round ends
    // with no fault struck. That last call ran to its end, so the body is checked for success
    // after the loop.
    for (uint64_t nth = 1;; ++nth) {
      Z_ArmFault(kFaultRead | kFaultWrite | kFaultFlush | kFaultRename | kFaultAllocation, nth, kFaultOnce);
      const int32_t count = appends ? ZKF_AppendLexicon(id, source.c_str(), kCharsetUTF8, nullptr)
                                    : ZKF_CreateLexicon(id, source.c_str(), 0, nullptr, kCharsetUTF8);
      if (!Z_DisarmFault()) break;
      ASSERT_EQ(count, -1) << nth;
      ASSERT_EQ(Body(id), "old\n") << nth;
    }
    EXPECT_EQ(Body(id), "new\nold\n");
  }
  // Neither the failed rounds nor the good ones may leave a temporary file behind.
  EXPECT_THAT(lexicons.dir().List(), testing::Each(testing::Not(testing::EndsWith(".TMP"))));
}

TEST_F(LexiconAdministration, RefusesWhatIsNoLexicon) {
  ZKS_DatabaseDict& records = lexicons.Define(0);
  EXPECT_FALSE(Open(records.dbId));
  EXPECT_EQ(TakeError(), "18903 DB9001");
  host::SetText(records.ownerName, "ann");
  EXPECT_EQ(ZKF_CountLexicon(&records), -1);
  EXPECT_EQ(TakeError(), "18903 ann.DB9001");
  // The definition that is passed in is used, so the identifier 0 does not matter.
  EXPECT_EQ(ZKF_CreateLexicon(0, nullptr, 0, &records, 0), -1);
  EXPECT_EQ(TakeError(), "18903 ann.DB9001");
  EXPECT_EQ(ZKF_AppendLexicon(records.dbId, "", 0, nullptr), -1);
  // The database is still no lexicon, yet the error is not 18903: with these arguments another
  // check answers first.
  EXPECT_EQ(TakeError(), "17400 4000");
  EXPECT_FALSE(ZKF_CreateAssLexicon(1111, kCharsetUTF8, nullptr, 0));
  EXPECT_EQ(TakeError(), "18907 ");
}

TEST_F(LexiconAdministration, TheEncryptRequestMakesAnEmptySegmentDictionary) {
  const std::string source = lexicons.WriteSource({"word"});
  ZKS_DatabaseDict& segment = lexicons.Define(kDBTypeSegment);
  segment.wordParse.sign = 0;
  // The third argument asks for encryption: the source's word is not taken in, and the count is 0.
  EXPECT_EQ(ZKF_CreateLexicon(segment.dbId, source.c_str(), 1, nullptr, 0), 0);
  const Borrowed<ZKS_LexDictionary> stub(GetSegmentDictionary(segment.dbId, kNeverRecheck));
  EXPECT_TRUE(stub->encrypted);
  EXPECT_EQ(stub->version, 6.5f);
  EXPECT_EQ(stub->RangeOf("word").count, 0u);
  // Only the segment dictionary takes this request here; a stop lexicon is refused.
  EXPECT_EQ(ZKF_CreateLexicon(lexicons.Define(kDBTypeStop).dbId, source.c_str(), 1, nullptr, 0), -1);
  EXPECT_EQ(TakeError(), "18907 ");
}

TEST_F(LexiconAdministration, AppendChecksTheVersionAndCountsByTheHint) {
  ZKS_DatabaseDict& definition = lexicons.Define(kDBTypeSegment);
  definition.wordParse.sign = 0;
  const uint32_t id = definition.dbId;
  // With no source path an empty lexicon is made, at version 4.0.
  EXPECT_EQ(ZKF_CreateLexicon(id, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Version(id), 4.0f);
  // The first append to an empty lexicon brings it to the version of its attribute line.
  EXPECT_EQ(Append(id, {"#Attribute3", "aa n 5"}), 1);
  EXPECT_EQ(Version(id), 6.5f);
  // The file is at 6.5 by now, so a source with another attribute is refused, and the error names
  // the source.
  EXPECT_EQ(Append(id, {"#Attribute2", "bb n"}), -1);
  EXPECT_EQ(TakeError(), "18902 " + lexicons.dir().PathOf("source.txt"));
  // A source without an attribute line fits any version here. The count is 2 although "aa" was
  // there already; with the hint set below, one known and one new word give 1.
  EXPECT_EQ(Append(id, {"aa", "bb n"}), 2);
  definition.entryHint = 1;
  EXPECT_EQ(Append(id, {"aa", "cc"}), 1);
  // The older "aa n 5" is not replaced by the bare "aa", and "bb n" keeps only its word, as its
  // source had no attribute line.
  EXPECT_EQ(Body(id), "ba n 5\ncb\ndc\n");
}

TEST_F(LexiconAdministration, AppendReportsProgress) {
  // The callback is a plain function pointer and cannot capture, so the list has to be static and
  // cleared by hand.
  static std::vector<std::pair<int32_t, int64_t>> reports;
  reports.clear();
  Lines words;
  for (int i = 1000; i < 3500; ++i) words.push_back(std::to_string(i));
  Append(lexicons.Add(kDBTypeCustom, {"1000"}), words,
         [](int32_t count, int64_t percent) { reports.emplace_back(count, percent); });
  // Reading is told at each thousand lines and covers 95 percent: 1000 of 2500 equal lines is 40
  // percent, told as 38, and 2000 gives 76. The end is told as 100, with the count of new words:
  // 2499, since "1000" was there.
  EXPECT_EQ(reports, (decltype(reports){{0, 38}, {0, 76}, {2499, 100}}));

  // Over a long source the percent moves more slowly than the thousands of lines, and is told only as it moves.
  reports.clear();
  words.clear();
  for (int i = 0; i < 120'000; ++i) words.push_back("w" + std::to_string(i));
  Append(lexicons.Add(kDBTypeCustom, {}), words,
         [](int32_t count, int64_t percent) { reports.emplace_back(count, percent); });
  decltype(reports) expected;
  // After the first thousand lines the percent is still 0, so nothing is told. The 120 steps then
  // pass through 1 to 95, each told once.
  for (int64_t percent = 1; percent <= 95; ++percent) expected.emplace_back(0, percent);
  expected.emplace_back(120'000, 100);
  EXPECT_EQ(reports, expected);
}

TEST_F(LexiconAdministration, MakesSystemDictionaries) {
  // The ambiguities have their first byte raised and keep what follows the word; the word pairs
  // below are stored plainly and lose it.
  lexicons.AddSystem(kSystemAmbiguities, {"#Attribute3", "abc 1:2"}, kCharsetGB18030);
  EXPECT_EQ(lexicons.dir().Read("ZUN_Ambiguous.GB"),
            LexiconBytes("AMBIGUOUS DICTIONARY", "CHINESE_GB", 4.5f, "bbc 1:2\n"));
  lexicons.AddSystem(kSystemWordPairs, {"ab 7"}, kCharsetBIG5);
  EXPECT_EQ(lexicons.dir().Read("ZUN_WBigram.BIG5"),
            LexiconBytes("WORD_BIGRAM DICTIONARY", "CHINESE_BIG", 4.5f, "ab\n"));
  lexicons.AddSystem(kSystemCharPairs, {});
  EXPECT_EQ(lexicons.dir().Read("ZUN_CBigram.UTF8"), LexiconBytes("CHAR_BIGRAM DICTIONARY", "UTF8", 4.5f, ""));
  // A character set of 0 gives the ".DIC" file, marked as English.
  lexicons.AddSystem(kSystemSingleChars, {}, 0);
  EXPECT_EQ(lexicons.dir().Read("ZUN_Single.DIC"), LexiconBytes("SINGLE DICTIONARY", "ENGLISH", 4.5f, ""));
  EXPECT_FALSE(ZKF_CreateAssLexicon(kSystemAmbiguities, kCharsetUTF8, lexicons.WriteSource({"和 1"}).c_str(), 0));
  EXPECT_EQ(TakeError(), "18905 和 1");
}

TEST_F(LexiconAdministration, TellsASegmentDictionarysAge) {
  uint32_t count = 0;
  for (const uint32_t age : {1, 2, 3}) {
    const uint32_t id = lexicons.Add(kDBTypeSegment, {"#Attribute" + std::to_string(age), "aa", "bb"});
    // The age is the number in the attribute line. Ages 2 and 3 count one entry more than the
    // source has words.
    EXPECT_EQ(ZKF_CheckSegmentAge(("ann.DB" + std::to_string(id)).c_str(), &count), age);
    EXPECT_EQ(count, age == 1 ? 2u : 3u);
  }
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
  // An owner's name of 64 characters finds no dictionary. The count is set back to 0 and does not
  // keep the 3 of the last round.
  EXPECT_EQ(ZKF_CheckSegmentAge((std::string(64, 'o') + ".DB9001").c_str(), &count), 0u);
  EXPECT_EQ(Z_GetLastError(), kErrNoSegmentDictionary);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ZKF_CheckSegmentAge(Definition(lexicons.Add(kDBTypeStop, {})).dbName, nullptr), 0u);
  EXPECT_EQ(TakeError(), "18909 DB9004");
}

TEST_F(LexiconAdministration, ImportsAndLoadsALargeList) {
  constexpr uint32_t kWords = 350'000;
  Lines words = {"#Attribute3"};
  for (uint32_t i = 0; i < kWords; ++i) {
    // 7919 shares no factor with 350,000, so each number comes once, in scattered order, and the
    // import has to sort. The largest product, about 2.77 billion, still fits in 32 bits.
    const uint32_t number = i * 7919 % kWords;
    char first[kCharBufferSize], second[kCharBufferSize];
    Z_UnicodeToUTF8(0x4E00 + number / 100, first);
    Z_UnicodeToUTF8(0x4E00 + number % 100, second);
    words.push_back(std::string(first) + second + " n " + std::to_string(number + 1));
  }
  const Borrowed<ZKS_LexDictionary> dictionary(
      GetSegmentDictionary(lexicons.Add(kDBTypeSegment, words), kNeverRecheck));
  ASSERT_EQ(dictionary->count, kWords + 1);
  // The words have the frequencies 1 to 350,000, each once, and the extra entry has 0, so rank and
  // frequency must agree.
  for (uint32_t i = 0; i <= kWords; ++i) ASSERT_EQ(dictionary->rankedEntries[i].frequency, i);
  // 丁 is 0x4E01, the first character of the numbers 100 to 199. The extra entry at the front moves
  // them by one, to 101.
  EXPECT_EQ(dictionary->RangeOf("丁"), (EntryRange{101, 100}));
}

}  // namespace
}  // namespace qmv::test
