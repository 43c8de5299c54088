#include "raw_test_support.h"

namespace qmv::test {
namespace {

using TaggedText = RawTest;

TEST_F(TaggedText, Grammar) {
  const struct {
    std::string options, data;
    Texts records;
  } cases[] = {
      {"",
       "<rec>ID=7, SC=2;UG= staff PWD = abc\n<title>=Hello\n<*>= note\n\nworld\n<BODY FMT = HTML , STG=s1>=x",
       {"id 7|sc 2|ug 7|pwd abc|TITLE=Hello\nworld|BODY[HTML]=x"}},
      {"IGNORE_RECORD_CRYPT = 1", "<REC>MI=7 SC=2 PWD=abc\n<CODE>=a", {"id 7|CODE=a"}},
      {"", "\xEF\xBB\xBF\n \n<CODE>= a \n<REC>\n<REC>\n<DOCID>=9\n<*x\n", {"CODE=a", Failure(kErrUnknownTag)}},
      {"", "\xEF\xBF\xBE<DOCID>=9\n<TITLE>=a\n<b>c", {"id 9|TITLE=a\n<b>c"}},
      {"SECTION_TAG_PREFIX = ##", "##<REC>\n##<TITLE>=1\n<REC>\n<CODE>=1\n", {"TITLE=1\n<REC>\n<CODE>=1"}},
      {"COLUMN_NAME_SEQUENCE = TITLE", "<CODE>=a\n<NONE>=b\n<TITLE>=c", {"TITLE=c"}},
      {Kind("SIMPLESTD") + "COLUMN_NAME_SEQUENCE = KEYS CODE KEYS", "<0>=a\n<2>=b\n<3>=c\n<4>=d", {"CODE=b"}},
      {Kind("SEQUENCE") + "COLUMN_NAME_SEQUENCE = CODE;TITLE;BODY",
       "a\n\nb\n<CODE>=c\n<REC>\nd\n<REC>\n\ne",
       {"CODE=a|BODY=b\n<CODE>=c", "CODE=d", "TITLE=e"}},
      {Kind("FULLTEXT"), "\na\nb\n", {"BODY=\na\nb"}},
  };
  for (const auto& [options, data, records] : cases) EXPECT_EQ(ReadAll(Open(data, options)), records) << data;
}

TEST_F(TaggedText, OneBadRecordCostsOnlyItself) {
  const std::pair<std::string, int32_t> cases[] = {
      {"IDX=5\n<CODE>=x", kErrBadRecordHeader},
      {"=x", kErrBadRecordHeader},
      {"PWD=123456789", kErrBadRecordHeader},
      {"UG=nobody", kErrBadRecordHeader},
      {std::string(1100, ' '), kErrBadRecordHeader},
      {"\ntext\n<CODE>=x", kErrTextBeforeTag},
      {"\n<NONE>=x", kErrUnknownTag},
      {"\n<NONE>=x\n<CODE>=x", kErrUnknownTag},
      {"\n<CODE>=x\n<" + std::string(32, 'N') + ">=x", kErrBadTagName},
      {"\n<CODE B=1>=x\nmore", kErrBadTagAttribute},
      {"\n<TITLE FMT=HTML>=x", kErrPhraseAttributes},
      {"\n<BODY>=" + std::string(9000, 'x') + "\n<CODE>=x", kErrRecordTooLarge},
      {"\n<BODY>=" + Repeated("short\n", 1000) + "<CODE>=x", kErrRecordTooLarge},
      {"\n<CODE>=x\n" + Repeated("<KEYS>=k\n", 1000), kErrRecordTooLarge},
  };
  for (const auto& [bad, code] : cases) {
    const RawDescPtr raw = Open("<REC>\n<CODE>=a\n<REC>" + bad + "\n<REC>ID=3\n<CODE>=c\n");
    raw->recordSizeLimit = 4096;
    EXPECT_EQ(ReadAll(raw), (Texts{"CODE=a", Failure(code), "id 3|CODE=c"})) << bad;
  }
  EXPECT_EQ(ReadAll(Open("a\n<REC>SC=x\nb\n<REC>\nc", Kind("FULLTEXT"))),
            (Texts{"BODY=a", Failure(kErrBadRecordHeader), "BODY=c"}));
  const RawDescPtr raw = Open("a\n<REC>\n" + Repeated("short\n", 1000) + "<REC>\nc", Kind("FULLTEXT"));
  raw->recordSizeLimit = 4096;
  EXPECT_EQ(ReadAll(raw), (Texts{"BODY=a", Failure(kErrRecordTooLarge), "BODY=c"}));
}

// Whatever a byte of one value of the middle record is changed to, and whatever run of the value is cut out, in each
// line-oriented kind and each character set, the records around it are read as they would be without it.
TEST_F(TaggedText, ADamagedValueCostsOnlyItsRecord) {
  const struct {
    std::string options, before, after;
    Texts neighbours;
  } kinds[] = {
      {"",
       "<REC>\n<CODE>=a\n<REC>\n<CODE>=m\n<TITLE>=",
       "\n<BODY>=b\n<REC>ID=3\n<CODE>=c\n",
       {"CODE=a", "id 3|CODE=c"}},
      {Kind("SEQUENCE") + "COLUMN_NAME_SEQUENCE = CODE;TITLE;BODY",
       "a\n<REC>\nm\n",
       "\nb\n<REC>\nc",
       {"CODE=a", "CODE=c"}},
      {Kind("FULLTEXT"), "a\n<REC>\n", "\n<REC>\nc", {"BODY=a", "BODY=c"}},
  };
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const std::string value = InCharset("middle 中文 value\n第二行 line", charset);
    for (const auto& [options, before, after, neighbours] : kinds) {
      const auto expectNeighbours = [&](const std::string& damaged) {
        const Texts read = ReadAll(Open(before + damaged + after, options, charset));
        ASSERT_TRUE(read.size() == 2 || read.size() == 3) << damaged;
        EXPECT_EQ(read.front(), neighbours.front()) << damaged;
        EXPECT_EQ(read.back(), neighbours.back()) << damaged;
      };
      for (size_t at = 0; at < value.size(); ++at) {
        for (const char byte :
             {'\0', '\r', '\n', '\x1A', '<', '>', '=', '\x80', '\x81', '\xA1', '\xE4', '\xED', '\xFF'}) {
          std::string changed = value;
          changed[at] = byte;
          expectNeighbours(changed);
        }
        for (size_t length = 1; at + length <= value.size(); ++length)
          expectNeighbours(std::string(value).erase(at, length));
      }
    }
  }
}

// A last record that the end of the file cuts anywhere, in each kind and character set, costs at most itself: the
// records before it are read whole, and it gives at most one record or refusal of its own.
TEST_F(TaggedText, ALastRecordCutByTheEndOfTheFileCostsOnlyItself) {
  const struct {
    std::string options, good, last;
    Texts whole;
  } kinds[] = {
      {"",
       "<REC>\n<CODE>=a\n<REC>ID=2\n<CODE>=b\n",
       "<REC>ID=3, SC=4\n<CODE>=z\n<TITLE FMT=TEXT>=",
       {"CODE=a", "id 2|CODE=b"}},
      {Kind("SEQUENCE") + "COLUMN_NAME_SEQUENCE = CODE;TITLE;BODY",
       "a\n<REC>\nb\n",
       "<REC>ID=3\nz\n",
       {"CODE=a", "CODE=b"}},
      {Kind("FULLTEXT"), "a\n<REC>\nb\n", "<REC>ID=3\n", {"BODY=a", "BODY=b"}},
  };
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const std::string value = InCharset("中文 value\n第二行", charset);
    for (const auto& [options, good, head, whole] : kinds) {
      const std::string last = head + value + "\n<BODY>=" + value;
      // A separator cut short is no separator, but a line of the record before it.
      for (size_t length = std::string_view("<REC>").size(); length < last.size(); ++length) {
        const Texts read = ReadAll(Open(good + last.substr(0, length), options, charset));
        ASSERT_TRUE(read.size() == 2 || read.size() == 3) << length << ": " << testing::PrintToString(read);
        EXPECT_EQ(Texts(read.begin(), read.begin() + 2), whole) << length;
      }
    }
  }
}

