/*
 * Feeds short XML strings and small files to the filter, the prolog parser and the instruction
 * writer, and compares the text, offsets, error numbers and rewritten documents that come back.
 * The three suite names are aliases of one fixture, which supplies the scratch directory and the
 * helpers. Many cases go through Xml, which answers either the filtered text or the word error
 * with its number, so good and bad input are checked alike. Other tests call the parser's own
 * functions and look at the context they return, down to where reading stopped.
 */
#include "documents.h"

namespace qmv::test {
namespace {

using XmlFilter = DocumentTest;
using XmlProlog = DocumentTest;
using XmlInstruction = DocumentTest;

TEST_F(XmlFilter, WritesMarksAndFoldsWhiteSpace) {
  // A tag ends at the first '>', even inside quotes: in the first row the tag is <e k='> and '>f
  // is text, while the comment before it runs on to its -->. A line break in the source stays a
  // break, unless it lies within a segment or NewLineMark is set; then it becomes a space.
  const struct {
    const char *options, *content, *text;
    // Rows that name no version get 10. Those with 9 and 7 show what lower versions give: no
    // sentence marks at 9, and &phiv; left as written at 7.
    uint16_t version = 10;
  } cases[] = {
      {"", "<d>  a \t b\r\n c<!-- x > y --><e k='>'>f</d>", "a b\nc'>f"},
      {"SegmentMark='p'", "<d><p>a\nb</p><p>c</p>d\n</d>", "\n\na b\n\nc\n\nd\n"},
      {"SentenceMark=s", "<d> <s>a</s><s>b</s></d>", "\x1B!\ba!\bb!\b"},
      {"SentenceMark=s", "<d><s>a</s><s>b</s></d>", "ab", 9},
      {"NewLineMark='br' SegmentMark='p'", "<d>a\nb<br/>c<p>d<br/>e</p></d>", "a b\nc\n\nde\n\n"},
      {"", "<d>&lt;&apos;&#20013;&nbsp; &copyright;&copyright &#65x;&</d>", "<'中 &copyright;©right &#65x;&"},
      {"", "<d>&apos;&phiv;</d>", "'&phiv;", 7},
      {"", "<d>a]]>b<![CDATA[c] ]>d]]]>e</d>", "a]]>bc] ]>d]e"},
      {"FilterCData='any' KeepCData='i;b'", "<d><![CDATA[x<b>y\n</b>z]]>w</d>", "<b>y </b>w"},
      {"FilterCData='yes' KeepCData='i,b'", "<d><![CDATA[<u>x<i k>y</i></u>]]></d>", "x<i k>y</i>"},
      {"FilterCData='any'", "<d><![CDATA[a < b]]>kept</d>", "kept"},
      {"FilterCData='no'", "<d><![CDATA[a<b]]><e/>c</d>", "a<bc"},
  };
  // With 'any', a CDATA section is reduced to the elements that KeepCData lists, so x and z go and
  // <b>y </b> stays. With 'yes' the text stays too and just the unlisted tags go: <u>x<i
  // k>y</i></u> gives x<i k>y</i>.
  for (const auto& [options, content, text, version] : cases)
    EXPECT_EQ(Xml(WithOptions(options, content), version), text) << options << content;
}

TEST_F(XmlFilter, TreatsCDataByItsMode) {
  const std::pair<const char*, const char*> cases[] = {
      {"no", "1a  <b>&lt;</b>\nc2"}, {"bogus", "1a  <b>&lt;</b>\nc2"}, {"ON", "1a <\nc2"},
      {"hit", "1a <\nc2"},           {"ROW", "1a <b>&lt;</b> c2"},     {"any", "12"},
  };
  // The 1 and 2 mark where the section begins and ends in the result. An unknown mode acts like
  // "no", which changes just \r\n to \n. "ROW" keeps tags and references but folds white space;
  // "hit" drops the tags and decodes &lt;.
  for (const auto& [mode, text] : cases)
    EXPECT_EQ(Xml(WithOptions("FilterCData=" + std::string(mode), "<d>1<![CDATA[a  <b>&lt;</b>\r\nc]]>2</d>")), text);
}

TEST_F(XmlFilter, TranslatesAndReportsElementsAtTranslatedOffsets) {
  EXPECT_EQ(Xml("<?xml encoding='iso-8859-1'?><d>\xE9</d>"), "é");
  EXPECT_EQ(Xml("<?xml encoding='windows-874'?><d>\xE4&#x0E44;</d>"), "ไไ");
  EXPECT_EQ(Xml("\xEF\xBB\xBF<d>中</d>", kNewest, kCharsetGB18030), InCharset("中", kCharsetGB18030));
  // The declared encoding wins over the byte order mark. The second character takes four bytes in
  // GB18030 and is not in GBK, so text labelled GBK has to be decoded as GB18030.
  EXPECT_EQ(Xml("\xEF\xBB\xBF<?xml encoding='GBK'?>" + InCharset("<d>中𠀀</d>", kCharsetGB18030)), "中𠀀");

  EventLog log;
  const char* xml = "<?xml encoding='UTF-8'?><d>中文<e a='1' b = \" 2 \"/>字</ d >";
  ASSERT_TRUE(FilterXMLFile({xml}, textPath.c_str(), {kCharsetBIG5, kNewest, &log.listener}));
  EXPECT_EQ(dir.Read("text"), InCharset("中文字", kCharsetBIG5));
  // Offsets count bytes of the written text, not of the source: the first two characters take 4
  // bytes in Big5 but 6 in UTF-8, so e is at 4 and the end of d at 6.
  EXPECT_EQ(log.events, "<d@0<e@4 a=1 b=2/e@4/d@6");
}

TEST_F(XmlFilter, RefusesABadProlog) {
  for (const char* xml : {"text", "\xEF\xBB<d>", "<?xml version='1", "<!-- x", "<!DOCTYPE d [<!BOGUS x>]><d/>"})
    EXPECT_EQ(Xml(xml), "error 18082") << xml;
  // An overlong name has an error of its own, in a tag as in a DOCTYPE.
  for (const char* markup : {"<", "<!DOCTYPE "}) EXPECT_EQ(Xml(markup + std::string(388, 'd') + ">"), "error 18083");
}

TEST_F(XmlProlog, KeepsTheFirstInstructionAndTheValuesThatFit) {
  const std::string list(767, 'k');
  const std::string first = WithOptions("keepcdata='" + list + "' NewLineMark='" + std::string(64, 'n') + "'", "");
  const std::string xml = "<?xml version='1.0'?>\n" + first + "<!---->" + WithOptions("SegmentMark='p'", "<d>");
  const XMLParseCtxPtr context = OpenXMLFilterCtx({xml.c_str()});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->options.keepCData, list);
  // A value that does not fit is dropped whole, not cut, as the 64 characters of NewLineMark show.
  // SegmentMark stays empty because it stands in the second instruction.
  EXPECT_EQ(context->options.newLineMark + context->options.segmentMark, "");
  EXPECT_EQ(xml.substr(context->instructionOffset, context->instructionLength), first);
  EXPECT_EQ(xml.substr(context->contentOffset), "<d>");
}

TEST_F(XmlProlog, FindsTheElementsOfARecordFile) {
  // The declaration inside the conditional section must not count, so lib holds book and not no.
  // The stray text at the end does no harm.
  dir.Write("good.dtd", "%x; <![INCLUDE[<!ELEMENT lib (no)>]]><!ENTITY a 'b'><!ELEMENT lib (book)+> junk <");
  dir.Write("bad.dtd", "<oops>");
  const std::pair<std::string, std::string> cases[] = {
      {"<ZUN >", "ZUN REC "},
      {"<ZUN a='1'>", "error 18082 "},
      {"<lib>", "error 18082 "},
      {"<!DOCTYPE lib><!-- c --><lib a='1'>", "lib REC "},
      {"<!DOCTYPE lib><other>", "error 18082 "},
      {"<!DOCTYPE lib PUBLIC 'a' 'good.dtd'><lib>", "lib REC "},
      {"<!DOCTYPE ZUN [<!ELEMENT ZUN (REC)*><!-- > --><!ELEMENT br EMPTY> ] ><ZUN>", "ZUN REC br"},
      {"<!DOCTYPE lib [<!ELEMENT lib (REC+)><!ELEMENT br EMPTY>]><lib>", "lib REC "},
      {"<!DOCTYPE lib [<!ELEMENT lib (a,b)>]><lib>", "error 18082 "},
      {"<!DOCTYPE lib SYSTEM 'good.dtd'><lib>", "lib book "},
      {"<!DOCTYPE lib SYSTEM 'good.dtd' [<!ELEMENT lib (own)>]><lib>", "lib own "},
      {"<!DOCTYPE lib SYSTEM 'missing.dtd'><lib>", "lib REC "},
      {"<!DOCTYPE lib SYSTEM '" + std::string(300, '/') + dir.PathOf("good.dtd") + "'><lib>", "lib REC "},
      {"<!DOCTYPE lib SYSTEM 'bad.dtd'><lib>", "error 18082 DTD"},
  };
  for (const auto& [prolog, expected] : cases) {
    const FilePtr file(Z_OpenFile(dir.Write("records.xml", prolog + "|").c_str(), kOpenRead));
    const XMLParseCtxPtr found = OpenXMLRecordFile(file.get());
    EXPECT_EQ(found ? found->type.documentElement + " " + found->type.recordElement + " " + found->options.newLineMark
                    : "error " + std::to_string(Z_GetLastError()) + " " + LastErrorPrompt(),
              expected)
        << prolog;
    // Opening must stop right after the start tag of the document element, where the caller goes
    // on to read records. The '|' put behind each prolog shows that not a character more was
    // taken.
    EXPECT_TRUE(!found || Z_ReadFileChar(file.get()) == '|') << prolog;
  }
}

TEST_F(XmlProlog, OpensNoDtdForAFilteredDocument) {
  // As the DTD of a record file, bad.dtd is an error, so getting the text "a" shows that the
  // filter did not read it.
  const std::string path = dir.Write("doc", "<!DOCTYPE d SYSTEM '" + dir.Write("bad.dtd", "<oops>") + "'><d>a</d>");
  EXPECT_EQ(Outcome(ZKF_FilterXML(path.c_str(), 1, textPath.c_str(), 0, kNewest)), "a");
}

TEST(XmlInput, CapturesWhatItReadsButTheEndOfCData) {
  DocumentInput document;
  document.OpenText("/ REC >\r\n cdata[\n]x] ] ]>");
  std::string capture, token;
  ZKS_XMLInput input = {.stream = &document.stream, .capture = &capture, .dropsLineEnds = true};
  EXPECT_EQ(SkipXMLTag(input, ReadXMLToken(input, token, kMaxXMLName)), TagEnd::kPlain);
  EXPECT_EQ(token, "/REC");
  EXPECT_EQ(ReadCDataOpen(input), '[');
  // The first ']' is followed by x and closes nothing. Of the three brackets after x, the first is
  // content and the other two, with the space between them, close the section, so the capture ends
  // in "]x] ".
  for (const int closes : {0, 1}) {
    ASSERT_EQ(SkipXMLSpace(input), ']');
    EXPECT_EQ(CheckCDataClose(input), closes);
  }
  EXPECT_EQ(capture, "/ REC > cdata[\n]x] ");
  EXPECT_FALSE(input.inCData);
}

TEST_F(XmlInstruction, GoesWhereThePrologEnds) {
  const std::string fresh = WithOptions("SegmentMark=\"p\" FilterCData=\"row\"", "");
  const std::pair<std::string, std::string> cases[] = {
      {"<d/>", fresh + "<d/>"},
      {"<d>\r\n</d>", fresh + "\r\n<d>\r\n</d>"},
      {"\xEF\xBB\xBF<d>\n</d>", "\xEF\xBB\xBF" + fresh + "\n<d>\n</d>"},
      {"<?xml a='1'?>\n\n<d/>", "<?xml a='1'?>\n" + fresh + "\n\n<d/>"},
      {"<?xml a='1'?>\r\n<d/>", "<?xml a='1'?>\r\n" + fresh + "\r\n<d/>"},
      {"<?xml a='1'?><d/>", "<?xml a='1'?>" + fresh + "<d/>"},
      {" <?zun-parser a='1'?> <?other?><d/>", " " + fresh + " <?other?><d/>"},
  };
  for (const auto& [xml, written] : cases) {
    const std::string path = dir.Write("doc", xml);
    // The empty target name rewrites the document in place. An instruction already there is
    // replaced where it stands; a new one goes behind a byte order mark or XML declaration, with a
    // line break of the document's own kind, or none if it has none.
    EXPECT_EQ(
        WriteParserOptions({path.c_str(), true}, {.segmentMark = "\"p\"q", .filterCData = kCDataRow}, 0, true, ""),
        Rewrite::kWritten);
    EXPECT_EQ(dir.Read("doc"), written);
  }
}

TEST_F(XmlInstruction, IsWrittenOnlyWhenItCanAndShouldBe) {
  const auto write = [&](const char* xml, const char* mark) {
    return WriteParserOptions({xml}, {.hitShowMark = mark}, kCharsetUTF8, false, textPath.c_str());
  };
  EXPECT_EQ(write("<d/>", "\"\""), Rewrite::kNotNeeded);
  EXPECT_EQ(write("<?zun-parser a='1'?><d/>", "h"), Rewrite::kNotNeeded);
  // The mark cannot be written in the document's charset, so there is nothing to add.
  EXPECT_EQ(write("<?xml encoding='iso-8859-1'?><d/>", "中"), Rewrite::kNotNeeded);
  EXPECT_EQ(write("text", "h"), Rewrite::kFailed);
  EXPECT_FALSE(dir.Has("text"));
  EXPECT_EQ(write("<?xml encoding='big5'?><d/>", "中"), Rewrite::kWritten);
  // The mark was given in UTF-8 but is stored in the charset of the document, which is what
  // reading it back yields.
  EXPECT_EQ(OpenXMLFilterCtx({textPath.c_str(), true})->options.hitShowMark, InCharset("中", kCharsetBIG5));

  EXPECT_EQ(WriteParserOptions({"<d/>"}, {.segmentMark = "p"}, 0, false, nullptr), Rewrite::kFailed);
  EXPECT_EQ(LastErrorPrompt(), "2070");
}

}  // namespace
}  // namespace qmv::test
