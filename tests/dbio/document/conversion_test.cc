/*
 * Checks ZKF_TranslateFile and ZKF_ConvertColumn against iconv and against short byte strings with
 * known results. Column holds a source, an output buffer and the request that points into both, so
 * a test alters fields of the request and then converts. In file mode the output buffer receives
 * the name of a new file under the fixture's temp folder, which has to be removed before the
 * fixture is destroyed.
 */
#include <iconv.h>
#include <sys/stat.h>

#include "documents.h"

namespace qmv::test {
namespace {

using Conversion = DocumentTest;

constexpr const char* kIconvNames[] = {"", "GB18030", "BIG5", "UTF-8"};

// Twice the input is room enough: the widest growth is two UTF-8 bytes becoming four in GB18030. A
// result of 0 rules out failure and also characters that iconv could only approximate.
std::string ByIconv(std::string text, uint32_t charset) {
  std::string out(2 * text.size(), '\0');
  char *from = text.data(), *to = out.data();
  size_t left = text.size(), room = out.size();
  const iconv_t converter = iconv_open(kIconvNames[charset], "UTF-8");
  EXPECT_EQ(iconv(converter, &from, &left, &to, &room), 0u);
  iconv_close(converter);
  return out.substr(0, out.size() - room);
}

// From GB18030 to UTF-8 in memory.
struct Column {
  explicit Column(const std::string& text, int32_t capacity = 100) : source(text), output(capacity, '#') {}
  std::string Convert(uint32_t options = 0) {
    const int32_t length = ZKF_ConvertColumn(&request, options);
    if (length < 0) return "error " + std::to_string(Z_GetLastError());
    // The buffer starts out full of '#', so a NUL here was written by the conversion.
    EXPECT_EQ(output[length], '\0');
    return std::string(output.data(), length);
  }

