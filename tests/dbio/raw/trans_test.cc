#include "codec/byte_codec.h"
#include "codec/errors.h"
#include "kit/bytes.h"
#include "raw_test_support.h"

namespace qmv::test {
namespace {

using namespace std::string_literals;

class Trans : public RawTest {
 protected:
  static constexpr size_t kFileHeaderSize = 38;

  std::string Block(const ZKS_RawColumnData& column, bool isFile = false, uint32_t key = 0, std::string method = "") {
    const ByteEncoderPtr encoder(method.empty() ? nullptr : OpenByteEncoder(method));
    EXPECT_EQ(encoder == nullptr, method.empty());
    return Written([&](HZFILE file) { EXPECT_TRUE(ZKF_WriteTRANSColumn(&column, file, isFile, key, encoder.get())); });
  }

  static std::string HandMadeBlock(const std::string& texts, const std::string& data, uint32_t claimedExtra = 0) {
    ByteVector lengths = {1};
    AppendLE<uint16_t>(lengths, texts.size());
    AppendLE<uint32_t>(lengths, data.size() + claimedExtra);
    return std::string(AsText(lengths)) + texts + data;
  }

  // Three records; the second has `block` between two good columns.
  RawDescPtr OpenAround(const std::string& block) {
    const std::string data = TransFile({{{"CODE", "a"}}, {{"CODE", "b"}}}, true) + block +
                             Block(TransColumn("KEYS", "k")) + '\0' + TransFile({{{"CODE", "c"}}});
    return Open(data, Kind("TRANSPORT"));
  }