TEST_F(TaggedText, ABadHeaderDoesNotShowItsPassword) {
  ZKS_RawRecordData head;
  EXPECT_FALSE(ZKF_ReadRawRecordData(Open("<REC>Password = secret, SC=x\n<CODE>=a").get(), &head));
  EXPECT_THAT(LastErrorPrompt(), ::testing::HasSubstr("Password = ***, SC=x"));
}

TEST_F(TaggedText, AModificationKeepsEmptyValuesButInventsNone) {
  const RawDescPtr raw = Open("<REC>ID=1\n<TITLE>=\n<REC>\n<CODE>=a\n<REC>ID=3\n\n");
  raw->keepEmpty = 1;
  EXPECT_EQ(ReadAll(raw), (Texts{"id 1|TITLE=", Failure(kErrNoDocumentNumber)}));
}

TEST_F(TaggedText, ListsNameFilesBesideThemAndSkippingStaysInOne) {
  std::filesystem::create_directory(dir.PathOf("sub"));
  dir.Write("one", "<REC>\n<CODE>=a\n<REC>\n<CODE>=b\n");
  dir.Write("sub/two", "<CODE>=c\n");
  const std::string list = dir.Write("list", "\xEF\xBB\xBF  one \r\n\r\n" + dir.path() + "\\sub\\two");
  const auto open = [&] { return RawDescPtr(ZKF_OpenRawDesc(1, list.c_str(), nullptr, 1, kCharsetUTF8, 0, nullptr)); };
  EXPECT_EQ(ReadAll(open()), (Texts{"CODE=a", "CODE=b", "CODE=c"}));

  const RawDescPtr raw = open();
  EXPECT_TRUE(ZKF_SkipRawRecordData(raw.get(), 3));
  EXPECT_EQ(ReadAll(raw), Texts{"CODE=c"});
  EXPECT_EQ(raw->dataPath, dir.PathOf("sub/"));

  dir.Write("list", std::string(260, 'n'));
  EXPECT_EQ(ZKF_GetRawNextDataFile(open().get()), -1);
  EXPECT_EQ(Z_GetLastError(), kErrListLineTooLong);
}

