/*
 * Runs HighlightHtmlHits and HighlightXMLHits over small documents and checks what they report or
 * write into the file. Trace writes the document to disk and passes Search::Locate with the
 * fixture's search as context; the locator sees the filtered text and answers with hits by text
 * offset. The tracer then puts marks into the file or overwrites the same hit array with positions
 * in the document, which the tests read back from search.hits. Marked and Spans replace search
 * before they trace, so hits have to be read before the next run.
 */
#include <zunkit/fault.h>

#include <random>

#include "documents.h"
#include "host/memory_host.h"

namespace qmv::test {
namespace {

// A locator that finds every occurrence of some words.
struct Search {
  std::vector<std::string> words;
  bool countOnly = false;
  std::vector<ZKU_HitPoint> hits;

  // Hits come out in ascending order of offset and may overlap. A word is split into a first
  // length of 1 and the rest, so "abc" gives 1 and 2; an empty word would wrap the second length
  // to 65535. The array handed out belongs to search and is valid until the next call clears it.
  static int32_t Locate(ZKS_TraceEnv* env, const ZKU_HitPoint** hits, int* countOnly) {
    auto& search = *static_cast<Search*>(env->context);
    const std::string_view text(env->text, env->length);
    search.hits.clear();
    for (uint32_t offset = 0; offset < text.size(); ++offset) {
      for (const std::string& word : search.words) {
        if (text.substr(offset).starts_with(word))
          search.hits.push_back({.span = {offset, 1, static_cast<uint16_t>(word.size() - 1)}});
      }
    }
    *hits = search.hits.data();
    *countOnly = search.countOnly;
    return static_cast<int32_t>(search.hits.size());
  }
};

class Highlight : public DocumentTest {
 protected:
  int32_t Trace(ZKF_TraceProc proc, const std::string& document, int flags, uint32_t charset = kCharsetUTF8) {
    return proc(dir.Write("doc", document).c_str(), flags, charset, kNewest, Search::Locate, &search);
  }

  std::string Marked(ZKF_TraceProc proc, const std::string& document, std::vector<std::string> words) {
    search = {words};
    EXPECT_EQ(Trace(proc, document, kHitRewrite | kHitPlaces), 0);
    return dir.Read("doc");
  }

  // The stretches of the document that are reported, each followed by '|'.
  std::string Spans(ZKF_TraceProc proc, const std::string& document, std::vector<std::string> words,
                    uint32_t charset = kCharsetUTF8) {
    // Assigning a fresh Search also resets countOnly and empties the hits of an earlier run.
    search = {words};
    std::string spans;
    for (int32_t index = 0, count = Trace(proc, document, kHitSpans, charset); index < count; ++index) {
      const auto span = search.hits[index].span;
      spans += document.substr(span.offset, static_cast<uint16_t>(span.firstLength + span.secondLength)) + "|";
    }
    EXPECT_EQ(dir.Read("doc"), document);
    return spans;
  }

