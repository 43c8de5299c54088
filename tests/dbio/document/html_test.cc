#include "documents.h"

namespace qmv::test {
namespace {

using HtmlFilter = DocumentTest;

TEST_F(HtmlFilter, LaysOutText) {
  const struct {
    const char *html, *text;
    uint16_t version = 9;
  } cases[] = {
      {"<P>a<P>b", "a\nb"},
      {"<P>a<P>b", "a\n\nb", 8},
      {"a<p>\r\n<p>b<hr>c", "a\nb\n\nc"},
      {"<UL><LI>x<BR><LI>y</UL>", "\n!x\n!y\n\n"},
      {"<TR><TD>a<TD>b<TR><TD>c", "a;b;\nc"},
      {"<td>a<td> <td>b<input><option>c", "a; b;c"},
      {"<dl><dt>a<dd>b</dl>", "\n!a;b\n\n"},
      {"a<div>b</div><h1>c</h1>d\ne \t f", "abcd e \t f"},
      {"a<br/>b<br =x>c<code>d</code>e<br=x>f", "a\nb\nc\nd\nef"},
      {"<pre>a\r\nb</pre>\nc", "a\nb c"},
      {"<title>t</title><script>if (a<b) w('</p><p>')</ script >x<noframes>n</noframes>", "x"},
      {"<style>s</style><iframe>i</iframe>x", "x"},
      {"<style>s</style><iframe>i</iframe>x", "six", 8},
      {"a<!-- b > c -->d<!--x > y-->e", "ad y-->e"},
      {"<?xml v?>a</>b<o:p>c", "abc"},
      {"<?xml v?>a</>b<o:p>c", "<?xml v?>a</>b<o:p>c", 8},
      {"a < b<>c <5", "a < b<>c <5"},
      {"<a title=\"x>y\">z", "y\">z"},
      {"&amp;&ampx &#x41;&nbsp;&#0;&bogus;&copy<b>&", "&&x A &#0;&bogus;©&"},
      {"&phiv;", "φ", 8},
      {"&phiv;", "&phiv;", 7},
      {"\xEF\xBB\xBFx", "x"},
      {"\xEF\xBF\xBEx", "x"},
      {"\xEF\xBC\x81<b>x", "x"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
  };
  for (const auto& [html, text, version] : cases) EXPECT_EQ(Html(html, version), text) << html;
}

// A line end is a blank, as a browser shows it, but between two characters of scripts that set no blanks.
TEST_F(HtmlFilter, TurnsALineEndBetweenWordsIntoABlank) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\nspace", "a space"},
      {"a\r\n\r\n\nb\n", "a b"},
      {"a\rb\r\rc", "a b c"},
      {"\na \nb\n\tc", "a b\tc"},
      {"a\n<b>b</b>\n<!-- x -->\n<script>x\n</script>c", "a b c"},
      {"a\n<p>b\n<br>c<td>\nd\n<li>e", "a\nb\nc;d\n!e"},
      {"a\n&amp;\n&nbsp;\nb", "a & b"},
      {"中\n文\n。\na\n中", "中文。 a 中"},
      {"&#x4E2D;\n&#x6587;\n&#x41;", "中文 A"},
      {"ไทย\nภาษา", "ไทยภาษา"},
      {"한\n국", "한 국"},
      {"<title>a\nb</title>x", "x"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(Html(html), text) << html;
  const std::string chinese = InCharset("中\n文\na", kCharsetGB18030);
  // Text that goes out as it stands is judged by its encoding even where that is named after it.
  for (const std::string& html : {MetaCharset("gbk") + chinese, chinese + MetaCharset("gbk")})
    EXPECT_EQ(Html(html, kNewest, kCharsetNone), InCharset("中文 a", kCharsetGB18030));
}

// A title wrapped over lines reads as it would in one line, by the rule of the text.
TEST_F(HtmlFilter, TurnsALineEndInATitleIntoABlank) {
  const std::pair<std::string, const char*> cases[] = {
      {"<title>Annual\nreport</title>", "Annual report"},
      {"<title>\na \nb\r\n\r\nc\rd\n</title>", "a b c d"},
      {"<title>a\r\n&amp;\n<b>b</b></title>", "a & b"},
      {"<title>中\n文\n。\na</title>", "中文。 a"},
      {"<title>ไทย\nภาษา</title>", "ไทยภาษา"},
      {MetaCharset("gbk") + "<title>" + InCharset("中\n文\na", kCharsetGB18030) + "</title>", "中文 a"},
      // The script of a title's characters is known only once the encoding is, and so is the set of a reference's.
      {"<title>" + InCharset("中\n文\na", kCharsetGB18030) + "</title>" + MetaCharset("gbk"), "中文 a"},
      {"<title>" + InCharset("中\n", kCharsetGB18030) + "&#x6587;</title>" + MetaCharset("gbk"), "中文"},
      {"<title>&eacute;x</title>" + MetaCharset("gbk"), "éx"},
  };
  for (const auto& [html, title] : cases) EXPECT_EQ(Title(html, 40), title) << html;
}

// A page of a single-byte set is read by that set's characters: its Thai sets no blanks, its Latin does.
TEST_F(HtmlFilter, TurnsALineEndInACodePageByItsScript) {
  const std::string thai = "\xE4\xB7\xC2\n\xC0\xD2\xC9\xD2\na";  // "ไทย", "ภาษา" and "a" in TIS-620
  EXPECT_EQ(Html(MetaCharset("windows-874") + thai), "ไทยภาษา a");
  EXPECT_EQ(Title(MetaCharset("tis-620") + "<title>" + thai + "</title>", 40), "ไทยภาษา a");
  EXPECT_EQ(Title("<title>" + thai + "</title>" + MetaCharset("tis-620"), 40), "ไทยภาษา a");
  EXPECT_EQ(Html(MetaCharset("windows-874") + thai, kNewest, kCharsetNone), "\xE4\xB7\xC2\xC0\xD2\xC9\xD2 a");
  EXPECT_EQ(Html(MetaCharset("iso-8859-1") + "caf\xE9\nbar\n\xA0x"), "café bar\u00A0x");
}

TEST_F(HtmlFilter, TranslatesFromTheDeclaredEncoding) {
  const std::string chinese = InCharset("中文", kCharsetGB18030);
  EXPECT_EQ(Html(MetaCharset("gb2312") + chinese + "&ne;&alpha;"), "中文!=α");
  EXPECT_EQ(Html(MetaCharset("gbk") + chinese, kNewest, kCharsetBIG5), InCharset("中文", kCharsetBIG5));
  EXPECT_EQ(Html(MetaCharset("gbk") + chinese, kNewest, kCharsetNone), chinese);
  EXPECT_EQ(Html(chinese + MetaCharset("gbk") + chinese), "中文中文");
  EXPECT_EQ(Html(MetaCharset("iso-8859-1") + "caf\xE9 &eacute;"), "café é");
  EXPECT_EQ(Html(MetaCharset("iso-8859-2") + "&#x0141;\xA3 &ne;"), "ŁŁ !=");
  EXPECT_EQ(Html(MetaCharset("windows-874") + "&#x0E44;\xE4", kNewest, kCharsetNone), "\xE4\xE4");
  EXPECT_EQ(Html(MetaCharset("windows-1252") + "&#150;\x96&#x2013;"), "–––");
  EXPECT_EQ(Html("<meta charset=gbk>" + chinese), chinese);
  EXPECT_EQ(Html(MetaCharset("gbk") + "\x81<b>", kNewest, kCharsetGB18030), "\x81<b>");
}

TEST_F(HtmlFilter, CutsTheFirstTitleBetweenCharacters) {
  const auto titleOf = [&](const std::string& html, uint32_t size, uint32_t charset = kCharsetUTF8) {
    return Title(html, size, charset);
  };
  EXPECT_EQ(titleOf("<title>a&amp; b</title><title>c</title>", 20), "a& b");
  EXPECT_EQ(titleOf("<title>abcdef</title>", 4), "abc");
  EXPECT_EQ(titleOf("x", 4), "");
  const std::string chinese = "<title>" + InCharset("中文字", kCharsetGB18030) + "</title>" + MetaCharset("gbk");
  EXPECT_EQ(titleOf(chinese, 10), "中文字");
  EXPECT_EQ(titleOf(chinese, 8), "中文");
  EXPECT_EQ(titleOf(chinese, 4), "中");
  EXPECT_EQ(titleOf(chinese, 4, kCharsetGB18030), InCharset("中", kCharsetGB18030));
  EXPECT_EQ(titleOf("\xEF\xBB\xBF<title>é中</title>é", 10, kCharsetBIG5), "?" + InCharset("中", kCharsetBIG5));
  EXPECT_EQ(dir.Read("text"), "?");
  // A lead byte that has lost its trail takes neither the end of the title nor the text after it.
  for (const auto& [name, title] : {std::pair{"gbk", "a?"}, {"utf-8", "a\xD6"}}) {
    EXPECT_EQ(titleOf(MetaCharset(name) + "<title>a\xD6</title>b", 10), title) << name;
    EXPECT_EQ(dir.Read("text"), "b") << name;
  }
}

TEST_F(HtmlFilter, TellsAListenerOfElements) {
  const std::pair<std::string, std::string> cases[] = {
      {"<div id = a class=\"b c\" x='y' e=\"\">ab</div>", "<div@0 id=a class=b c x='y'/div@2"},
      {"a<HR>b<img src=x>", "<HR@1/HR@1<img@4 src=x/img@4"},
      {"<body><p>a</p></body>", "<body@0<p@0"},
      {"<p a=b=c>a", "<p@0/p@0"},
      {"<title>t<b></b></title><nosuch>a<!-- b=c > -->", "<title@0/title@0"},
  };
  for (const auto& [html, events] : cases) {
    EventLog log;
    const std::string text = Outcome(FilterHtmlFile({html.c_str()}, textPath.c_str(), {0, kNewest, &log.listener}));
    EXPECT_EQ(log.events, events);
    EXPECT_EQ(text, Html(html));
  }

  EventLog log;
  const std::string html = "\xEF\xBB\xBF中文<b>字</b>";
  ASSERT_TRUE(FilterHtmlFile({html.c_str()}, textPath.c_str(), {kCharsetBIG5, kNewest, &log.listener}));
  EXPECT_EQ(log.events, "<b@4/b@6");
  EXPECT_EQ(log.charset, kCharsetUTF8);
  log.listener.onElementEnd = [](std::string_view, uint32_t) { return false; };
  EXPECT_FALSE(FilterHtmlFile({html.c_str()}, textPath.c_str(), {0, kNewest, &log.listener}));
}

// A scanner holds no more of a document than a bounded look ahead: "</" and a longer run of blanks is no known tag.
TEST_F(HtmlFilter, LooksAheadOnlySoFar) {
  for (const size_t blanks : {kMaxBlanksAhead, kMaxBlanksAhead + 1}) {
    const std::string run = "a</" + std::string(blanks, ' ');
    const bool isSeen = blanks <= kMaxBlanksAhead;
    EXPECT_EQ(Html(run + "p>b"), isSeen ? "a\nb" : "ab");
    EXPECT_EQ(Xml(WithOptions("NewLineMark='br'", "<d>" + run + "br>b</d>")), isSeen ? "a\nb" : "ab");
  }
}

// Text that went out untranslated before the META is filtered again, so that offsets and references fit its text.
TEST_F(HtmlFilter, ReadsADocumentAgainThatNamesItsEncodingLate) {
  const std::string html = InCharset("中", kCharsetGB18030) + "&eacute;<meta content=\"charset=gbk\"><b>" +
                           InCharset("文", kCharsetGB18030) + "</b>";
  EventLog log;
  ASSERT_TRUE(FilterHtmlFile({html.c_str()}, textPath.c_str(), {kCharsetUTF8, kNewest, &log.listener}));
  EXPECT_EQ(dir.Read("text"), "中é文");
  EXPECT_EQ(log.events, "(again)<meta@5 content=charset=gbk/meta@5<b@5/b@8");
  EXPECT_EQ(log.charset, kCharsetGB18030);
}

// Where the encoding that a document names late is the output's, in which its text was read until then, the guesses
// held and one reading is enough; a byte of no known script is guessed anew.
TEST_F(HtmlFilter, ReadsADocumentOnceWhereItsLateEncodingBearsOutTheGuess) {
  const std::string chinese = InCharset("中\n文", kCharsetGB18030);
  const std::string html = "<title>" + chinese + "</title>" + chinese + MetaCharset("gbk");
  for (const uint32_t charset : {kCharsetGB18030, kCharsetNone}) {
    EventLog log;
    char title[20];
    ASSERT_TRUE(FilterHtmlFile({html.c_str()}, textPath.c_str(), {charset, kNewest, &log.listener}, title));
    EXPECT_EQ(log.events.starts_with("(again)"), charset == kCharsetNone) << log.events;
    EXPECT_EQ(title, InCharset("中文", kCharsetGB18030));
    EXPECT_EQ(dir.Read("text"), InCharset("中文", kCharsetGB18030));
  }
}

// Without an output set the text goes out in the document's own, so a reference before that is named is made again in
// it; a document that names none keeps the references of no set, one byte up to U+00FF.
TEST_F(HtmlFilter, MakesAReferenceAgainInTheEncodingNamedAfterIt) {
  const auto gb = [](const char* text) { return InCharset(text, kCharsetGB18030); };
  const std::pair<std::string, std::string> cases[] = {
      {gb("中") + "&#x6587;" + MetaCharset("gbk") + gb("字"), gb("中文字")},
      {"&eacute;" + MetaCharset("gb2312"), gb("é")},
      {"a&#x4E2D;" + MetaCharset("big5"), "a" + InCharset("中", kCharsetBIG5)},
      {"&eacute;x&#x4E2D;", "\xE9x\x7F"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(Html(html, kNewest, kCharsetNone), text) << html;
  EXPECT_EQ(Title("<title>&#x4E2D;</title>" + MetaCharset("gbk"), 10, kCharsetNone), gb("中"));
}

TEST_F(HtmlFilter, InsertsABaseReference) {
  const auto insert = [&](const std::string& html, const char* url = "u") -> std::string {
    const std::string path = dir.Write("page", html);
    const Rewrite outcome = InsertHtmlBaseHref({path.c_str(), true}, url, kCharsetUTF8, nullptr);
    EXPECT_EQ(outcome, dir.Read("page") == html ? Rewrite::kNotNeeded : Rewrite::kWritten);
    return outcome == Rewrite::kWritten ? dir.Read("page") : "unchanged";
  };
  EXPECT_EQ(insert("<head>\n</head>x"), "<head>\n<BASE HREF=\"u\">\n</head>x");
  EXPECT_EQ(insert("<head>\r\n</head>"), "<head>\r\n<BASE HREF=\"u\">\r\n</head>");
  EXPECT_EQ(insert("<head><script>'</head>'</script></head>"),
            "<head><script>'</head>'</script><BASE HREF=\"u\">\n</head>");
  EXPECT_EQ(insert("<head>" + MetaCharset("big5") + "</head>", "中"),
            "<head>" + MetaCharset("big5") + InCharset("<BASE HREF=\"中\">\n</head>", kCharsetBIG5));
  EXPECT_EQ(insert("<head>" + MetaCharset("iso-8859-1") + "</head>", "中"), "unchanged");
  for (const char* html : {"<head><base href=v></head>", "<head></head><base>", "<head>x", "</head>"})
    EXPECT_EQ(insert(html), "unchanged") << html;

  EXPECT_EQ(InsertHtmlBaseHref({"<head></head>"}, "u", 0, ""), Rewrite::kFailed);
  EXPECT_EQ(std::pair(Z_GetLastError(), LastErrorPrompt()), std::pair(int{kErrAccessCheck}, std::string("2010")));
}

}  // namespace
}  // namespace qmv::test