TEST_F(TaggedText, ReopeningReadsOnForAnotherDatabase) {
  host::Database& other = host.AddDatabase(2, dir.path());
  other.AddColumn("NOTE", "PHRASE");
  RawDescPtr raw = Open("<REC>\n<CODE>=a\n<REC>\n<NOTE>=b\n");
  ZKS_RawRecordData head;
  ASSERT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head));
  raw.reset(ZKF_ReopenRawDesc(raw.release(), nullptr, &other.dict));
  EXPECT_EQ(ReadAll(raw), Texts{"NOTE=b"});
}

// A separator line that damage (a NUL, a cut character, a byte that begins none) reaches into still ends the record
// before it, in each line-oriented kind and character set: that record is read whole, the damaged one is refused by
// its header, and the one after it is read whole.
TEST_F(TaggedText, ADamagedSeparatorCostsOnlyTheRecordItStarts) {
  const struct {
    std::string options, first, second, third;
  } kinds[] = {
      {"", "<REC>\n<CODE>=a\n", "<REC>ID=2\n<CODE>=m\n", "<REC>ID=3\n<CODE>=c\n"},
      {Kind("SEQUENCE") + "COLUMN_NAME_SEQUENCE = CODE;TITLE;BODY", "a\n", "<REC>ID=2\nm\n", "<REC>ID=3\nc"},
      {Kind("FULLTEXT"), "a\n", "<REC>ID=2\nm\n", "<REC>ID=3\nc"},
  };
  const auto damagedAt = [](std::string line, size_t at, const std::string& bytes) { return line.insert(at, bytes); };
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    std::vector<std::string> damage = {std::string(1, '\0'), std::string(9, '\0'), "\x80", "\xFF"};
    if (charset == kCharsetUTF8) damage.insert(damage.end(), {"\xE4\xB8", "\xE4", "\xBF"});
    for (const auto& [options, first, second, third] : kinds) {
      const Texts whole = ReadAll(Open(first + second + third, options, charset));
      ASSERT_EQ(whole.size(), 3u) << options;
      // Before the prefix, within the separator's word and right behind it.
      for (size_t at = 0; at <= std::string_view("<REC>").size(); ++at) {
        for (const std::string& bytes : damage) {
          const std::string shown = testing::PrintToString(bytes) + " at " + std::to_string(at) + " of " + options;
          EXPECT_EQ(ReadAll(Open(first + damagedAt(second, at, bytes) + third, options, charset)),
                    (Texts{whole[0], Failure(kErrBadRecordHeader), whole[2]}))
              << shown;
          EXPECT_EQ(ReadAll(Open(first + second + damagedAt(third, at, bytes), options, charset)),
                    (Texts{whole[0], whole[1], Failure(kErrBadRecordHeader)}))
              << shown;
          if (first.starts_with("<REC>")) {
            EXPECT_EQ(ReadAll(Open(damagedAt(first, at, bytes) + second + third, options, charset)),
                      (Texts{Failure(kErrBadRecordHeader), whole[1], whole[2]}))
                << shown;
          }
        }
      }
    }
  }
  // The prompt shows the separator without its damage.
  ZKS_RawRecordData head;
  const RawDescPtr raw = Open(std::string("<R\0EC>ID=2\n<CODE>=m\n", 20));
  EXPECT_FALSE(ZKF_ReadRawRecordData(raw.get(), &head));
  EXPECT_EQ(LastErrorPrompt(), "<REC>ID=2");
}

