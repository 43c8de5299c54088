/*
 * Checks the text form of index frames: parsing it, writing it back, and comparing a new frame
 * with a stored one. Small builders assemble the markup, Parsed turns it into a frame and Text
 * turns the frame into canonical text, so most cases are a pair of input and expected output.
 * Failing input is checked by error number and prompt. The comparison tests also cover the ranks
 * that a new frame takes over from the stored one, which must stay the same for codes already
 * written.
 */
#include "index/frame/frame_text.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "foundation/errors.h"

namespace qmv {
namespace {

std::string Block(const std::string& elements, const std::string& attributes = "") {
  return "<Holoindex" + attributes + ">" + elements + "</Holoindex>";
}
std::string Element(const std::string& name, const std::string& rest = "") {
  return "<Element><Name>" + name + "</Name>" + rest + "</Element>";
}
std::string Feature(const std::string& name, const std::string& rest = "") {
  return "<Feature><Name>" + name + "</Name>" + rest + "</Feature>";
}
// Features count only under this encoding; an element without it loses them in parsing.
std::string Featured(const std::string& name, const std::string& features) {
  return Element(name, "<Encode>FEATURE</Encode>" + features);
}

// A failed parse is reported but does not stop the test, so the caller then works on whatever the
// parser left.
ZKS_IndexFrame Parsed(const std::string& text, bool keepRanks = false, bool defaultUnits = false) {
  ZKS_IndexFrame frame;
  EXPECT_TRUE(ParseIndexFrame(text.c_str(), keepRanks, defaultUnits, frame)) << text << ": " << Z_GetLastError();
  return frame;
}

// The long form also writes the ranks and the defaults that the short form leaves out.
std::string Text(const ZKS_IndexFrame& frame, bool longForm = false) {
  std::string text;
  EXPECT_TRUE(FormatHoloindex(frame, longForm, text));
  return text;
}

TEST(FrameText, TakesItsCanonicalForm) {
  // Units come out in the order SEG, SEN, POS, whatever their case, separators or order in the
  // input. Keywords may be shortened: S means SEG, and Structure=B means BITS, not BRIEF. POS4
  // stays only when it stands without SEG; beside it, it becomes POS. A block without elements
  // vanishes. With Sensitive=FALSE names turn to upper case, so x becomes X. Elements sort by
  // name, but features do not by name alone: C, which has no Value, comes before A and B.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" sen , SEG ;;", "SEG;SEN"},
      {"S;P", "SEG;POS"},
      {"POS;POS4", "POS4"},
      {"SEG;POS4", "SEG;POS"},
      {"POS;" + Block("", " Structure=BITS"), "POS"},
      {Block(Element("b") + Element("a"), " Structure=B") + ";POS",
       "POS;" + Block(Element("a") + Element("b"), " Structure=BITS")},
      {"<holo sens='f' s=ENTIRE/\n> <e> <en>c</enc> <n> x </name> <a>y</a> </el> </h> ",
       Block(Element("X", "<Alias>Y</Alias><Encode>COUNTER</Encode>"), " Structure=ENTIRE/LEVEL Sensitive=FALSE")},
      {Block(Element("a", Feature("dropped"))), Block(Element("a"))},
      {Block(Featured("e", Feature("C") + Feature("B", "<Value>s</Value>") + Feature("A", "<Value>d</Value>"))),
       Block(Featured("e",
                      Feature("C") + Feature("A", "<Value>DIGITAL</Value>") + Feature("B", "<Value>SYMBOL</Value>")))},
  };
  for (const auto& [text, canonical] : cases) EXPECT_EQ(Text(Parsed(text)), canonical) << text;
  // The same empty text gives no units in the first case above; only the last argument brings in
  // the default ones.
  EXPECT_EQ(Text(Parsed("", false, true)), "SEG;SEN;POS");
  // Keeping ranks also adds POS, though the text does not name it.
  EXPECT_EQ(Text(Parsed("SEN;SEG", true)), "SEG;SEN;POS");
}

TEST(FrameText, RanksAreKeptOrRenumbered) {
  // Kept, z holds its 2 and a takes the next free rank, 3, as POS has 1; f holds 9 and g takes the
  // first free one, 1. Renumbered, the given ranks are ignored and names decide: a 2, z 3, f 1, g
  // 2.
  const std::string text = "POS;" + Block("<Element Rank=\"2\"><Name>z</Name></Element>" +
                                          Featured("a", "<Feature Rank=9><Name>f</Name></Feature>" + Feature("g")));
  const auto longForm = [](int a, int f, int g, int z) {
    const auto rank = [](int number) { return " Rank=" + std::to_string(number) + ">"; };
    return "POS;<Holoindex Structure=ENTIRE Sensitive=TRUE><Element" + rank(a) +
           "<Name>a</Name><Encode>FEATURE</Encode>" + "<Feature" + rank(f) +
           "<Name>f</Name><Value>SENSITIVE</Value></Feature><Feature" + rank(g) +
           "<Name>g</Name><Value>SENSITIVE</Value></Feature></Element><Element" + rank(z) +
           "<Name>z</Name><Encode>BOOLEAN</Encode></Element></Holoindex>";
  };
  EXPECT_EQ(Text(Parsed(text, true), true), longForm(3, 9, 1, 2));
  EXPECT_EQ(Text(Parsed(text, false), true), longForm(2, 1, 2, 3));
}

TEST(FrameText, NamesWhatIsWrong) {
  const std::string longName(33, 'n');
  std::string manyElements;
  for (int i = 0; i < 32; ++i) manyElements += Element("e" + std::to_string(i));
  // For broken syntax the prompt is the rest of the text from where parsing stopped; for a bad
  // name or value it is that word. Names and aliases share one space, so an alias b clashes with
  // an element b.
  const struct {
    std::string text;
    int32_t code;
    std::string prompt;
  } cases[] = {
      {"POS;SEGS;SEN", 18052, "SEGS;SEN"},
      {Block("") + ";<again", 18052, "<again"},
      {Block("") + " more", 18052, "more"},
      {"<Holoindex", 18052, ""},
      {Block("", " Structure=\"BITS\""), 18052, "\"BITS\"></Holoindex>"},
      {Block("<Element Rank=32768>"), 18052, "32768></Holoindex>"},
      {Block(Element("a", "<Name>")), 18052, "Name></Element></Holoindex>"},
      {Block(Element("a", Feature("f") + "<F>"), " Structure=BRIEF"), 18052, "></Element></Holoindex>"},
      {Block(Element("a b")), 18017, "a b"},
      {Block(Featured("a", "")), 18021, "</Element></Holoindex>"},
      {Block(Element("rec"), " Sensitive=FALSE"), 18051, "REC"},
      {Block(Element(longName)), 18090, longName},
      {Block(Element("a", "<Encode>COUNTER</Encode>"), " Structure=BITS"), 18092, "COUNTER"},
      {Block("<Element></Element>"), 18093, "</Element></Holoindex>"},
      {Block(Element("a", "<Alias>b</Alias>") + Element("b")), 18094, "b"},
      {Block(Element("a", "<Alias>b</Alias>") + Element("a", "<Alias>c</Alias>")), 18094, "c"},
      {Block(Featured("a", Feature("f=g"))), 18095, "f=g"},
      {Block(Featured("a", Feature(longName))), 18096, longName},
      {Block(Featured("a", Feature("f", "<Value>TEXT</Value>"))), 18097, "TEXT"},
      {Block(Featured("a", Feature("f") + Feature("g", "<Alias>f</Alias>"))), 18098, "f"},
      {"POS;" + Block(manyElements, " Structure=BITS"), 18099, ""},
  };
  for (const auto& [text, code, prompt] : cases) {
    // Starts as a valid frame, whose POS is itself an element, so the last check proves that a
    // failed parse empties it.
    ZKS_IndexFrame frame = Parsed("POS");
    EXPECT_FALSE(ParseIndexFrame(text.c_str(), false, false, frame)) << text;
    char actual[kMaxErrorPrompt];
    Z_GetLastErrorPrompt(actual, sizeof actual);
    EXPECT_EQ(std::pair(Z_GetLastError(), std::string(actual)), std::pair(code, prompt)) << text;
    EXPECT_TRUE(frame.elements.empty());
  }
}

TEST(FrameText, ComesFromAFile) {
  test::TempDir dir;
  // A leading @ names a file to read the frame from. Its UTF-8 byte order mark is skipped and its
  // line ends count as blanks.
  EXPECT_EQ(Text(Parsed("@" + dir.Write("frame", "\xEF\xBB\xBFSEN;\r\nPOS\r\n"))), "SEN;POS");
  ZKS_IndexFrame frame;
  // One byte over 256 KiB. Blanks alone make no syntax error, so the size is what fails.
  EXPECT_FALSE(ParseIndexFrame(("@" + dir.Write("large", std::string(262145, ' '))).c_str(), false, false, frame));
  EXPECT_EQ(Z_GetLastError(), kErrFileTooLarge);
}

TEST(FrameComparison, AllowsAdditionsAndNewAliases) {
  const auto frame = [](const std::string& elements) { return Parsed("POS;" + Block(elements)); };
  const ZKS_IndexFrame stored = frame(Element("b") + Featured("c", Feature("x")));
  const std::tuple<std::string, bool, FrameChange::Kind> cases[] = {
      {Element("b") + Featured("c", Feature("x")), true, FrameChange::kIncompatible},
      {Element("b") + Featured("c", Feature("x") + Feature("y")), false, FrameChange::kAdditions},
      {Element("b", "<Alias>q</Alias>") + Featured("c", Feature("x")), false, FrameChange::kAliases},
      {Featured("c", Feature("x")), false, FrameChange::kIncompatible},
      {Element("b") + Element("c"), false, FrameChange::kIncompatible},
      {Element("b") + Featured("c", Feature("x", "<Value>DIGITAL</Value>")), false, FrameChange::kIncompatible},
  };
  for (const auto& [elements, equal, kind] : cases) {
    ZKS_IndexFrame fresh = frame(elements);
    EXPECT_EQ(CompareIndexFrames(fresh, stored, true, nullptr), equal) << elements;
    // The kind means something only when the frames differ: for equal ones it still reads
    // kIncompatible, so the returned bool must be looked at first.
    FrameChange change;
    EXPECT_EQ(CompareIndexFrames(fresh, stored, false, &change), equal) << elements;
    EXPECT_EQ(change.kind, kind) << elements;
  }

  ZKS_IndexFrame fresh = frame(Element("a") + Element("b") + Featured("c", Feature("x")));
  FrameChange change;
  EXPECT_FALSE(CompareIndexFrames(fresh, stored, false, &change));
  // On its own the new frame would number a, b, c as 2, 3, 4. The comparison gives b and c their
  // stored 2 and 3 back, and a, though first by name, gets the next free rank, 4.
  EXPECT_EQ(std::tuple(fresh.elements[1].rank, fresh.elements[2].rank, fresh.elements[3].rank), std::tuple(4, 2, 3));
}

TEST(FrameComparison, BriefRanksMustFitTheStoredWidth) {
  const ZKS_IndexFrame stored = Parsed("POS;" + Block(Element("a") + Element("b"), " Structure=BRIEF"));
  // The stored ranks 1 to 3 fit in two bits, but the added c gets 4, which needs three. The width
  // goes in through FrameChange, and the kind comes out the same way.
  for (const uint32_t width : {2, 3}) {
    ZKS_IndexFrame fresh = Parsed("POS;" + Block(Element("a") + Element("b") + Element("c"), " Structure=BRIEF"));
    FrameChange change{width};
    // The pass with width 2 leaves an error behind, which would spoil the check for 0 in the next
    // pass.
    Z_ClearError();
    EXPECT_FALSE(CompareIndexFrames(fresh, stored, false, &change));
    EXPECT_EQ(change.kind, width == 3 ? FrameChange::kAdditions : FrameChange::kIncompatible);
    EXPECT_EQ(Z_GetLastError(), width == 3 ? 0 : kErrTooManyElements);
  }
}

}  // namespace
}  // namespace qmv