  Search search;
};

TEST_F(Highlight, IsHandedOutByFormat) {
  host::MemoryHost dictionary;
  // A format without a tracer follows one that has a tracer, so a pointer left over from the call
  // before would show.
  const std::pair<uint16_t, ZKF_TraceProc> cases[] = {
      {host::kHtml, HighlightHtmlHits}, {host::kText, nullptr}, {host::kXml, HighlightXMLHits}, {0, nullptr}};
  ZKF_TraceProc proc = nullptr;
  for (const auto& [format, expected] : cases) {
    EXPECT_EQ(ZKF_CheckTraceProc(format, &proc), expected != nullptr);
    EXPECT_EQ(proc, expected);
  }
}

TEST_F(Highlight, MarksHtml) {
  // The title is no part of the text, so its "ab" stays unmarked. The hit inside <a> gets a FONT
  // but no anchor of its own, and the numbers count anchors, not hits: the third hit is ZUNHL2.
  EXPECT_EQ(Marked(HighlightHtmlHits, "\xEF\xBB\xBF<title>ab</title><p>a<b>b</b> <a>ab</a>&lt; z", {"ab", "<"}),
            "\xEF\xBB\xBF<title>ab</title><p><A NAME=\"ZUNHL1\"></A><FONT COLOR=RED>a<b>b</FONT></b> "
            "<a><FONT COLOR=RED>ab</FONT></a><A NAME=\"ZUNHL2\"></A><FONT COLOR=RED>&lt;</FONT> z");

  search = {{"ab"}};
  EXPECT_EQ(HighlightHtmlHits(dir.Write("doc", "</ ab, c").c_str(), kHitRewrite, 0, 8, Search::Locate, &search), 0);
  EXPECT_EQ(dir.Read("doc"), "</ <!-- --><A NAME=\"ZUNHL1\"></A><FONT COLOR=RED>ab</FONT>, c");
}

TEST_F(Highlight, MarksXml) {
  const auto marked = [&](const std::string& options, const std::string& content) {
    const std::string prolog = WithOptions("HitShowMark='h' " + options, "");
    return Marked(HighlightXMLHits, prolog + content, {"a b"}).substr(prolog.size());
  };
  // A hit that crosses a tag is marked in pieces, and the ID stands on the first piece alone.
  EXPECT_EQ(marked("", "<d>a<i> b</i>c</d>"), "<d><h ID=\"1\">a</h><i> <h>b</h></i>c</d>");
  EXPECT_EQ(marked("SegmentMark='p' SentenceMark='s'", "<p><s>a b</s></p><p>a\nb</p>"),
            "<p><s><h ID=\"1\" SEG=\"0\" SEN=\"0\">a b</h></s></p><p><h ID=\"2\" SEG=\"1\" SEN=\"1\">a\nb</h></p>");
  // With 'yes' nothing is put inside the CDATA section; an empty mark with ID -1 follows it. With
  // 'hit' the marks go inside.
  EXPECT_EQ(marked("FilterCData='yes'", "<d><![CDATA[a b c]]>d</d>"), "<d><![CDATA[a b c]]><h ID=\"-1\"></h>d</d>");
  EXPECT_EQ(marked("FilterCData='hit'", "<d><![CDATA[a]]> b</d>"), "<d><![CDATA[<h ID=\"1\">a</h>]]> <h>b</h></d>");
}

TEST_F(Highlight, ReportsWhereHitsLie) {
  for (const ZKF_TraceProc proc : {HighlightHtmlHits, HighlightXMLHits}) {
    // The text is "x abc abc < y", in which the locator finds five hits. Each "bc" lies within an
    // "abc" and is dropped, so three are left at the front of the array.
    EXPECT_EQ(Spans(proc, "<d>x a<b>b</b>c &#97;bc &lt y</d>", {"abc", "bc", "<"}), "a<b>b</b>c|&#97;bc|&lt|");
    EXPECT_EQ(Spans(proc, "\xEF\xBB\xBF<d>中文<b>字</b></d>", {InCharset("字", kCharsetBIG5)}, kCharsetBIG5), "字|");
    search = {{"abc"}};
    ASSERT_EQ(Trace(proc, "<d>\r\n<b>a</b><b\n>bc</d>", kHitPlaces), 1);
    const auto place = search.hits[0].place;
    EXPECT_EQ(std::tuple(place.startLine, place.startColumn, place.endLine, place.endColumn), std::tuple(1, 3, 2, 2));
  }
  EXPECT_EQ(Spans(HighlightHtmlHits, "\xD6\xD0" + MetaCharset("gbk") + "\xCE\xC4 word", {"word"}), "word|");
  // The blank that a line end gives in the text lies on the line end in the document.
  EXPECT_EQ(Spans(HighlightHtmlHits, "a\r\nb c<i>\nd</i>", {"a b", "c d"}), "a\r\nb|c<i>\nd|");
  EXPECT_EQ(Marked(HighlightHtmlHits, "<a>a\nb</a>", {"a b"}), "<a><FONT COLOR=RED>a\nb</FONT></a>");
}

TEST_F(Highlight, DoesNoMoreThanItIsAsked) {
  const std::string document = "<d>a a</d>";
  search = {{"a"}};
  EXPECT_EQ(Trace(HighlightHtmlHits, document, kHitPlaces | kHitSpans), 0);
  EXPECT_EQ(Trace(HighlightXMLHits, document, kHitRewrite), 0);
  EXPECT_EQ(dir.Read("doc"), document);
  // A locator that asks for a count gets its own number back. The file stays as it is and the hits
  // keep their text offsets: the second a is at 2, not at 5 as in the document.
  search.countOnly = true;
  EXPECT_EQ(Trace(HighlightXMLHits, document, kHitRewrite), 2);
  EXPECT_EQ(Trace(HighlightHtmlHits, document, kHitSpans), 2);
  EXPECT_EQ(search.hits[1].span.offset, 2u);
  EXPECT_EQ(HighlightHtmlHits(textPath.c_str(), kHitSpans, 0, kNewest, Search::Locate, &search), -1);
}

// Removes each stretch from `opening` through the next `closing`.
void RemoveMarks(std::string& text, std::string_view opening, std::string_view closing = ">") {
  // The search goes on from where the mark was cut out, so that a mark directly behind it is found
  // as well.
  for (size_t start = 0; (start = text.find(opening, start)) != text.npos;)
    text.erase(start, text.find(closing, start) + closing.size() - start);
}

// The documents outgrow a stream's buffer now and then, and end anywhere.
TEST_F(Highlight, OnlyInsertsIntoDamagedDocuments) {
  // clang-format off
  const std::string pieces[] = {
      "word", "word", " ", "\r\n", "<", ">", "</", "</ ", "/>", "&", "&amp", ";", "\"", "'", "=", "<p>", "</p>", "<li>",
      "<script>", "</script>", "<!--", "--->", "<![CDATA[", "]]>", "]", "<b k=", "</b>", "中", std::string(1, '\0'),
      std::string(700, ' '), "\xE4", "\x81\x30", MetaCharset("gbk")};
  // clang-format on
  // The last pieces break characters, and a stray lead byte may claim the start of a hit.
  constexpr size_t kCharacterBreakers = 3;
  // A fixed seed gives the same documents in each run, so a failing round can be repeated.
  std::mt19937 random(9);
  int changed = 0;
  for (int round = 0; round < 400; ++round) {
    const bool isXml = round % 2;
    std::string document = round % 3 ? "" : "\xEF\xBB\xBF";
    if (isXml) {
      document += WithOptions(
          "HitShowMark='HIT' SegmentMark='p' KeepCData='b' FilterCData=" + std::string(kCDataModeNames[round % 5]),
          "<d>");
    }
    const bool breaksCharacters = round >= 200;
    const size_t choices = std::size(pieces) - (breaksCharacters ? 0 : kCharacterBreakers);
    for (int count = random() % 150; count > 0; --count) document += pieces[random() % choices];

    const ZKF_TraceProc proc = isXml ? HighlightXMLHits : HighlightHtmlHits;
    const std::string spans = Spans(proc, document, {"word"});
    // The hits still number as many as the locator found, so the comparison also fails when the
    // tracer drops one.
    std::string everyHit;
    for (size_t left = search.hits.size(); left > 0; --left) everyHit += "word|";
    ASSERT_TRUE(breaksCharacters || spans == everyHit) << round << ": " << spans;
    std::string marked = Marked(proc, document, {"word"});
    changed += marked != document;
    RemoveMarks(marked, "<A NAME", "</A>");
    for (const char* mark : {"<FONT", "</FONT", "<HIT", "</HIT"}) RemoveMarks(marked, mark);
    ASSERT_EQ(marked, document) << round;
  }
  // Guards against a comparison that passes because hardly any document was marked.
  EXPECT_GT(changed, 200);
}

TEST_F(Highlight, EndsEveryCutPrologInTextOrAnError) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml encoding=\"GBK\"?><?zun-parser SegmentMark='\xD6\xD0'?><!-- c --><!DOCTYPE ZUN SYSTEM 'x' ["
      "<![IGNORE[a]]><!ELEMENT ZUN (REC)*><!ELEMENT br EMPTY>]><ZUN>a&amp;</ZUN>";
  // A cut inside "&amp;" leaves the reference as plain text, so "a&am" is the longest that can
  // come out.
  for (size_t length = 0; length <= xml.size(); ++length) {
    Z_ClearError();
    const std::string text = Xml(xml.substr(0, length));
    EXPECT_TRUE(text == "error 18082" || text.size() <= std::strlen("a&am")) << length << ": " << text;
  }
}

TEST_F(Highlight, LeavesTheDocumentWhenAFileCallFails) {
  const std::string document = WithOptions("HitShowMark='h'", "<d>a" + std::string(9000, '.') + "</d>");
  for (const ZKF_TraceProc proc : {HighlightHtmlHits, HighlightXMLHits}) {
    const std::string marked = Marked(proc, document, {"a"});
    uint64_t nth = 0;
    // Fails the first file call or allocation, then the second, and so on, until a run ends
    // without the fault having struck. Whichever call fails, the document is either fully marked
    // or unchanged, and no other file stays beside it.
    for (bool struck = true; struck;) {
      Z_ArmFault(kFaultRead | kFaultWrite | kFaultRename | kFaultAllocation, ++nth, kFaultOnce);
      const int32_t result = Trace(proc, document, kHitRewrite);
      struck = Z_DisarmFault();
      EXPECT_EQ(dir.Read("doc"), result == 0 ? marked : document) << nth;
      EXPECT_EQ(dir.List().size(), 1u);
    }
    EXPECT_GT(nth, 5u);
  }
}

}  // namespace
}  // namespace qmv::test
