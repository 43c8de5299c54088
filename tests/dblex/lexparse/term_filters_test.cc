/*
 * Checks which terms the number and stop-word filters remove and which positions the others keep.
 * Settings take effect at the next Init, while switches in env are set after it.
 */
#include "fixtures/texts.h"
#include "parsing.h"

namespace qmv::test {
namespace {

class TermFilters : public ParseFixture {
 protected:
  // The list stays in settings, so a later Init in the same test uses it again.
  void InitWithStopWords(const Lexicons::Lines& words, uint32_t positionMode = kPositionWord) {
    settings.stopId = lexicons.Add(kDBTypeStop, words);
    Init(positionMode);
  }
};

TEST_F(TermFilters, NumbersGoWithTheWordsTaggedAsTheirs) {
  settings.skipNumbers = 1;
  Init();
  // The three numbers go but keep positions 1 to 3; b2 holds a letter and stays.
  EXPECT_EQ(Show("a 12 3.5 １２ b2"), "a@0 b2@4");

  settings.charset = kCharsetGB18030;
  settings.segmentId =
      lexicons.Add(kDBTypeSegment, {"#Attribute1", "大约 qz", "十万 sc", "公里 liang"}, kCharsetGB18030);
  Init();
  // The words tagged around the number go with it in this order; reversed, two terms remain.
  EXPECT_EQ(Show(InCharset("大约十万公里", kCharsetGB18030)), "");
  EXPECT_EQ(Parse(env, InCharset("公里十万大约", kCharsetGB18030)).size(), 2u);
}

TEST_F(TermFilters, StopWordsOfBothListsLeaveTheirPositionsFree) {
  settings.stopId2 = lexicons.Add(kDBTypeSecondStop, {"of"});
  InitWithStopWords({"The", "was"});
  // A stop word inside a hyphenated term is kept, as the-end shows.
  EXPECT_EQ(Show("the end OF it was the-end"), "end@1 it@3 the@5 -@6 end@7");
  settings.keepCase = 1;
  Init();
  EXPECT_EQ(Show("the The OF of"), "the@0 OF@2");
  settings.noStopWords = 1;
  Init();
  EXPECT_EQ(Show("The of"), "The@0 of@1");
}

TEST_F(TermFilters, TheCaseBlindSearchKeepsItsBlindSpots) {
  InitWithStopWords({"The", "Was", "and"});
  // The list contains "and", yet it survives here, while sign 1 drops it.
  EXPECT_EQ(Show("the was and"), "and@2");
  settings.sign = 1;
  Init();
  EXPECT_EQ(Show("the was and"), "");
}

TEST_F(TermFilters, ALetterAgainstAWideTermIsNoStopWord) {
  settings.customId = lexicons.Add(kDBTypeCustom, {"股票", "维生素"});
  InitWithStopWords({"a"});
  // The lone a at 4 goes; those touching a wide term stay.
  EXPECT_EQ(Show("a股票 x a y 维生素a"), "a@0 股票@1 x@3 y@5 维生素@6 a@9");
}

TEST_F(TermFilters, AQueryDropsSingleCharactersBesideAStopWord) {
  lexicons.AddSystem(kSystemSingleChars, {"山", "水"});
  InitWithStopWords({"and"});
  env.phraseMode = kParseQuery;
  EXPECT_EQ(Show("山 and 水 x"), "x@3");
  env.lexicalFlag = 1;
  EXPECT_EQ(Show("山 and 水 x"), "山@0 水@2 x@3");
}

TEST_F(TermFilters, BeforeSignSevenTheStopPassSplitsAndShiftsTheRestOfTheSentence) {
  settings.sign = 5;
  InitWithStopWords({"x-y"}, kPositionSentence);
  // Each split adds two positions: f was fourth, at 3, and moves to 7 past ab-cd and the dropped
  // x-y. The next sentence is not shifted.
  EXPECT_EQ(Show("ab-cd e x-y f/g; h"), "ab@0 -@1 cd@2 e@3 f@7 /@8 g@9 ;@10 h@0.1.0");
  env.blankPunct = 1;
  EXPECT_EQ(Show("ab-cd e"), "ab@0 cd@1 e@3");
}

TEST_F(TermFilters, WhatASplitPushesOverThePositionLimitIsDropped) {
  settings.sign = 5;
  Init(kPositionSentence);
  env.positionLimit = 3;
  // The split pushes d to 4, over the limit, but e counts from 0 in its own sentence.
  EXPECT_EQ(Show("a-b c d; e"), "a@0 -@1 b@2 c@3 e@0.1.0");
  EXPECT_EQ(Show("a b c-d e"), "a@0 b@1 c@2 -@3");
}

}  // namespace
}  // namespace qmv::test