  FilePtr FileOf(const std::string& bytes) { return FilePtr(Z_OpenFile(dir.Write("trans", bytes).c_str(), kOpenRead)); }
};

TEST_F(Trans, HeadersHaveTheirLayoutAndReadBack) {
  const ZKS_RawRecordData written = {5, 2, 7, "word", 0x100000002, 99};
  const std::string bytes = Written([&](HZFILE file) { EXPECT_TRUE(ZKF_WriteTRANSRecord(&written, file, 1)); });
  EXPECT_EQ(bytes, std::string(16, '\xFF') + "\x14\0\x08\0UTF8\0\0\0\0\0\0\0\0\0\0\0\0\xD0\x40"s +
                       "\0\2\0\0\0\x63\0\0\0\2\0\0\0\7\0\0\0\5\0word\0"s +
                       HandMadeBlock("DOCID\0STORAGE=1\0"s, "5\0"s));
  EXPECT_EQ(ReadAll(Open(bytes + Block(TransColumn("CODE", "a")), Kind("TRANSPORT"))),
            Texts{"id 5|sc 2|ug 7|pwd word|CODE=a"});
  uint64_t source = 0;
  int length = 0;
  EXPECT_TRUE(ZKF_GetSourceTRANS(FileOf(bytes).get(), 0, &source, &length));
  EXPECT_EQ(source, written.sourceOffset);
  EXPECT_EQ(length, 99);
}

TEST_F(Trans, TheFileHeaderOverridesTheInputCharset) {
  database.AddColumn("标题", "PHRASE");
  Z_SetLocaleCharset(kCharsetGB18030);
  const std::string data =
      TransFile({{{InCharset("标题", kCharsetGB18030), InCharset("中文", kCharsetGB18030)}}}, true);
  Z_SetLocaleCharset(kCharsetUTF8);
  EXPECT_EQ(ReadAll(Open(data, Kind("TRANSPORT"))), Texts{"标题=中文"});
}

TEST_F(Trans, ColumnsMakeTheRoundTrip) {
  std::string text, binary;
  for (int i = 0; i < 4000; ++i) {
    text += "word" + std::to_string(i % 50);
    binary += "\0\xFF"s + static_cast<char>(i % 7 + 1);
  }
  for (const std::string method : {"", "LZWV", "LZSS", "LZSSV12-4", "GZIP", "QLZ"}) {
    for (const uint32_t key : {0u, 0xC0FFEEu}) {
      for (const std::string format : {"", "HTML", "BMP", "JPEG"}) {
        for (const bool isFile : {false, true}) {
          SCOPED_TRACE(method + ' ' + format + ' ' + std::to_string(key) + (isFile ? " file" : ""));
          const bool isText = format.empty() || format == "HTML";
          const std::string& value = isText ? text : binary;
          const std::string given = isFile ? dir.Write("value", value) : value;
          const std::string block = Block(TransColumn("BODY", given, format, "S"), isFile, key, method);
          const bool isCompressed = !method.empty() && method != "QLZ" && format != "JPEG";
          EXPECT_EQ(block.size() < value.size(), isCompressed);
          EXPECT_EQ(block.find(value) != block.npos, !isCompressed && key == 0);

          ZKS_RawColumnData column;
          ASSERT_EQ(ZKF_ReadTRANSColumn(FileOf(block).get(), nullptr, &column, key, nullptr), 1);
          const MemPtr<char> owner(column.data);
          EXPECT_TRUE(std::string(column.data, column.length) == (isText ? value + '\0' : value));
          EXPECT_EQ((Texts{column.name, column.formatName, column.storageName}), (Texts{"BODY", format, "S"}));
        }
      }
    }
  }
}

TEST_F(Trans, AColumnReadForARecordIsAlsoDescribedToTheCaller) {
  const RawDescPtr raw = Open("", Kind("TRANSPORT"));
  ZKS_RawColumnData column;
  ASSERT_EQ(
      ZKF_ReadTRANSColumn(FileOf(Block(TransColumn("KEYS", "abc", "TEXT", "S"))).get(), raw.get(), &column, 0, nullptr),
      1);
  EXPECT_EQ((Texts{column.name, column.formatName, column.storageName}), (Texts{"KEYS", "TEXT", "S"}));
  EXPECT_EQ(column.length, 4u);
  EXPECT_EQ(column.data, nullptr);
  EXPECT_EQ(TakeRecord(*raw, {}), "KEYS[TEXT]=abc");
}

TEST_F(Trans, ShortValuesAndEmptyFilesAreNotCompressed) {
  EXPECT_GT(Block(TransColumn("BODY", std::string(192, 'x')), false, 0, "GZIP").size(), 192u);
  EXPECT_LT(Block(TransColumn("BODY", std::string(193, 'x')), false, 0, "GZIP").size(), 192u);
  EXPECT_EQ(Block(TransColumn("BODY", dir.Write("empty", "")), true, 0, "GZIP"), "");
}

TEST_F(Trans, OneBadRecordCostsOnlyItself) {
  const std::string large(2000, 'x');
  const std::pair<std::string, int32_t> cases[] = {
      {Block(TransColumn("NONE", "x")), kErrUnknownTag},
      {Block(TransColumn("BODY", large)), kErrRecordTooLarge},
      {Block(TransColumn("BODY", "x"), false, 1234), kErrBadEncryptText},
      {HandMadeBlock("BODY\0ENCRYPT=0.0\0"s, "data"), kErrBadEncryptText},
      {HandMadeBlock("BODY\0ENCRYPT=0.0.F\0"s, "data"), kErrBadEncryptText},
      {HandMadeBlock("BODY\0ENCRYPT=0.0.E\0"s, "no gzip"), kErrDecodeBytes},
  };
  for (const auto& [bad, code] : cases) {
    const RawDescPtr raw = OpenAround(bad);
    raw->recordSizeLimit = 1000;
    EXPECT_EQ(ReadAll(raw), (Texts{"CODE=a", Failure(code), "CODE=c"})) << bad;
  }
  const RawDescPtr raw = OpenAround(Block(TransColumn("BODY", large, "", "alone")));
  raw->recordSizeLimit = 1000;
  EXPECT_EQ(ReadAll(raw), (Texts{"CODE=a", "CODE=b|BODY=" + large + "|KEYS=k", "CODE=c"}));
}

TEST_F(Trans, APackedColumnCountsTheBytesItUnpacksTo) {
  const std::string large(5000, 'x'), part(600, 'y');
  const auto packed = [&](const char* name, const std::string& value, const char* storage = "") {
    return Block(TransColumn(name, value, "", storage), false, 0, "GZIP");
  };
  const std::pair<std::string, Texts> cases[] = {
      {packed("BODY", large), {"CODE=a", Failure(kErrRecordTooLarge), "CODE=c"}},
      {packed("BODY", part) + packed("KEYS", part), {"CODE=a", Failure(kErrRecordTooLarge), "CODE=c"}},
      {packed("BODY", part), {"CODE=a", "CODE=b|BODY=" + part + "|KEYS=k", "CODE=c"}},
      {packed("BODY", large, "alone"), {"CODE=a", "CODE=b|BODY=" + large + "|KEYS=k", "CODE=c"}},
  };
  for (const auto& [block, expected] : cases) {
    ASSERT_LT(block.size(), 200u);
    const RawDescPtr raw = OpenAround(block);
    raw->recordSizeLimit = 1000;
    EXPECT_EQ(ReadAll(raw), expected) << block.size();
  }
}

// Damage to the frame leaves no length to trust, so the damaged record reaches to the next record that holds up: a
// zero byte, a header, and columns that end at a zero byte or the file's end. Zeros and the bytes 0 and 1 in the
// values passed over on the way make no record.
TEST_F(Trans, ADamagedFrameCostsOnlyItsRecord) {
  const std::string binary = "\0\1\0\0"s + std::string(40, '\0') + "\1\5\0";
  for (const std::string& bad :
       {"\2"s, HandMadeBlock("", "x"), HandMadeBlock("BODY\0"s, "", 5000), HandMadeBlock("BODY\0"s, "", UINT32_MAX),
        HandMadeBlock("BODY\0"s, "x", 3), "\2"s + Block(TransColumn("IMAGE", binary, "BMP"))}) {
    EXPECT_EQ(ReadAll(OpenAround(bad)), (Texts{"CODE=a", Failure(kErrBadTransFile), "CODE=c"})) << bad;
    const RawDescPtr raw = OpenAround(bad);
    EXPECT_FALSE(ZKF_SkipRawRecordData(raw.get(), 2));
    EXPECT_EQ(Z_GetLastError(), kErrBadTransFile);
    EXPECT_EQ(ReadAll(raw), Texts{"CODE=c"});
  }
}

// Read on their own, outside a raw descriptor, a damaged frame and a bad byte after the file header leave the file at
// its end, so that a caller that reads on finds nothing more.
TEST_F(Trans, TheLowLevelReadersStopAtDamage) {
  for (const std::string& bad : {"\2"s, HandMadeBlock("", "x"), HandMadeBlock("BODY\0"s, "", 5000)}) {
    const FilePtr file = FileOf(bad + Block(TransColumn("KEYS", "k")));
    ZKS_RawColumnData column;
    EXPECT_EQ(ZKF_ReadTRANSColumn(file.get(), nullptr, &column, 0, nullptr), -1);
    EXPECT_EQ(Z_GetLastError(), kErrBadTransFile);
    EXPECT_TRUE(Z_EndOfFile(file.get()));
  }
  std::string records = TransFile({{{"CODE", "a"}}, {{"CODE", "b"}}}, true);
  const FilePtr file = FileOf(records.replace(kFileHeaderSize, 1, "\5"));
  ZKS_RawRecordData record;
  EXPECT_EQ(ZKF_ReadTRANSRecord(file.get(), &record, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Z_GetLastError(), kErrBadTransFile);
  EXPECT_TRUE(Z_EndOfFile(file.get()));
}

// Columns that each hold a zero byte and a record's header lead from every zero byte among them to the same damage at
// their end. The damaged record still reaches to the record behind them; and the search walks them about once, where
// walking them again from each zero byte would take half a minute for these few thousand.
TEST_F(Trans, DamageAtTheEndOfALongRunOfColumnsIsPassed) {
  const std::string column = HandMadeBlock("a\0"s, "\0"s + std::string(16, '\7') + "\1\0"s);
  std::string run = "\2"s;
  for (int count = 0; count < 3000; ++count) run += column;
  EXPECT_EQ(ReadAll(OpenAround(run + '\7')), (Texts{"CODE=a", Failure(kErrBadTransFile), "CODE=c"}));
}

TEST_F(Trans, DamageWithNoRecordBehindItEndsTheFile) {
  const std::string good = TransFile({{{"CODE", "a"}}}, true);
  const std::string records = TransFile({{{"CODE", "a"}}, {{"CODE", "b"}}}, true);
  const std::pair<std::string, Texts> cases[] = {
      {good + "\0"s + std::string(10, '\0'), {"CODE=a", Failure(kErrBadTransFile)}},  // a header cut short
      {good + Block(TransColumn("BODY", "text")).substr(0, 12), {Failure(kErrBadTransFile)}},
      // The byte after the file header was the first record's boundary: only the second can be found.
      {std::string(records).replace(kFileHeaderSize, 1, "\5"), {Failure(kErrBadTransFile), "CODE=b"}},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(ReadAll(Open(data, Kind("TRANSPORT"))), expected);
}
}  // namespace
}  // namespace qmv::test