// A damaged separator at the file's end, behind CRLF line ends, behind a value that spans blocks, with a header
// longer than a block, or in a file of nothing else: the reader always moves on, one record at a time.
TEST_F(TaggedText, ADamagedSeparatorAtTheEdgesCostsOnlyItsRecord) {
  const std::string nul(1, '\0'), longText = Repeated("w", 1100);
  const struct {
    std::string data;
    Texts records;
  } cases[] = {
      {"<REC>\n<CODE>=a\n" + nul + "<REC>ID=2", {"CODE=a", Failure(kErrBadRecordHeader)}},
      {"<REC>\n<CODE>=a\n" + nul + "<REC>", {"CODE=a", Failure(kErrBadRecordHeader)}},
      {"<REC>\n<CODE>=a\n" + nul + "<RE", {Failure(kErrNulInText)}},
      {"<REC>\r\n<CODE>=a\r\n" + nul + "<REC>ID=2\r\n<CODE>=m\r\n<REC>ID=3\r\n<CODE>=c\r\n",
       {"CODE=a", Failure(kErrBadRecordHeader), "id 3|CODE=c"}},
      {"<REC>\n<TITLE>=" + longText + "\n" + nul + "<REC>ID=2\n<CODE>=m\n<REC>ID=3\n<CODE>=c",
       {"TITLE=" + longText, Failure(kErrBadRecordHeader), "id 3|CODE=c"}},
      {"<REC>\n<CODE>=a\n" + nul + "<REC>ID=2," + longText + "\n<CODE>=m\n<REC>ID=3\n<CODE>=c",
       {"CODE=a", Failure(kErrBadRecordHeader), "id 3|CODE=c"}},
      {Repeated(nul + "<REC>ID=2\n", 3), Texts(3, Failure(kErrBadRecordHeader))},
      // A run of damage longer than a block before the separator, or inside its word, hides it no more than a short
      // one.
      {"<REC>\n<CODE>=a\n" + Repeated(nul, 1003) + "<REC>ID=2\n<CODE>=m\n<REC>ID=3\n<CODE>=c",
       {"CODE=a", Failure(kErrBadRecordHeader), "id 3|CODE=c"}},
      {"<REC>\n<CODE>=a\n<R" + Repeated("\x80", 5000) + "EC>ID=2\n<CODE>=m\n<REC>ID=3\n<CODE>=c",
       {"CODE=a", Failure(kErrBadRecordHeader), "id 3|CODE=c"}},
      {"<REC>\n<CODE>=a\n" + Repeated(nul, 3000) + "x<REC>ID=2\n<CODE>=m\n<REC>ID=3\n<CODE>=c",
       {Failure(kErrNulInText), "id 3|CODE=c"}},
      {"<REC>\n<CODE>=a\n<REC>" + Repeated(nul, 3000) + "ID=2\n<CODE>=m\n<REC>ID=3\n<CODE>=c",
       {"CODE=a", Failure(kErrBadRecordHeader), "id 3|CODE=c"}},
      {Repeated("\x80<REC>\n", 2) + "<REC>\n<CODE>=c",
       {Failure(kErrBadRecordHeader), Failure(kErrBadRecordHeader), "CODE=c"}},
  };
  for (const auto& [data, records] : cases) {
    EXPECT_EQ(ReadAll(Open(data, "", kCharsetUTF8)), records) << testing::PrintToString(data.substr(0, 40));
  }
  ZKS_RawRecordData head;
  const RawDescPtr raw = Open(Repeated(nul, 2000) + "<REC>ID=2,PWD=secret\n<CODE>=m\n");
  EXPECT_FALSE(ZKF_ReadRawRecordData(raw.get(), &head));
  EXPECT_EQ(LastErrorPrompt(), "<REC>ID=2,PWD=***");
}