  std::string source;
  std::vector<char> output;
  // Has to stay declared after source and output, whose addresses it takes. A copied Column would
  // still point into the buffers of the first.
  ZKS_ConvertColumn request = {source.c_str(), kCharsetGB18030, -1,
                               output.data(),  kCharsetUTF8,    static_cast<int32_t>(output.size())};
};

TEST_F(Conversion, OfFilesAndColumnsAgreesWithIconv) {
  for (uint32_t from = kCharsetGB18030; from <= kCharsetUTF8; ++from) {
    for (uint32_t to = kCharsetGB18030; to <= kCharsetUTF8; ++to) {
      std::string text;
      // A pair with BIG5 gets text that BIG5 can hold; 功, 許 and 蓋 have a backslash, 0x5C, as their
      // second byte there. The other text has 𠀀, four bytes long in both UTF-8 and GB18030.
      while (text.size() < 20000)
        text += from == kCharsetBIG5 || to == kCharsetBIG5 ? "功能，許蓋 a\r\n" : "简体𠀀é€ a\n";
      const std::string expected = ByIconv(text, to);
      const std::string path = dir.Write("source", ByIconv(text, from));
      EXPECT_EQ(ZKF_TranslateFile(path.c_str(), from, 0, textPath.c_str(), to, 0), std::ssize(expected));
      EXPECT_EQ(dir.Read("text"), expected);

      Column column(dir.Read("source"), 50000);
      column.request.sourceCharset = from;
      column.request.targetCharset = to;
      EXPECT_EQ(column.Convert(), expected);
      column.request.source = path.c_str();
      column.request.fileMode = 1;
      EXPECT_EQ(ZKF_ConvertColumn(&column.request, 0), std::ssize(expected));
      EXPECT_EQ(ReadFile(column.output.data()), expected);
      std::filesystem::remove(column.output.data());
      column.request.outputCapacity = 5000;
      EXPECT_EQ(column.Convert(), "error 17489");
    }
  }
}

TEST_F(Conversion, StopsAColumnAtItsLimits) {
  // Six bytes of UTF-8 and the NUL just fit into 7.
  EXPECT_EQ(Column("\xD6\xD0\xCE\xC4", 7).Convert(), "中文");
  EXPECT_EQ(Column("\xD6\xD0\xCE\xC4", 6).Convert(), "error 17489");
  // 81 30 81 starts a four-byte character that the end cuts off, and is dropped without an error.
  // D6 before a blank is an error instead, since a blank can't be a trail byte.
  EXPECT_EQ(Column("\xD6\xD0\x81\x30\x81").Convert(), "中");
  EXPECT_EQ(Column("a\xD6 bcd").Convert(), "error 17490");
  EXPECT_EQ(LastErrorPrompt(), "\xD6 bcd");
  EXPECT_EQ(Column("a\xD6 bcd").Convert(kConvertSubstitute), "a? bcd");
  Column counted("\xD6\xD0\xCE\xC4");
  counted.request.sourceLength = 3;
  EXPECT_EQ(counted.Convert(), "中");
}

// The output file is the one made where nothing lay when its name was chosen, its user's alone whatever the umask. A
// conversion that fails leaves none.
TEST_F(Conversion, AColumnIsConvertedIntoAFileOfItsUserAlone) {
  const auto intoFile = [&](const std::string& text) {
    Column column(dir.Write("source", text), kMaxPath);
    column.request.fileMode = 1;
    // With no umask the mode comes from the creating call alone. The mask belongs to the whole
    // process, so it is put back before the early return.
    const mode_t umaskBefore = umask(0);
    const int32_t length = ZKF_ConvertColumn(&column.request, 0);
    umask(umaskBefore);
    if (length < 0) return "error " + std::to_string(Z_GetLastError());
    struct stat status = {};
    EXPECT_EQ(lstat(column.output.data(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::string_view(column.output.data()).starts_with(temp.path() + '/'));
    const std::string converted = ReadFile(column.output.data());
    std::filesystem::remove(column.output.data());
    return converted;
  };
  EXPECT_EQ(intoFile("\xD6\xD0\xCE\xC4"), "中文");
  EXPECT_EQ(intoFile("a\xD6 bcd"), "error 17490");
}

TEST_F(Conversion, MovesHitsWithTheText) {
  Column column(InCharset("中a\n文字b", kCharsetGB18030));
  // In GB18030 a lies at 2 and 文字 at 4 to 7; in UTF-8 they start at 3 and 5. The second hit's
  // first part ends inside 文 and grows to the whole character, 3 bytes. Offset 50 is past the end,
  // so that hit is dropped.
  ZKU_HitPoint hits[] = {{.span = {2, 1, 0}}, {.span = {4, 1, 3}}, {.span = {50, 1, 0}}};
  column.request.hits = hits;
  column.request.hitCount = 3;
  column.request.hitMode = kHitSpans;
  column.Convert();
  EXPECT_EQ(int{column.request.hitCount}, 2);
  EXPECT_EQ(hits[0].span.offset, 3u);
  EXPECT_EQ(std::tuple(hits[1].span.offset, hits[1].span.firstLength, hits[1].span.secondLength), std::tuple(5u, 3, 3));

  // Lines and columns count from zero: in 文字b, columns 2 and 5 become 3 and 7.
  hits[0].place = {1, 2, 1, 5};
  column.request.hitCount = 1;
  column.request.hitMode = kHitPlaces;
  column.Convert();
  const auto place = hits[0].place;
  EXPECT_EQ(std::tuple(place.startLine, place.startColumn, place.endLine, place.endColumn), std::tuple(1, 3, 1, 7));
}

TEST_F(Conversion, TranslatesAFileInPlaceOrNotAtAll) {
  // The NUL ends the text, so 6 bytes come out: a signature of three and 中.
  const std::string path = dir.Write("file", std::string("\xEF\xBB\xBF中\0rest", 11));
  EXPECT_EQ(ZKF_TranslateFile(path.c_str(), kCharsetUTF8, 0, nullptr, kCharsetUTF8, kTranslateWithSignature), 6);
  EXPECT_EQ(dir.Read("file"), "\xEF\xBF\xBE中");
  EXPECT_EQ(ZKF_TranslateFile(path.c_str(), kCharsetUTF8, 0, dir.PathOf("./file").c_str(), kCharsetGB18030, 0), 2);
  EXPECT_EQ(dir.Read("file"), "\xD6\xD0");

  uint32_t charset = 0;
  EXPECT_EQ(ZKF_TranslateFile(path.c_str(), 0, Z_RecogniseCharsub("iso-8859-1", &charset), "", kCharsetUTF8, 0), 4);
  EXPECT_EQ(dir.Read("file"), "ÖÐ");
  // BIG5 has neither Ö nor Ð. Both ways of naming the output must leave the source as it was and
  // no second file.
  for (const char* output : {"", textPath.c_str()}) {
    EXPECT_EQ(ZKF_TranslateFile(path.c_str(), kCharsetUTF8, 0, output, kCharsetBIG5, 0), -1);
    EXPECT_EQ(Z_GetLastError(), kErrUntranslatable);
    EXPECT_EQ(dir.Read("file"), "ÖÐ");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"file"});
  }
}

}  // namespace
}  // namespace qmv::test
