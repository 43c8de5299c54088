#include <cstring>
#include <map>

#include "fixtures/texts.h"
#include "parsing.h"

namespace qmv::test {
namespace {

class Trace : public ParseFixture {
 protected:
  // Traces with the settings of `env`.
  void Start(std::string_view traced) {
    text = traced;
    trace = {};
    trace.sign = env.sign;
    trace.charset = env.charset;
    trace.positionMode = env.positionMode;
    trace.commaKeepsSentence = env.commaKeepsSentence;
    trace.text = text.data();
    trace.remaining = text.size();
  }

  // The stretch of text that the hit covers.
  std::string Find(uint16_t paragraph, uint16_t sentence, uint32_t position, int16_t terms = 1) {
    trace.targetParagraph = paragraph;
    trace.targetSentence = sentence;
    trace.targetPosition = position;
    trace.hitTerms = terms;
    trace.hitReached = 0;
    EXPECT_EQ(ZKF_LexicalPointTrace(&trace), 1);
    if (!trace.hitReached || trace.hitTerms) return "not found";
    return text.substr(trace.hitStartOffset, trace.matchedBytes + trace.hitGap);
  }

  std::string text;
  ZKS_LEXTRACE trace;
};

// Also where the scanner drops bytes inside a word that is split: below the sign of the split in the token loop, the
// parse splits it afterwards, but not a wide word right after a lone letter. Stemming and lower-casing may change the
// length of a part, never where it lies.
TEST_F(Trace, EveryTermIsFoundAtItsParseOffset) {
  const std::string body = "\n\n  Hello, world (1,234.5)! 中文\n文字。ＡＢｃ 《山水》 c++ $ wait; what\r\n\r\n日本，" +
                           std::string(100, 'x') + " end. E-\nmail-x 1,000x-y Ab\rc-d Connections-Running/flies" +
                           " ΑΘΗΝΑ-Ωx Ab\r-d x Ｘ-1 中文x Ｘ-1 y\n\nＸ-1 z. Ｘ-1";
  // Words whose lower case is shorter than they are, in the sets that have both forms.
  const std::map<uint32_t, std::string> shrinking = {{kCharsetGB18030, " Āb-Ūc İx-y"},
                                                     {kCharsetUTF8, " \u212Aa-\u212Bb İx-ẞy"}};
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    for (const uint16_t sign : {3, 5, 7, 14}) {
      // These signs cut a UTF-8 run of ideographs into two-byte pieces, which the trace counts as its characters
      // instead; new indexes refuse them, and the words around such runs are placed as at sign 5.
      if (charset == kCharsetUTF8 && sign < 4) continue;
      for (int round = 0; round < 32; ++round) {
        settings.charset = charset;
        settings.sign = sign;
        settings.commaKeepsSentence = round & 4;
        settings.stemming = round & 16;
        Init(round % 4 + 1);
        env.wantOffsets = 1;
        const auto extra = shrinking.find(charset);
        const std::string words = body + (extra == shrinking.end() ? "" : extra->second);
        const std::string whole = (round & 8 && sign == 14 ? "\x1B!\b" : "") + InCharset(words, charset);
        const Terms terms = Parse(env, whole);
        ASSERT_GT(terms.size(), 20u);
        for (const ZKS_LEXTERM& term : terms) {
          Start(whole);
          ASSERT_NE(Find(term.paragraph, term.sentence, term.position), "not found") << sign << ' ' << term.text;
          ASSERT_EQ(+trace.hitStartOffset, term.offset) << charset << ' ' << sign << ' ' << round << ' ' << term.text;
        }
      }
    }
  }
}

// A host that reuses its record for the next text sets the fields that it knows of; what the trace kept of the text
// before in the rest of its saved token counts for nothing at the start of another.
TEST_F(Trace, ANewTextBeginsWithNothingOfTheTextBefore) {
  settings.charset = kCharsetUTF8;
  settings.sign = 5;
  Init();
  env.wantOffsets = 1;
  const std::string whole = "Ｘ-1 end";
  const Terms terms = Parse(env, whole);
  for (const uint8_t left : {1, 2, 0xFF}) {
    for (const ZKS_LEXTERM& term : terms) {
      Start(whole);
      std::memset(&trace.savedToken, left, sizeof trace.savedToken);
      ASSERT_NE(Find(term.paragraph, term.sentence, term.position), "not found") << +left << ' ' << term.text;
      EXPECT_EQ(+trace.hitStartOffset, term.offset) << +left << ' ' << term.text;
    }
  }
}

TEST_F(Trace, AHitHasLinesColumnsAndAGap) {
  Init();
  Start("\n\none two \r\n three four");
  EXPECT_EQ(Find(0, 0, 1, 2), "two \r\n three");
  EXPECT_EQ(std::tuple(+trace.hitStartLine, +trace.hitStartColumn, +trace.hitEndLine, +trace.hitEndColumn),
            std::tuple(2u, 4u, 3u, 6u));
  EXPECT_EQ(+trace.hitGap, 4u);
  EXPECT_EQ(Find(0, 0, 9), "not found");
  EXPECT_EQ(+trace.remaining, 0);
}

// A stored value may hold NULs, which part its words as blanks do in the index: the words after one are traced too.
TEST_F(Trace, FindsHitsBehindANul) {
  Init();
  Start(std::string("one\0two\0\0three", 14));
  EXPECT_EQ(Find(0, 0, 1), "two");
  EXPECT_EQ(Find(0, 0, 2), "three");
  EXPECT_EQ(+trace.hitStartOffset, 9u);
}

TEST_F(Trace, OnePassFindsHitsInsideRunsAndSplitWords) {
  Init();
  Start("中文检索系统 e-mail 1,234-5 ａ-ｂ end");
  EXPECT_EQ(Find(0, 0, 1, 2), "文检");
  EXPECT_EQ(Find(0, 0, 5, 2), "统 e");
  EXPECT_EQ(Find(0, 0, 8), "mail");
  EXPECT_EQ(Find(0, 0, 9), "1,234");
  EXPECT_EQ(Find(0, 0, 10, 2), "-5");
  EXPECT_EQ(Find(0, 0, 12), "ａ");
  EXPECT_EQ(Find(0, 0, 15), "end");
}

TEST_F(Trace, AMarkInsideAHitTakesItsPosition) {
  for (const uint32_t mode : {kPositionWord, kPositionParagraph}) {
    Init(mode);
    Start("a, b，c d e");
    EXPECT_EQ(Find(0, 0, 0, 5), "a, b，c");
    EXPECT_EQ(Find(0, 0, 6), "e");
  }
  Init(kPositionSentence);
  Start("a; b c; d");
  EXPECT_EQ(Find(0, 0, 0, 3), "a; b c");
  EXPECT_EQ(+trace.breakOffset, 2u);
  EXPECT_EQ(Find(0, 1, 7), "not found");
  EXPECT_STREQ(trace.text, " d");
}

// A host may hand over the text piece by piece, each cut before a blank, and learns the same of every hit.
TEST_F(Trace, GoesOnFromPieceToPiece) {
  Init(kPositionParagraphSentence);
  env.wantOffsets = 1;
  const std::string whole = "\n one, two\n\nthree 中文检索 e-mail,five six.  seven ａ-ｂ 1,234-5 eight";
  std::vector<std::string_view> pieces;
  for (size_t begin = 0, end; begin < whole.size(); begin = end) {
    end = std::min(whole.find(' ', begin + 1), whole.size());
    pieces.push_back(std::string_view(whole).substr(begin, end - begin));
  }
  const auto summary = [&] {
    return std::tuple(+trace.hitReached, +trace.hitTerms, +trace.hitStartLine, +trace.hitStartColumn, +trace.hitEndLine,
                      +trace.hitEndColumn, +trace.hitStartOffset, +trace.matchedBytes, +trace.hitGap,
                      +trace.breakOffset);
  };
  for (const ZKS_LEXTERM& term : Parse(env, whole)) {
    for (const int16_t terms : {1, 2}) {
      Start(whole);
      const std::string found = Find(term.paragraph, term.sentence, term.position, terms);
      const auto inOneCall = summary();
      Start(whole);
      trace.targetParagraph = term.paragraph;
      trace.targetSentence = term.sentence;
      trace.targetPosition = term.position;
      trace.hitTerms = terms;
      for (const std::string_view piece : pieces) {
        trace.text = piece.data();
        trace.remaining = piece.size();
        ZKF_LexicalPointTrace(&trace);
        if (trace.hitReached && !trace.hitTerms) break;
      }
      EXPECT_EQ(summary(), inOneCall) << term.text << ' ' << terms << ' ' << found;
    }
  }
}

// Below sign 4 the parse lowers the bytes that are not printable ASCII to nothing, unless words keep their case, and
// the trace does the same to the symbols that it finds.
TEST_F(Trace, FiltersSymbolsAsTheParseLowersThem) {
  struct Case {
    std::string text;
    size_t lowered, kept;  // terms
    std::vector<uint32_t> charsets;
  };
  const Case cases[] = {
      {"a \x01 b $\x7F c $\x05$ d ~\x7F~ e", 10, 12, {kCharsetNone, kCharsetGB18030, kCharsetBIG5}},
      {"a \x80 b $\x80 c \xFF\xFF d", 5, 9, {kCharsetNone, kCharsetGB18030, kCharsetBIG5}},
      {"caf\xE9 \xE0 la \xB5", 2, 5, {kCharsetNone}},
  };
  for (const Case& c : cases) {
    for (const uint32_t charset : c.charsets) {
      for (const uint32_t keepCase : {0, 1}) {
        settings.sign = 3;
        settings.charset = charset;
        Init();
        env.wantOffsets = 1;
        env.keepCase = keepCase;
        const Terms terms = Parse(env, c.text);
        EXPECT_EQ(terms.size(), keepCase ? c.kept : c.lowered) << Placed(terms);
        for (const ZKS_LEXTERM& term : terms) {
          Start(c.text);
          trace.keepSymbols = keepCase;
          ASSERT_NE(Find(term.paragraph, term.sentence, term.position), "not found") << charset << ' ' << keepCase;
          EXPECT_EQ(+trace.hitStartOffset, term.offset) << charset << ' ' << keepCase << ' ' << Placed(terms);
        }
      }
    }
  }
}

TEST_F(Trace, TheEarlySignsCountWideLettersAndSplitWordsAsTheirIndexesDo) {
  settings.sign = 2;
  settings.charset = kCharsetGB18030;
  Init();
  const std::string whole = InCharset("ａｂ e-mail 中文 end", kCharsetGB18030);
  const uint32_t position = Parse(env, whole).back().position;
  Start(whole);
  EXPECT_EQ(Find(0, 0, position), "end");
}

TEST_F(Trace, TokenSizeCountsPositionsAndTellsWideFromNarrow) {
  Init(kPositionParagraph);
  const std::tuple<const char*, uint32_t, int> cases[] = {
      {"中文字", 3, 1}, {"word,", 2, 0},  {"word 中文", 3, -1}, {"ａｂｃ", 1, 1},
      {"e-mail", 1, 0}, {"a\n\nb", 3, 0}, {"", 0, 0},
  };
  for (const auto& [string, positions, expectedKind] : cases) {
    int kind;
    EXPECT_EQ(ZKF_LexicalTokenSize(&env, nullptr, string, nullptr, &kind), positions) << string;
    EXPECT_EQ(kind, expectedKind) << string;
  }
  uint32_t span;
  const std::string wide = InCharset(" ａｂｃ word", kCharsetGB18030);
  EXPECT_EQ(ZKF_LexicalTokenSize(nullptr, nullptr, wide.c_str(), &span, nullptr), 1u);
  EXPECT_EQ(span, 7u);
  trace = {};
  trace.sign = 3;
  trace.charset = kCharsetGB18030;
  EXPECT_EQ(ZKF_LexicalTokenSize(nullptr, &trace, wide.c_str(), nullptr, nullptr), 4u);
}

}  // namespace
}  // namespace qmv::test
