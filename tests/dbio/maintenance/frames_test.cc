#include "library.h"

namespace qmv::test {
namespace {

TEST(Frames, ANewFrameFitsNeedsARebuildOrIsRefused) {
  const std::string stored = ElementFrame(Element("a"), "");
  Library library(0, "", stored);
  const auto differ = [](const std::string& frame) { return ZKF_DifferDBIndexFrame(1, kBody, frame.c_str()); };
  EXPECT_EQ(differ("POS"), 1) << "An empty index can take any frame.";
  library.Add(1, 3);
  EXPECT_EQ(differ(stored), 0);
  EXPECT_EQ(differ(ElementFrame(Element("a") + Element("b"), "SEG;SEN;POS;")), 0);
  EXPECT_EQ(differ(ElementFrame(Element("a", "<Alias>x</Alias>"), "")), 1);
  EXPECT_EQ(differ(""), -1);
  EXPECT_EQ(Z_GetLastError(), kErrFrameDiffers);
  EXPECT_EQ(differ("<Holo"), -1);
  EXPECT_EQ(ZKF_DifferDBIndexFrame(1, kCode, "<Holo"), 0);
}

TEST(Frames, TheShortFormIsNeverCut) {
  const auto format = [](const std::string& text) {
    std::vector<char> out(text.size() + 1, '#');
    return std::string(ZKF_FormatDBIndexFrame(text.c_str(), out.data()) ? out.data() : "refused");
  };
  EXPECT_EQ(format("pos , seg"), "SEG;POS");
  EXPECT_EQ(format(""), "");
  EXPECT_EQ(format("POS;<Holoindex"), "refused");
  const std::string abbreviated = "<H S=E><E><N>a</N><E>B</E></E></H>";
  EXPECT_EQ(format(abbreviated), abbreviated);

  const TempDir dir;
  const std::string reference = "@" + dir.Write("frame", "pos , seg");
  EXPECT_EQ(format(reference), reference);
  EXPECT_EQ(dir.Read("frame"), "SEG;POS");
  char same[] = "pos , seg";
  EXPECT_TRUE(ZKF_FormatDBIndexFrame(same, same));
  EXPECT_STREQ(same, "pos , seg");
}

TEST(Frames, ConvertedNamesOutlastLaterLoads) {
  const std::string frame = ElementFrame(Element("标题", "<Alias>题名</Alias>"));
  const Contents expected = [&] { return Library(400, "", frame).Read(); }();
  Z_SetLocaleCharset(kCharsetGB18030);
  Library library(0, "", InCharset(frame, kCharsetGB18030));
  library.StartCache();
  library.Add(1, 200);
  Z_SetLocaleCharset(kCharsetUTF8);
  ASSERT_TRUE(ZKF_AlterDBIndexFrame(1, kCharsetGB18030)) << Z_GetLastError();
  library.Add(201, 400);
  ZKF_AuditDBMaint();
  EXPECT_EQ(ZKF_DifferDBIndexFrame(1, kBody, frame.c_str()), 0);
  EXPECT_TRUE(library.Read() == expected);
}

TEST(Frames, AttributesAreCheckedByColumnType) {
  const TempDir dir;
  const struct {
    const char* type;
    std::string text;
    int32_t result;
  } cases[] = {
      {"DOCUMENT", "SEN;POS", 1},
      {"document", "POS;<Holoindex", -kErrBadFrameText},
      {"PHRASE", "", -kErrIndexTakesNoFrame},
      {"CHAR", "", 0},
      {"CHAR", "^a(b)\r\n\n[一-龥]+\n", 2},
      {"CHAR", "@" + dir.Write("two", "a\nb"), 2},
      {"CHAR", "@" + dir.Write("none", ""), 0},
      {"CHAR", "@" + dir.Write("huge", std::string(0x40001, '\n')), -kErrFileTooLarge},
      {"CHAR", "a\n(b\nc", -kErrBadPattern},
  };
  for (const auto& [type, text, result] : cases) {
    const int32_t count = ZKF_CheckDBIndexAttrs(type, text.c_str());
    EXPECT_EQ(count == -1 ? -Z_GetLastError() : count, result) << type << ' ' << text;
  }
  EXPECT_EQ(LastErrorPrompt(), "(b\nc");
}

}  // namespace
}  // namespace qmv::test