// A skip passes over the record that a damaged separator starts as over any other, and stops before the next one.
TEST_F(TaggedText, ASkipStopsAtADamagedSeparator) {
  const std::string data =
      std::string("<REC>ID=1\n<CODE>=a\n\0<REC>ID=2,PWD=secret\n<CODE>=m\n<REC>ID=3\n<CODE>=c\n", 69);
  for (const auto& [count, records] : std::vector<std::pair<int, Texts>>{
           {1, {Failure(kErrBadRecordHeader), "id 3|CODE=c"}}, {2, {"id 3|CODE=c"}}, {3, {}}}) {
    const RawDescPtr raw = Open(data, "", kCharsetUTF8);
    EXPECT_TRUE(ZKF_SkipRawRecordData(raw.get(), count)) << count;
    EXPECT_EQ(ReadAll(raw), records) << count;
  }
  const RawDescPtr raw = Open(data, "", kCharsetUTF8);
  ZKS_RawRecordData head;
  EXPECT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head));
  EXPECT_FALSE(ZKF_ReadRawRecordData(raw.get(), &head));
  EXPECT_EQ(LastErrorPrompt(), "<REC>ID=2,PWD=***");
  EXPECT_EQ(head.sourceOffset, data.find('\0'));
  EXPECT_EQ(head.sourceLength, data.find("<REC>ID=3") - data.find('\0'));
  // A header too long for its block is shown, like a short one, without its damage and with its password hidden.
  EXPECT_EQ(ReadAll(Open(std::string("\0<REC>PWD=secret,", 17) + Repeated("w", 1100), "", kCharsetUTF8)),
            Texts{Failure(kErrBadRecordHeader)});
  EXPECT_TRUE(LastErrorPrompt().starts_with("<REC>PWD=***,w")) << LastErrorPrompt();
}

