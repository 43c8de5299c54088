/*
 * Drives the whole parse, from text to numbered terms, through the fixture's Init and Show. The
 * first tests fix positions, limits, offsets and term kinds for chosen texts. The later ones fail
 * each allocation in turn and parse random texts that end right before an inaccessible page, so
 * that a read past the end crashes the test. An environment keeps its switches from one parse to
 * the next, so a test calls Init again where it needs them cleared.
 */
#include <sys/mman.h>
#include <zunkit/fault.h>

#include <algorithm>
#include <random>

#include "fixtures/texts.h"
#include "kit/ascii.h"
#include "kit/owned.h"
#include "lexparse/lexical_sign.h"
#include "parsing.h"

namespace qmv::test {
namespace {

using LexicalParse = ParseFixture;

TEST_F(LexicalParse, CountsByThePositionMode) {
  // One row for each mode, in the order of their values, which start at 1. Where sentences count,
  // the comma after "Hello" ends one, so "e" is 0.1.0; the "!" and the empty line then lead from
  // sentence 1 to 3. Where paragraphs count, the empty line starts paragraph 1 and the other
  // counters return to 0.
  const char* const expected[] = {
      "hello@0 ,@1 e@2 -@3 mail@4 1234.5@5 !@6 c++@7",
      "hello@0 ,@1 e@0.1.0 -@0.1.1 mail@0.1.2 1234.5@0.1.3 !@0.1.4 c++@0.3.0",
      "hello@0 ,@1 e@2 -@3 mail@4 1234.5@5 !@6 c++@1.0.0",
      "hello@0 ,@1 e@0.1.0 -@0.1.1 mail@0.1.2 1234.5@0.1.3 !@0.1.4 c++@1.0.0",
  };
  for (uint32_t mode = kPositionWord; mode <= kPositionParagraphSentence; ++mode) {
    Init(mode);
    EXPECT_EQ(Show("Hello, e-mail 1,234.5!\n\nc++"), expected[mode - 1]);
  }
  Init();
  EXPECT_EQ(Show("Hello 中文检索"), "hello@0 中@1 中文@1 文检@2 检索@3");
}

TEST_F(LexicalParse, SwitchesChangeWhatMarksGive) {
  settings.commaKeepsSentence = 1;
  Init(kPositionSentence);
  // The comma now leaves the sentence going, while the semicolon still ends it.
  EXPECT_EQ(Show("a, b; (c)"), "a@0 ,@1 b@2 ;@3 (@0.1.0 c@0.1.1 )@0.1.2");
  env.blankPunct = 1;
  // Blanked marks give no terms but keep their positions: "(" is 0, c is 1, ")" and "《" are 2 and
  // 3, so d is 4.
  EXPECT_EQ(Show("a, b; (c) 《d-e"), "a@0 b@2 c@0.1.1 d@0.1.4 e@0.1.6");
}

TEST_F(LexicalParse, InAMarkedTextOnlyMarkedBreaksEndSentences) {
  Init(kPositionSentence);
  env.wantOffsets = 1;
  // The three bytes at the front mark the text. From then on the semicolon ends no sentence, while
  // "!\b" does and gives no term itself.
  const Terms terms = Parse(env, "\x1B!\b a; b!\bc");
  EXPECT_EQ(Placed(terms), "a@0 ;@1 b@2 c@0.1.0");
  // The offset counts the mark's three bytes and the space after it.
  EXPECT_EQ(terms[0].offset, 4u);
  // The mark belongs to one text: the next one, parsed with the same environment, breaks at its
  // semicolon again.
  EXPECT_EQ(Show("a; b"), "a@0 ;@1 b@0.1.0");

  settings.sign = 9;
  Init(kPositionSentence);
  Show("\x1B!\b a");
  EXPECT_FALSE(env.marked);
}

TEST_F(LexicalParse, LargeCountersSpillIntoTheParagraph) {
  for (const int sign : {7, 8}) {
    settings.sign = sign;
    Init(kPositionParagraph);
    env.startPosition = 40958;
    // Both signs number up to 40960. The next term is 40961 at sign 7, but at sign 8 it starts a
    // new paragraph at position 0.
    EXPECT_EQ(Show("a; ; b"), sign == 7 ? "a@40958 ;@40959 ;@40960 b@40961" : "a@40958 ;@40959 ;@40960 b@1.0.0");
  }
  Init(kPositionParagraphSentence);
  env.sentenceLimit = 1;
  env.blankPunct = 1;
  // The sentence counter spills in the same way: c would be in sentence 2, past the limit of 1, so
  // it moves to paragraph 1, sentence 0.
  EXPECT_EQ(Show("a; b; c"), "a@0 b@0.1.0 c@1.0.0");
}

TEST_F(LexicalParse, LimitsDropTermsButTheTextIsReadToItsEnd) {
  Init(kPositionParagraphSentence);
  env.positionLimit = 1;
  env.paragraphLimit = 0;
  // c, at position 2, is over the limit, but d starts a new sentence at 0 and is kept. e is
  // dropped for its paragraph.
  EXPECT_EQ(Show("a b c; d\n\ne"), "a@0 b@1 d@0.1.0");

  Init();
  env.maxTerms = 2;
  EXPECT_EQ(Show("  a b c d "), "a@0 b@1");
  // The third and fourth words are dropped, yet all 10 bytes count as consumed.
  EXPECT_EQ(+env.consumed, 10u);
  EXPECT_EQ(+env.remaining, 0u);
  EXPECT_EQ(Show(" \n\n "), "");
  EXPECT_EQ(+env.consumed, 4u);

  // A word of 100 letters is cut to 80, and its rest is skipped rather than made a second term, so
  // x is at 1.
  EXPECT_EQ(Show(std::string(100, 'w') + " x"), std::string(80, 'w') + "@0 x@1");
  // The explicit length carries the zero byte into the text, where it ends the terms.
  EXPECT_EQ(Show(std::string_view("a\0b", 3)), "a@0");
}

TEST_F(LexicalParse, AWideWordTakesOnePositionOnlyFromSignFour) {
  settings.charset = kCharsetGB18030;
  for (const int sign : {3, 4}) {
    settings.sign = sign;
    Init();
    // The position of x shows what the three wide letters before it took: 3 positions at sign 3,
    // one at sign 4.
    EXPECT_EQ(Parse(env, InCharset("ａｂｃ x", kCharsetGB18030)).back().position, sign == 3 ? 3u : 1u);
  }
}

TEST_F(LexicalParse, AHostNameIsAlsoIndexedWithoutItsFirstLabel) {
  // Keeps the names whole; with mode 0 this sign splits them at their dots, as the offsets test
  // below shows.
  settings.connectorMode = -1;
  Init();
  env.wantOffsets = env.blankPunct = 1;
  const Terms terms = Parse(env, "http://www.example.org a.b.c");
  // The three blanked marks of "://" take 1 to 3, so the name is at 4, and its shorter form shares
  // that position. Neither a.b.c, which follows no "://", nor a name of two labels gets a second
  // term.
  EXPECT_EQ(Placed(terms), "http@0 www.example.org@4 example.org@4 a.b.c@5");
  EXPECT_EQ(terms[2].offset, 11u);
  EXPECT_EQ(Show("http://example.org"), "http@0 example.org@4");
  env.phraseMode = kParseQuery;
  EXPECT_EQ(Show("http://www.example.org"), "http@0 www.example.org@4");
}

TEST_F(LexicalParse, StemsWordsAndTheirPieces) {
  settings.stemming = 1;
  Init();
  // The word is split first and each piece is stemmed by itself.
  EXPECT_EQ(Show("Running dogs-cats"), "run@0 dog@1 -@2 cat@3");
}

TEST_F(LexicalParse, AQueryNumbersItsTermsButOnlyUnderWordPositions) {
  Init();
  env.wantOffsets = 1;
  env.phraseMode = kParseQueryNgrams;
  Terms terms = Parse(env, "one tw%");
  ASSERT_EQ(Placed(terms), "one@0 tw%@1");
  // The offset field holds the term's number in the query, counted from 1, not its place: "tw%"
  // starts at byte 4 but has 2.
  EXPECT_EQ(terms[1].offset, 2u);
  EXPECT_EQ(terms[1].termClass, '%');
  EXPECT_EQ(terms[1].kind, 0);
  EXPECT_EQ(+env.phraseMode, kParseQueryNgrams);

  env.positionMode = kPositionParagraph;
  // Under paragraph positions the same field is a byte offset again.
  EXPECT_EQ(Parse(env, "one two")[1].offset, 4u);
}

// "text/offset" for each term.
std::string WithOffsets(const Terms& terms) {
  std::string line;
  for (const ZKS_LEXTERM& term : terms)
    line += (line.empty() ? "" : " ") + (term.text + ('/' + std::to_string(term.offset)));
  return line;
}

// Each part of a split word is placed where it begins, so that a host that marks the hits of a document by their
// offsets marks that part and no other. A query numbers the parts instead, one by one.
TEST_F(LexicalParse, EveryPartOfASplitWordHasItsOwnOffset) {
  const struct {
    uint16_t sign;
    const char* text;
    const char* parts;
    const char* queryNumbers;
    uint32_t charset = kCharsetUTF8;
  } cases[] = {
      {14, "deb.debian.org", "deb/0 ./3 debian/4 ./10 org/11", "deb/1 ./2 debian/3 ./4 org/5"},
      {14, "中文 e-mail", "中文/0 e/7 -/8 mail/9", "中文/1 e/2 -/3 mail/4"},
      {14, "ｘ a,b:c?d", "ｘ/0 a/4 ,/5 b/6 :/7 c/8 ?/9 d/10", "ｘ/1 a/2 ,/3 b/4 :/5 c?d/6"},
      {14, "x_y/z#w&v", "x/0 _/1 y/2 //3 z/4 #/5 w/6 &/7 v/8", "x/1 _/2 y/3 //4 z/5 #/6 w/7 &/8 v/9"},
      // A word joined across lines has lost its hyphen and line break, but its parts are placed in the text.
      {14, "E-\r\nmail-x", "email/0 -/8 x/9", "email/1 -/2 x/3"},
      // Below the split's sign the stop pass splits, and a query's parts keep the number of their word.
      {5, "中文 e-mail", "中文/0 e/7 -/8 mail/9", "中文/1 e/2 -/2 mail/2"},
      // There the parts are still placed past the bytes that the scanner dropped inside the word: a hyphen and line
      // break, a comma between digit groups, a carriage return.
      {5, "e-\nmail-x", "email/0 -/7 x/8", "email/1 -/1 x/1"},
      {2, "中文 e-\nmail-x", "中文/0 email/5 -/12 x/13", "中文/1 email/2 -/2 x/2", kCharsetGB18030},
      {3, "1,000x-y", "1000x/0 -/6 y/7", "1000x/1 -/1 y/1", kCharsetGB18030},
      {3, "中文 ab\rc-d", "中文/0 abc/5 -/9 d/10", "中文/1 abc/2 -/2 d/2", kCharsetBIG5},
  };
  for (const auto& each : cases) {
    settings.sign = each.sign;
    settings.charset = each.charset;
    Init(kPositionParagraph);
    env.wantOffsets = 1;
    const std::string text = InCharset(each.text, each.charset);
    // Offsets count bytes in the row's own charset: in GB18030 "中文 " takes 5 bytes, so "email" is
    // at 5. The hyphen and line break dropped inside it still count, which puts the next hyphen at
    // 12 rather than 10.
    const auto termsOf = [&] { return FromCharset(WithOffsets(Parse(env, text)), each.charset); };
    EXPECT_EQ(termsOf(), each.parts) << each.sign << ' ' << each.text;

    // A query numbers its terms only under word positions, so the mode changes together with the
    // phrase mode.
    env.positionMode = kPositionWord;
    env.phraseMode = kParseQuery;
    EXPECT_EQ(termsOf(), each.queryNumbers) << each.sign << ' ' << each.text;
  }
}

TEST_F(LexicalParse, ThePointerFormShowsTheKindOfEachTerm) {
  Init();
  const std::string text = "a 1 ( ; ａ １ $ 中文";
  const PoolPtr pool(Z_MemPoolBuild(0));
  // Terms taken without a pool are freed by the caller below; those from a pool go with it.
  for (HZMPOOL from : {HZMPOOL{}, pool.get()}) {
    env.cursor = text.data();
    env.remaining = text.size();
    ZKS_LEXTERM** terms;
    std::string kinds(ZKF_LexicalParse(&env, nullptr, &terms, from), ' ');
    for (size_t i = 0; i < kinds.size(); ++i) kinds[i] = terms[i]->kind;
    // One kind for each of the eight items of the text, in order.
    EXPECT_EQ(kinds.substr(0, 8), "FGHIJKLM");
    if (!from) ZKF_LexicalResultFree(nullptr, &terms);
  }
}

TEST_F(LexicalParse, EveryFailedAllocationIsReported) {
  settings.sign = 5;  // The stop pass splits, and so allocates.
  std::string text;
  for (int i = 0; i < 600; ++i) text += "a-b-c 中文检索 ";
  // Each round fails one later allocation, until a parse needs fewer than `nth`. Init runs before
  // the fault is armed, so only the parse is struck.
  for (uint64_t nth = 1;; ++nth) {
    Init();
    env.cursor = text.data();
    env.remaining = text.size();
    ZKS_LEXRESULT result;
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    const int count = ZKF_LexicalParse(&env, &result, nullptr, nullptr);
    const bool struck = Z_DisarmFault();
    EXPECT_EQ(count < 0, struck);
    // A failed parse must still leave a result that can be read and released, with no terms in it.
    EXPECT_EQ(TakeTerms(result).empty(), struck);
    if (!struck) break;
  }
}

// A text that ends where its read-only page does, with nothing mapped behind it.
class GuardedText {
 public:
  // Both pages start without access and the second stays so, which makes a read of even one byte
  // past the text fault.
  GuardedText() : pages_(static_cast<char*>(mmap(nullptr, 2 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~GuardedText() { munmap(pages_, 2 * size_); }

  // The text must fit in one page. Each call overwrites the last text, so only the newest pointer
  // is of use.
  const char* Put(std::string_view text) {
    char* const start = pages_ + size_ - text.size();
    mprotect(pages_, size_, PROT_READ | PROT_WRITE);
    text.copy(start, text.size());
    // Read-only again, so that a parse that writes to its text faults as well.
    mprotect(pages_, size_, PROT_READ);
    return start;
  }

 private:
  // Declared before `pages_`, whose initializer uses it: members are initialized in the order of
  // their declaration.
  const size_t size_ = Z_MemPagesize();
  char* const pages_;
};

// Joins up to 15 pieces that mean something to the scanner, about one in six replaced by a random
// byte.
std::string RandomText(std::mt19937& random, uint32_t charset) {
  const char* const pieces[] = {"中文", "山水", "中", "不",  "一二", "ａＢ", "１２", "，", "。",
                                "　",   "ab",   "12", "://", "&#x4", " ",    "\n",   "\r", "-",
                                ".",    ",",    "%",  "?",   "+",    "#",    ":",    "\\", "!\b"};
  std::string text;
  for (int count = random() % 16; count > 0; --count) {
    const char* piece = pieces[random() % std::size(pieces)];
    if (random() % 6 == 0) {
      text += static_cast<char>(random());
    } else {
      text += InCharset(piece, charset);
    }
  }
  // Drops up to two bytes, so that a text may end inside a character; the minimum keeps an empty
  // text from going below zero.
  return text.substr(0, text.size() - std::min<size_t>(random() % 3, text.size()));
}

TEST_F(LexicalParse, ArbitraryBytesAreReadToTheirEndAndNoFurther) {
  std::mt19937 random(8);
  GuardedText guarded;
  const auto trace = std::make_unique<ZKS_LEXTRACE>();
  for (const uint32_t charset : {kCharsetNone, kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    uint32_t dictionaries[2] = {};
    if (charset != kCharsetNone) {
      dictionaries[0] = lexicons.Add(kDBTypeSegment, {"#Attribute1", "中文 n", "文中 n"}, charset);
      dictionaries[1] = lexicons.Add(kDBTypeSegment, {"#Attribute2", "中文 n 中,文", "文中 n"}, charset);
    }
    for (int round = 0; round < 4000; ++round) {
      settings.charset = charset;
      settings.sign = std::array{0, 1, 4, 5, 14}[round % 5];
      // The first dictionary goes with sign 0, the only one it allows, and the second with the
      // rest. Without a charset both ids are 0, so no dictionary is used.
      settings.segmentId = random() % 2 ? dictionaries[settings.sign > 0] : 0;
      settings.stemming = random() % 2;
      settings.connectorMode = int(random() % 3) - 1;
      Init(random() % 2 ? kPositionWord : kPositionParagraphSentence);
      env.phraseMode = int(random() % 3) - 1;
      env.ngramMode = random() % 5;
      env.wantOffsets = 1;
      const std::string text = RandomText(random, charset);
      // The start is kept, since parsing moves the cursor and the two later passes begin at the
      // same place.
      const char* const start = env.cursor = guarded.Put(text);
      env.remaining = text.size();
      ASSERT_GE(ZKF_LexicalParse(&env, nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(+env.consumed, text.size());

      env.cursor = start;
      env.remaining = text.size();
      // Read from the environment, not the settings, as a dictionary may have tuned it.
      const uint16_t sign = env.sign;
      while (ZKF_LexicalWordBreak(&env, nullptr)) continue;

      *trace = {};
      trace->sign = sign;
      trace->charset = charset;
      trace->positionMode = env.positionMode;
      trace->text = start;
      trace->remaining = text.size();
      trace->targetParagraph = trace->hitTerms = 100;
      ZKF_LexicalPointTrace(trace.get());
      // Wherever the trace stops, what it has passed and what is left must make up the whole text.
      ASSERT_EQ(trace->offset + trace->remaining, text.size());
    }
  }
}

// The scanner copies short words in whole words and a node reads them back so; a word of any length, as the last
// bytes before a text's end or before a lone mark, must still come out whole and cut only to the term's length.
TEST_F(LexicalParse, AWordAtTheEndOfATextOfAnyLengthIsWhole) {
  constexpr std::string_view kFillers[] = {"a ", "7 ", ", ", ". ", "Xyz ", "\n"};
  constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t kLongestWord = 40, kLongestLead = 24;
  std::mt19937 random(9);
  GuardedText guarded;
  for (const uint16_t sign : {1, 14}) {
    settings.sign = sign;
    Init();
    // One byte of the term goes to its closing zero. That leaves 20 at sign 1, so longer words are
    // cut there, and 80 at sign 14, where none of these is.
    const size_t kept = MaxTermLength(sign) - 1;
    for (size_t length = 0; length <= kLongestWord; ++length) {
      for (size_t leadLength = 0; leadLength <= kLongestLead; ++leadLength) {
        std::string lead;
        while (lead.size() < leadLength) lead += kFillers[random() % std::size(kFillers)];
        lead.resize(leadLength);
        // The cut may end the lead inside "Xyz", which would join the word; a space keeps them
        // apart.
        if (!lead.empty()) lead.back() = ' ';
        std::string word(1, kAlnum[random() % kAlnum.find('0')]);  // a letter, so that no number is dropped
        while (word.size() < length) word += kAlnum[random() % kAlnum.size()];
        // Shortens only for length 0, where the first letter has to go again.
        word.resize(length);
        const std::string_view end = std::array<std::string_view, 3>{"", ",", "."}[random() % 3];
        const std::string text = lead + word + std::string(end);
        SCOPED_TRACE(testing::Message() << "sign " << sign << ", \"" << text << '"');

        // The lead's own terms come first, so their number is the index of the word's term. This
        // has to run before the cursor is set below, because Parse points it at a copy of its own.
        const size_t before = Parse(env, lead).size();
        env.cursor = guarded.Put(text);
        env.remaining = text.size();
        // The environment is reused and the count would otherwise go on from the parse of the
        // lead.
        env.consumed = 0;
        ZKS_LEXRESULT result;
        ASSERT_GE(ZKF_LexicalParse(&env, &result, nullptr, nullptr), 0);
        ASSERT_EQ(+env.consumed, text.size());
        const Terms terms = TakeTerms(result);
        // There is no word to look for, but the text has still been read up to the guarded page.
        if (length == 0) continue;
        ASSERT_GT(terms.size(), before);
        std::string lowered = word.substr(0, kept);
        std::ranges::transform(lowered, lowered.begin(), AsciiLower);
        EXPECT_EQ(terms[before].text, lowered);
      }
    }
  }
}

}  // namespace
}  // namespace qmv::test
