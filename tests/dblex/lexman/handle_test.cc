// Lexicon files, and editing and searching through a handle.

#include <map>
#include <random>

#include "lexicon_test_support.h"
#include "lexman/lexicon_file.h"
#include "lexman/lexicon_rewrite.h"

namespace qmv::test {
namespace {

using LexiconHandle = LexiconTest;

// Few enough to meet again; some are prefixes of others, and the last is as long as an entry may be.
Lines Vocabulary(uint32_t dbType) {
  // An entity takes a space where the other kinds take a hyphen, because a blank would end their
  // word.
  const bool isEntity = dbType == kDBTypeEntity;
  Lines words;
  for (const std::string first : {"red", "Red", "re", "和平", "和平等"}) {
    for (const std::string rest : {"1", "12", "海", "海洋"}) {
      words.push_back(first + rest);
      words.push_back(first + (isEntity ? " " : "-") + rest);
    }
  }
  // 长 is three bytes in UTF-8, so the lengths are 660 for an entity and 80 for the rest. With the
  // 40 words above this makes 41, which stays below the 50 that a search for % shows of a segment
  // lexicon.
  words.push_back(std::string(isEntity ? 657 : 77, 'x') + "长");
  return words;
}

TEST_F(LexiconHandle, AgreesWithAModelThroughEditsFlushesAndReopening) {
  for (const uint32_t dbType : {kDBTypeSegment, kDBTypeCustom, kDBTypeStop, kDBTypeEntity}) {
    SCOPED_TRACE(dbType);
    ZKS_DatabaseDict& definition = lexicons.Define(dbType);
    definition.entryHint = 2;
    const Lines words = Vocabulary(dbType);
    // A fixed seed repeats the same steps in every run, so a failure can be reproduced.
    std::mt19937 random(dbType);
    // The first map is what the handle should hold, the second what the file should hold. They
    // part with each edit and meet again at a good flush or a reopening.
    std::map<std::string, bool> model, stored;
    Handle lexicon = Open(definition.dbId);
    for (int step = 0; step < 600; ++step) {
      const std::string& word = words[random() % words.size()];
      const unsigned action = random() % 20;
      if (action < 10) {
        ASSERT_TRUE(ZKF_AddLexiconWord(lexicon.get(), word.c_str()));
        model[word] = true;
      } else if (action < 16) {
        // Deleting a word that is not there succeeds too, as does adding one that is.
        ASSERT_TRUE(ZKF_DeleteLexiconWord(lexicon.get(), word.c_str()));
        model.erase(word);
      } else if (action < 19) {
        // The fault strikes one of the first six writes, flushes or renames, or none if the flush
        // makes fewer of them.
        Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRename, 1 + random() % 6, kFaultOnce);
        const bool flushed = ZKF_FlushLexicon(lexicon.get());
        // The flush must fail exactly when the fault struck. Disarming also keeps the fault away
        // from the steps that follow.
        ASSERT_NE(flushed, Z_DisarmFault() != 0);
        if (flushed) stored = model;
        Lines expected;
        for (const auto& entry : stored) expected.push_back(entry.first);
        // A second handle reads the file itself. After a failed flush it must still find the words
        // of the last good one, in the byte order that the map also keeps.
        ASSERT_EQ(Matches(Open(definition.dbId), "%"), expected);
      } else {
        lexicon = Open(definition.dbId);
        // Edits that were not flushed are gone with the old handle.
        model = stored;
      }
      // The count includes edits not yet flushed, also after a flush that failed.
      ASSERT_EQ(ZKF_CountLexiconWords(lexicon.get()), model.size());
    }
  }
  // One file for each of the four kinds is all that may remain.
  EXPECT_EQ(lexicons.dir().List().size(), 4u) << "a temporary file is left";
}

TEST_F(LexiconHandle, WritesTheFileFormat) {
  const struct {
    uint32_t dbType, charset;
    const char *title, *charsetName, *body;
  } cases[] = {
      {kDBTypeSegment, kCharsetUTF8, "SEGMENT DICTIONARY", "UTF8", "bb1\n"},
      {kDBTypeCustomOnly, kCharsetGB18030, "CUSTOM DICTIONARY", "CHINESE_GB", "ab1\n"},
      {kDBTypeSecondStop, kCharsetBIG5, "STOP DICTIONARY", "CHINESE_BIG", "ab1\n"},
      {kDBTypeEntity, 9, "ENTITY DICTIONARY", "ENGLISH", "tw$5v\n"},
  };
  for (const auto& each : cases) {
    const uint32_t id = lexicons.Define(each.dbType, each.charset).dbId;
    const Handle lexicon = Open(id);
    // The file is a bare header before the first edit is flushed.
    EXPECT_EQ(ReadFile(lexicons.PathOf(id)), LexiconBytes(each.title, each.charsetName, 6.5f, ""));
    // Blanks around the word are dropped. The first three kinds also end the word at the blank
    // inside, so only ab1 is written for them.
    EXPECT_TRUE(ZKF_AddLexiconWord(lexicon.get(), "  ab1 \t c \r\n") && ZKF_FlushLexicon(lexicon.get()));
    EXPECT_EQ(Body(id), each.body);
  }
}

TEST_F(LexiconHandle, AnUnknownVersionNeedsTheOldTitleAndKeepsIt) {
  const uint32_t refused = AddByHand(kDBTypeCustom, LexiconBytes("CUSTOM DICTIONARY", "UTF8", 5.0f, ""));
  EXPECT_FALSE(Open(refused));
  EXPECT_EQ(TakeError(), "18901 " + lexicons.PathOf(refused));
  EXPECT_FALSE(Open(AddByHand(kDBTypeCustom, "cut short")));

  const uint32_t old = AddByHand(kDBTypeCustom, LexiconBytes("/usr1/kiv/zunhome/dict/words", "UTF8", 5.0f, "b\n"));
  const Handle lexicon = Open(old);
  EXPECT_TRUE(ZKF_AddLexiconWord(lexicon.get(), "a") && ZKF_FlushLexicon(lexicon.get()));
  EXPECT_EQ(Matches(Open(old), "%"), (Lines{"a", "b"}));

  ZKS_DatabaseDict target = Definition(old);
  target.charset = kCharsetGB18030;
  // Source and target name the same file, so it is replaced by its own conversion. The character
  // set's name changes, while the old title and version 5.0 stay.
  ASSERT_TRUE(RewriteLexicon(Definition(old), target));
  EXPECT_EQ(ReadFile(lexicons.PathOf(old)), LexiconBytes("/usr1/kiv/zunhome/dict/words", "CHINESE_GB", 5.0f, "a\nb\n"));
}

TEST_F(LexiconHandle, AChangeOfCharacterSetLosesNoEntry) {
  std::string entity;  // 402 bytes, which grow to 802 in GB18030
  for (int i = 0; i < 200; ++i) entity += "\xC3\x80";
  entity += " x";
  // The second custom word is 78 letters and À, which makes 80 bytes in UTF-8 but 82 in GB18030,
  // where À takes four: too long by two. One entry that cannot be converted refuses the whole
  // rewrite.
  const struct {
    uint32_t dbType, charset;
    Lines entries;
    std::string refused;
  } cases[] = {
      {kDBTypeCustom, kCharsetBIG5, {"人", "们"}, "们"},  // BIG5 lacks the simplified form
      {kDBTypeCustom, kCharsetGB18030, {"人", std::string(78, 'x') + "À"}, std::string(78, 'x') + "\x81\x30\x86\x38"},
      {kDBTypeEntity, kCharsetGB18030, {"北京 大学", entity}, entity},
  };
  for (const auto& each : cases) {
    const uint32_t id = lexicons.Add(each.dbType, each.entries);
    const std::string before = ReadFile(lexicons.PathOf(id));
    ZKS_DatabaseDict target = Definition(id);
    target.charset = each.charset;
    EXPECT_FALSE(RewriteLexicon(Definition(id), target));
    EXPECT_EQ(TakeError(), "18905 " + each.refused);
    EXPECT_EQ(ReadFile(lexicons.PathOf(id)), before);
  }
  // These entries also grow, ÀÀ x from 6 bytes to 10, but stay within the limit, so both must
  // survive.
  const uint32_t id = lexicons.Add(kDBTypeEntity, {"北京 大学", "ÀÀ x"});
  ZKS_DatabaseDict target = Definition(id);
  target.charset = kCharsetGB18030;
  ASSERT_TRUE(RewriteLexicon(Definition(id), target));
  EXPECT_EQ(ZKF_CountLexiconWords(Open(id).get()), 2u);
}

TEST_F(LexiconHandle, AFailedAllocationIsToldAndLeavesTheFileWhole) {
  const uint32_t id = lexicons.Add(kDBTypeEntity, {"北京 大学", "红十字 会"});
  const std::string path = lexicons.PathOf(id), before = ReadFile(path);
  const char* name = Definition(id).dbName;
  // Each round fails one allocation, the first, then the second and so on, until a round ends
  // without meeting its fault.
  for (uint64_t nth = 1;; ++nth) {
    // An error left from the round before would otherwise satisfy the check below.
    Z_ClearError();
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    const Handle lexicon(ZKF_OpenLexicon(name, ""));
    const bool done = lexicon && ZKF_AddLexiconWord(lexicon.get(), "红河 谷") &&
                      ZKF_DeleteLexiconWord(lexicon.get(), "北京 大学") && ZKF_FlushLexicon(lexicon.get());
    // The fault is disarmed before the checks, which allocate memory themselves.
    const bool struck = Z_DisarmFault();
    if (!done) {
      EXPECT_EQ(Z_GetLastError(), kErrOutOfMemory) << nth;
      EXPECT_EQ(ReadFile(path), before) << nth;
      continue;
    }
    // A round may succeed although its fault struck, and then both edits must be in the file.
    EXPECT_EQ(Matches(Open(id), "%"), (Lines{"红十字 会", "红河 谷"})) << nth << testing::PrintToString(ReadFile(path));
    if (!struck) break;
    // The next round has to start from the same file, or it would not repeat the same allocations.
    WriteFile(path, before);
  }
  EXPECT_THAT(lexicons.dir().List(), testing::Each(testing::Not(testing::EndsWith(".TMP"))));
}

TEST_F(LexiconHandle, AnEncryptedLexiconRefusesEdits) {
  std::string bytes = LexiconBytes("SEGMENT DICTIONARY", "UTF8", 6.5f, "");
  // Byte 111, just before the character set's name, marks the file as encrypted.
  bytes[111] = 1;
  const Handle lexicon = Open(AddByHand(kDBTypeSegment, bytes));
  for (const auto edit : {ZKF_AddLexiconWord, ZKF_DeleteLexiconWord}) {
    EXPECT_FALSE(edit(lexicon.get(), "word"));
    EXPECT_EQ(TakeError(), "18904 ");
  }
  // With version 4.0 the same mark does not stop an edit.
  StoreLE<float>(&bytes[133], 4.0f);
  EXPECT_TRUE(ZKF_AddLexiconWord(Open(AddByHand(kDBTypeSegment, bytes)).get(), "word"));
}

TEST_F(LexiconHandle, RefusesOrPassesOverWhatIsNoEntry) {
  const Handle custom = Open(lexicons.Add(kDBTypeCustom, {}));
  // These are refused with an error: a control character, the byte 7F, a character cut after two
  // of its three bytes, and 81 bytes where 80 are allowed.
  for (const std::string& word : Lines{"a\x01", "a\x7F", "a\xE4\xB8", std::string(81, 'x')}) {
    EXPECT_FALSE(ZKF_AddLexiconWord(custom.get(), word.c_str()));
    EXPECT_EQ(Z_GetLastError(), kErrBadLexiconWord);
  }
  EXPECT_TRUE(ZKF_AddLexiconWord(custom.get(), " \t"));
  EXPECT_EQ(ZKF_CountLexiconWords(custom.get()), 0u);

  const Handle entities = Open(lexicons.Add(kDBTypeEntity, {}));
  // These are passed over: the call succeeds and the count stays 0. The last is 661 bytes, one
  // more than an entity may have.
  for (const std::string& word :
       Lines{"", "2008", "Paris", "中", "a tree", "U.S. 1", "北京，上海", std::string(660, 'x') + "1"}) {
    EXPECT_TRUE(ZKF_AddLexiconWord(entities.get(), word.c_str()));
    EXPECT_EQ(ZKF_CountLexiconWords(entities.get()), 0u) << word;
  }

  EXPECT_FALSE(ZKF_AddLexiconWord(custom.get(), nullptr));
  EXPECT_EQ(TakeError(), "17496 3003");
  EXPECT_FALSE(ZKF_DeleteLexiconWord(nullptr, "a"));
  EXPECT_EQ(TakeError(), "17496 3004");
  EXPECT_FALSE(ZKF_FlushLexicon(nullptr));
  EXPECT_EQ(TakeError(), "17496 3005");
  ZKS_LexiconFile unnamed = {.kind = LexiconKind::kCustom};
  EXPECT_FALSE(ReadLexiconFile(unnamed));
  EXPECT_EQ(TakeError(), "17496 3010");
}

TEST_F(LexiconHandle, AWordIsKnownWhateverItsAttributes) {
  const uint32_t id = AddByHand(kDBTypeSegment, LexiconBytes("", "UTF8", 6.5f, "\nbb n 5\r\n\nbbc v 7"));
  const Handle lexicon = Open(id);
  // Only the word is compared. The stored bb n 5 is ab, so adding ab x 9 changes nothing and its
  // attributes stay, and abc is deleted without naming its own.
  EXPECT_TRUE(ZKF_AddLexiconWord(lexicon.get(), "ab x 9") && ZKF_DeleteLexiconWord(lexicon.get(), "abc"));
  EXPECT_TRUE(ZKF_AddLexiconWord(lexicon.get(), "a x 9") && ZKF_FlushLexicon(lexicon.get()));
  // The new word a is written as b, without the attributes it was given. The empty lines and the
  // carriage return are gone.
  EXPECT_EQ(Body(id), "b\nbb n 5\n");
}

TEST_F(LexiconHandle, Searches) {
  const Handle lexicon =
      Open(lexicons.Add(kDBTypeCustom, {"50%", "500", "a\\b", "ab", "abc", "abd", "b", "中文", "中间人"}));
  const std::pair<std::string, Lines> cases[] = {
      {"ab%", {"ab", "abc", "abd"}},
      {" a b ", {"ab"}},
      {"%b", {"a\\b", "ab", "b"}},
      {"中?", {"中文"}},
      {"50\\%", {"50%"}},
      {"a\\\\b", {"a\\b"}},
      {"a\\bc", {"abc"}},
      {"ab\\", {}},
      {"", {}},
      {"齐%", {}},
      {"abc" + std::string(158, '%'), {"abc"}},
      {"abc" + std::string(159, '%'), {}},
  };
  // A backslash makes the next character plain, so a\bc finds abc, and one at the end finds
  // nothing. The question mark stands for a whole character, not a byte. The two long patterns are
  // 161 and 162 bytes, on either side of the limit.
  for (const auto& [pattern, words] : cases) EXPECT_EQ(Matches(lexicon, pattern), words) << pattern;

  // An edit, even of the match itself, ends the search; and added words stay out of sight.
  EXPECT_TRUE(ZKF_DeleteLexiconWord(lexicon.get(), ZKF_FindLexiconFirst(lexicon.get(), "ab%")));
  EXPECT_EQ(ZKF_FindLexiconNext(lexicon.get()), nullptr);
  EXPECT_TRUE(ZKF_AddLexiconWord(lexicon.get(), "abe"));
  // The word ab was deleted above and is no longer found, while abe is not shown before a flush.
  EXPECT_EQ(Matches(lexicon, "ab%"), (Lines{"abc", "abd"}));

  const Lines entities = {"red cross", "red river", "red sea"};
  EXPECT_EQ(Matches(Open(lexicons.Add(kDBTypeEntity, entities)), "red%"), entities);
  // The second byte of this character is a backslash.
  const std::string big5 = InCharset("功", kCharsetBIG5);
  // Read byte by byte, that backslash would make the % a plain character and nothing would match.
  EXPECT_EQ(Matches(Open(lexicons.Add(kDBTypeStop, {"功"}, kCharsetBIG5)), big5 + "%"), Lines{big5});
}

TEST_F(LexiconHandle, WildcardsAloneShowFiftySegmentWords) {
  Lines words;
  for (int i = 0; i < 60; ++i) words.push_back("w" + std::to_string(i));
  const Handle segment = Open(lexicons.Add(kDBTypeSegment, words));
  EXPECT_EQ(Matches(segment, "%").size(), 50u);
  // One plain character in the pattern lifts the limit of 50, and a custom lexicon has none.
  EXPECT_EQ(Matches(segment, "%w%").size(), 60u);
  EXPECT_EQ(Matches(Open(lexicons.Add(kDBTypeCustom, words)), "%").size(), 60u);
}

}  // namespace
}  // namespace qmv::test