// A NUL would cut a value for the index and for a host that reads it as a string, and the text behind it would be lost
// unseen: the record is refused instead, by the tag, in each line-oriented kind. NULs that only trail a value's text,
// and a value that no column takes, cost nothing.
TEST_F(TaggedText, ANulInAValueRefusesItsRecord) {
  const std::string nul(1, '\0'), sequence = Kind("SEQUENCE") + "COLUMN_NAME_SEQUENCE = CODE;TITLE;BODY";
  const struct {
    std::string options, data;
    Texts records;
  } cases[] = {
      {"",
       "<REC>\n<CODE>=a\n<REC>\n<TITLE>=before" + nul + "after\n<REC>\n<CODE>=c",
       {"CODE=a", Failure(kErrNulInText), "CODE=c"}},
      {"",
       "<REC>\n<CODE>=a\n<BODY>=b\n" + nul + "<*>= a damaged remark\n<REC>\n<CODE>=c",
       {Failure(kErrNulInText), "CODE=c"}},
      {sequence, "a\n<REC>\nm" + nul + "x\nt\n<REC>\nc", {"CODE=a", Failure(kErrNulInText), "CODE=c"}},
      {sequence, "a\n<REC>\nm\nt\nb\n" + nul + "b\n<REC>\nc", {"CODE=a", Failure(kErrNulInText), "CODE=c"}},
      {Kind("FULLTEXT"), "a\n<REC>\n" + nul + "b\n<REC>\nc", {"BODY=a", Failure(kErrNulInText), "BODY=c"}},
      {sequence, "a\n<REC>\nm" + nul + nul + " \nt\n<REC>\nc", {"CODE=a", "CODE=m" + nul + nul + "|TITLE=t", "CODE=c"}},
      {Kind("FULLTEXT"), "a\n<REC>\nb\n" + nul + "\n<REC>\nc", {"BODY=a", "BODY=b\n" + nul, "BODY=c"}},
      {"COLUMN_NAME_SEQUENCE = CODE", "<REC>\n<NONE>=x" + nul + "y\n<CODE>=m\n", {"CODE=m"}},
  };
  for (const auto& [options, data, records] : cases)
    EXPECT_EQ(ReadAll(Open(data, options)), records) << testing::PrintToString(data);
  ZKS_RawRecordData head;
  const RawDescPtr raw = Open("<REC>\n<TITLE>=before" + nul + "after\n");
  EXPECT_FALSE(ZKF_ReadRawRecordData(raw.get(), &head));
  EXPECT_EQ(LastErrorPrompt(), "TITLE");
}

// Before a separator a NUL is damage in every charset, and a byte above ASCII in each multibyte one, where it begins
// no character before '<'; in a charset of single bytes such a byte is text, and the separator behind it data.
TEST_F(TaggedText, AByteBeforeASeparatorIsDamageOnlyWhereNoTextHoldsIt) {
  constexpr int kFirstAboveAscii = 0x80;
  for (const uint32_t charset : {kCharsetNone, kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    for (int byte = 0; byte <= UINT8_MAX; byte = byte == 0 ? kFirstAboveAscii : byte + 1) {
      const std::string line = static_cast<char>(byte) + std::string("<REC>ID=2");
      const RawDescPtr raw = Open("<REC>\n<CODE>=a\n" + line + "\n<CODE>=m\n<REC>ID=3\n<CODE>=c\n");
      raw->inputCharset = charset;
      const Texts expected = byte == 0 || charset != kCharsetNone
                                 ? Texts{"CODE=a", Failure(kErrBadRecordHeader), "id 3|CODE=c"}
                                 : Texts{"CODE=a\n" + line, "id 3|CODE=c"};
      EXPECT_EQ(ReadAll(raw), expected) << charset << ' ' << byte;
    }
  }
}

// A separator is only a line that begins with one: behind whole text or a blank it is a line of the value before it.
TEST_F(TaggedText, ASeparatorBehindWholeTextIsData) {
  for (const std::string line : {"x<REC>ID=2", " <REC>ID=2", "<xREC>ID=2", "\xE4\xB8\xAD<REC>ID=2"}) {
    EXPECT_EQ(ReadAll(Open("<REC>\n<TITLE>=a\n" + line + "\n<CODE>=m\n", "", kCharsetUTF8)),
              (Texts{"CODE=m|TITLE=a\n" + line}))
        << line;
  }
}

}  // namespace
}  // namespace qmv::test
