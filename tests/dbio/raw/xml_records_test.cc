#include <zunkit/fault.h>

#include "raw_test_support.h"

namespace qmv::test {
namespace {

class XMLRecords : public RawTest {
 protected:
  RawDescPtr OpenXML(const std::string& records, const std::string& prolog = "", const std::string& options = "") {
    return Open(prolog + "<ZUN>" + records + "</ZUN>\r\n", Kind("XML") + options);
  }
};

TEST_F(XMLRecords, ValuesLoseOnlyTheirOwnMarkup) {
  const std::string longTag = '<' + std::string(200, 'n') + '>';
  const Fields cases = {
      {"a &lt; b&#x4E2D;&copy;", "a < b中©"},
      {"&copyright; &amp &&amp; &lt<i>", "&copyright; &amp && &lt<i>"},
      {"a<!-- </BODY> -->b", "ab"},
      {"<![CDATA[a[1]]]>", "a[1]"},
      {"x<![CDATA[&lt;</REC>] ]>y", "x&lt;</REC>y"},
      {"<p a='1'>b</p><br/></TITLE>", "<p a='1'>b</p><br/></TITLE>"},
      {"<?pi a<b ?>c", "<?pi a<b ?>c"},  // a processing instruction may hold a '<'
      {longTag + "a", longTag + "a"},
  };
  for (const auto& [written, value] : cases)
    EXPECT_EQ(ReadAll(OpenXML("<REC><BODY>" + written + "</BODY></REC>")), Texts{"BODY=" + value});
}

TEST_F(XMLRecords, NewLineMarkReplacesTheLineEndsOutsideCData) {
  EXPECT_EQ(ReadAll(OpenXML("<REC><BODY>a\r\nb<br/>c<br x='1' />d<![CDATA[\n]]>e</BODY></REC>",
                            "<?zun-parser NewLineMark='br'?>")),
            Texts{"BODY=ab\nc\nd\ne"});
}

TEST_F(XMLRecords, AttributesOfTheDefaultElementsFillTheHead) {
  const std::string record = "<REC id='7' SecurityCode = \" 2 \" UG='staff' PWD='123456789' x='y'><CODE>a</CODE></REC>";
  EXPECT_EQ(ReadAll(OpenXML(record)), Texts{"id 7|sc 2|ug 7|pwd 12345678|CODE=a"});
  EXPECT_EQ(ReadAll(OpenXML(record, "", "IGNORE_RECORD_CRYPT = ON")), Texts{"id 7|CODE=a"});
  EXPECT_EQ(
      ReadAll(Open("<!DOCTYPE all [<!ELEMENT all (one*)>]><all><one ID='7'><CODE>a</CODE></one></all>", Kind("XML"))),
      Texts{"CODE=a"});
}

TEST_F(XMLRecords, CodePagesAreRecodedInValuesAndGroupNames) {
  host.groups[8] = "rédacteurs";
  EXPECT_EQ(ReadAll(OpenXML("<REC UG='r\xE9"
                            "dacteurs'><CODE>caf\xE9 &eacute;</CODE></REC>",
                            "<?xml version='1.0' encoding='ISO-8859-1'?>")),
            Texts{"ug 8|CODE=café é"});
}

TEST_F(XMLRecords, OneBadRecordCostsOnlyItself) {
  const std::pair<std::string, int32_t> cases[] = {
      {"<REC/>", kErrBadXML},
      {"<REC ID='1' />", kErrBadXML},
      {"stray <b>text</b></REC> <", kErrBadXML},
      {"<rec><CODE>x</CODE></rec>", kErrBadXML},
      {"<REC ID='x'><CODE>x</CODE></REC>", kErrBadXML},
      {"<REC>text<BODY><![CDATA[</REC><REC>]]><!-- </REC> --><REC/></BODY></REC>", kErrBadXML},
      {"<REC><BODY>a<BODY>b</BODY></BODY></REC>", kErrBadXML},
      {"<REC><BODY>a <</REC>", kErrBadXML},
      {"<REC><CODE>x</CODE>", kErrUnknownTag},  // a record that has lost its end tag ends where the next begins
      {"<REC><CODE>x</CODE><TITLE>t", kErrBadXML},
      {"<REC><CODE>x</CODE></RE>", kErrBadXML},
      {"<REC><CODE>x<![CDATA[y</CODE></REC>", kErrBadXML},  // a section left open to the end has lost its close
      {"<REC><CODE>x<!-- y</CODE></REC>", kErrBadXML},
      {"<REC></CODE></REC>", kErrBadXML},
      {"</ZUN><ZUN>", kErrBadXML},
      {"<REC UG='nobody'></REC>", kErrNoSuchGroup},
      {"<REC><NONE>x</NONE><CODE>x</CODE></REC>", kErrUnknownTag},
      {"<REC><NONE>x</REC>", kErrUnknownTag},
      {"<REC><" + std::string(32, 'N') + ">x</REC>", kErrNoSuchColumn},
      {"<REC><" + std::string(128, 'N') + ">x</REC>", kErrXMLTokenTooLong},
      {std::string("<REC><TITLE>a\0b</TITLE><CODE>x</CODE></REC>", 43), kErrNulInText},
      {std::string("<REC><BODY><![CDATA[a\0b]]></BODY></REC>", 39), kErrNulInText},
      {"<REC><BODY>" + std::string(5000, 'x') + "</BODY></REC>", kErrRecordTooLarge},
      {"<REC>" + Repeated("<KEYS>many keys</KEYS>", 500) + "</REC>", kErrRecordTooLarge},
  };
  for (const auto& [bad, code] : cases) {
    const std::string records = "<REC><CODE>a</CODE></REC>\n<!-- c -->" + bad + "\n<REC ID='3'><CODE>c</CODE></REC>";
    RawDescPtr raw = OpenXML(records);
    raw->recordSizeLimit = 4096;
    EXPECT_EQ(ReadAll(raw), (Texts{"CODE=a", Failure(code), "id 3|CODE=c"})) << bad;
    raw = OpenXML(records);
    EXPECT_TRUE(ZKF_SkipRawRecordData(raw.get(), 2));
    EXPECT_EQ(ReadAll(raw), Texts{"id 3|CODE=c"}) << bad;
  }
}

// Whatever a byte of a record is changed to, and whatever run of its bytes is cut out, the records around it are read
// whole: one that has lost the close of its markup ends where the next record begins.
TEST_F(XMLRecords, AChangedByteOrACutRunCostsOnlyItsRecord) {
  const std::string middle =
      "<REC ID='2'><CODE>mm</CODE><TITLE>t<b>x</b></TITLE><BODY><![CDATA[b]]><!-- c --></BODY></REC>";
  const auto expectNeighbours = [&](const std::string& damaged) {
    const Texts read = ReadAll(OpenXML("<REC><CODE>a</CODE></REC>\n" + damaged + "\n<REC><CODE>c</CODE></REC>",
                                       "<?xml version='1.0' encoding='UTF-8'?>"));
    ASSERT_GE(read.size(), 2U) << damaged;
    EXPECT_LE(read.size(), 4U) << damaged;
    EXPECT_EQ(read.front(), "CODE=a") << damaged;
    EXPECT_EQ(read.back(), "CODE=c") << damaged;
  };
  for (size_t at = 0; at < middle.size(); ++at) {
    for (const char value : {'\0', '<', '>', '/', '!', '[', ']', '-', '&', '\'', ' ', 'x', '\xE4'}) {
      std::string changed = middle;
      changed[at] = value;
      expectNeighbours(changed);
    }
    for (size_t length = 1; at + length <= middle.size(); ++length)
      expectNeighbours(std::string(middle).erase(at, length));
  }
}

// Comments and CDATA sections that damaged records leave open run to the end of the file; the first of each kind is
// read to it once, and the others are known to run there too, so that a file of such records is not read to its end
// for each one: the reads that reach the system stay near those of a single pass.
TEST_F(XMLRecords, RecordsThatLeaveMarkupOpenAreReadInOnePass) {
  constexpr size_t kRecords = 200;
  constexpr uint64_t kMostReads = 4000;  // a pass to the end of the file for each record takes many times more
  const std::string filler(size_t{2} << 20, 'x');
  Texts expected(kRecords, Failure(kErrBadXML));
  expected.push_back("BODY=" + filler);
  for (const std::string open : {"<![CDATA[", "<!--"}) {
    RawDescPtr raw = OpenXML(Repeated("<REC><CODE>x" + open + "y</CODE></REC>\n", kRecords) + "<REC><BODY>" + filler +
                             "</BODY></REC>");
    Z_ArmFault(kFaultRead, kMostReads, kFaultOnce);
    const Texts read = ReadAll(raw);
    EXPECT_FALSE(Z_DisarmFault()) << open;
    EXPECT_TRUE(read == expected) << open;
  }
}

// A value's own bytes count, however it is written, and the reader holds not much more of one that outgrows the limit.
TEST_F(XMLRecords, TheSizeLimitHoldsValuesAndTheirMarkupApart) {
  constexpr uint32_t kLimit = 4096;
  const std::string fitting(kLimit - 1, 'x');
  const std::string comment = "<!--" + std::string(4 * kLimit, 'c') + "-->";
  for (const std::string& value :
       {fitting, "<![CDATA[" + fitting + "]]>", fitting.substr(4) + "&amp;", fitting.substr(1) + comment + "x",
        "<![CDATA[" + fitting + "]]" + std::string(100, ' ') + ">"}) {
    RawDescPtr raw = OpenXML("<REC><BODY>" + value + "</BODY></REC>");
    raw->recordSizeLimit = kLimit;
    const Texts records = ReadAll(raw);
    ASSERT_EQ(records.size(), 1U) << value.substr(0, 20);
    EXPECT_EQ(records[0].size(), std::string("BODY=").size() + kLimit - 1 - (value.ends_with(";") ? 3 : 0));
  }
  const std::string large = "<REC><BODY><![CDATA[" + std::string(1 << 20, 'x') + "]]></BODY></REC>";
  for (const std::string& input : {large, "<REC><BODY>a<b c='" + std::string(1 << 20, 'x') + "'/></BODY></REC>"}) {
    RawDescPtr raw = OpenXML(input);
    raw->recordSizeLimit = kLimit;
    ZKS_RawRecordData head;
    EXPECT_FALSE(ZKF_ReadRawRecordData(raw.get(), &head));
    EXPECT_EQ(Z_GetLastError(), kErrRecordTooLarge);
    EXPECT_LE(raw->recordSize, 4 * kLimit);
  }
}

TEST_F(XMLRecords, RecordsMayEndEarly) {
  for (const std::string end : {"", "</TITLE>", "</REC>", "</ZUN>\n", "</TITLE></ZUN> "})
    EXPECT_EQ(ReadAll(Open("<ZUN><REC><CODE>a</CODE><TITLE>b" + end, Kind("XML"))), Texts{"CODE=a|TITLE=b"}) << end;
  EXPECT_EQ(ReadAll(Open("<ZUN></ZUN>\nx", Kind("XML"))), Texts{Failure(kErrBadXML)});
}

TEST_F(XMLRecords, EmptyColumnsCountOnlyInAModification) {
  const std::string record = "<REC ID='1'><CODE></CODE><KEYS/><TITLE>t</TITLE></REC>";
  EXPECT_EQ(ReadAll(OpenXML(record)), Texts{"id 1|TITLE=t"});
  const RawDescPtr raw = OpenXML(record);
  raw->keepEmpty = 1;
  EXPECT_EQ(ReadAll(raw), Texts{"id 1|CODE=|TITLE=t"});
}

}  // namespace
}  // namespace qmv::test
