/*
 * Creates postings files in a temporary directory and compares their bytes with fixed layouts,
 * then opens them again after single bytes were altered. The fixture's helpers all work on one
 * file name, so a later creation within a case replaces the earlier file. Besides the layout, the
 * cases cover what a frame text decides, which replacement frames are accepted, and how a
 * replacement looks to another process while it is being written.
 */
#include <gtest/gtest.h>

#include "fixtures/other_process.h"
#include "fixtures/temp_dir.h"
#include "foundation/errors.h"
#include "host/memory_host.h"
#include "index/postings/postings_frame.h"
#include "kit/files.h"

namespace qmv {
namespace {

using namespace std::string_literals;

std::string WithElements(const std::string& units, const std::string& elements) {
  return units + ";<Holoindex Structure=BRIEF Sensitive=FALSE>" + elements + "</Holoindex>";
}

const std::string kTitle =
    "<Element><Name>title</Name><Alias>ti</Alias><Encode>FEATURE</Encode>"
    "<Feature><Name>year</Name><Value>DIGITAL</Value></Feature></Element>";

class PostingsFile : public testing::Test {
 protected:
  // A failed creation is only recorded here; the open is tried all the same and its pointer is the
  // result.
  PostingsFilePtr Created(const std::string& frame, FileVariant variant = FileVariant::kLive) {
    EXPECT_TRUE(CreateInvFile(1, 2, dir.path(), frame.c_str(), variant, 6.0F));
    return OpenInvFile(1, 2, dir.path(), true, variant);
  }
  PostingsFilePtr Open() { return OpenInvFile(1, 2, dir.path(), true); }

  test::TempDir dir;
  const std::string name = "ZUN_1_2.INV";
};

TEST_F(PostingsFile, BeginsAsHeaderAndFrame) {
  ASSERT_TRUE(Created("SEG;SEN;POS"));
  const std::string bytes = dir.Read(name);
  ASSERT_EQ(bytes.size(), 111U);
  EXPECT_EQ(LoadLE<float>(bytes.data()), 6.0F);
  // From byte 32 on: the file's length 0x6F = 111, three units, the frame's length 0x0F = 15 and
  // its position 0x60 = 96. Position and length add up to the file's length, since no list is
  // stored yet.
  EXPECT_EQ(bytes.substr(32, 24), "\x6F\0\0\0\0\0\0\0\3\0\0\0\x0F\0\0\0\x60\0\0\0\0\0\0\0"s);
  // Byte 87 is the frame code, bytes 88 to 95 complete the header, and the three units follow with
  // five bytes each.
  EXPECT_EQ(bytes.substr(87), "\7\0\0\0\0\0\0\0\0SEG\0\1SEN\0\1POS\0\1"s);

  ASSERT_TRUE(Created(WithElements("POS", kTitle)));
  // An octal escape ends after three digits, so "\0002" is a zero byte followed by the digit 2.
  // Names and aliases are stored in capitals.
  EXPECT_EQ(dir.Read(name).substr(87), "\2\6\2\0\0\1\0\0\0POS\0\1TITLE\0\5TI\0002\0001\0YEAR\0\0001\0\1"s);
}

TEST_F(PostingsFile, FrameDecidesCodeAndBriefWidth) {
  const std::pair<std::string, int> codes[] = {{"POS", 1}, {"SEN;POS", 3}, {"SEG", 5}, {"SEG;SEN", 7}, {"POS4", 11}};
  for (const auto& [units, code] : codes) {
    EXPECT_EQ(Created(units)->frameCode, code);
    EXPECT_EQ(Created(WithElements(units, kTitle))->frameCode, code + 1);
  }
  for (const auto& [rank, width] : {std::pair{5, 6}, {16, 7}, {100, 9}, {20000, 16}}) {
    const std::string element = "<Element Rank=" + std::to_string(rank) + "><Name>a</Name></Element>";
    const PostingsFilePtr file = Created(WithElements("POS", element), FileVariant::kOptimized);
    EXPECT_EQ(file->briefWidth, width);
    // The mask covers the bits that the width leaves over: a width of 7 leaves 25 bits, so the
    // mask is 0x1FFFFFF.
    EXPECT_EQ(file->briefMask(), (1U << (32 - width)) - 1);
  }
  ASSERT_TRUE(CreateAinvFile(1, 2, dir.path(), FileVariant::kLive, 6.0F));
  EXPECT_EQ(OpenAinvFile(1, 2, dir.path(), true)->frameCode, 101);
}

TEST_F(PostingsFile, OldFormatKeepsItsShortHeaderAndTakesTheDatabasesMethod) {
  host::MemoryHost host;
  host.AddDatabase(1, dir.path()).dict.invertMode = 0;
  ASSERT_TRUE(Created("POS"));
  // The old header ends at byte 88. Cutting eight bytes shortens the file from 101 to 93, so the
  // length at 32 and the frame position at 48 are rewritten to agree with it.
  std::string bytes = dir.Read(name).erase(88, 8);
  StoreLE<float>(bytes.data(), 4.5F);
  StoreLE<uint64_t>(&bytes[32], bytes.size());
  StoreLE<uint64_t>(&bytes[48], 88);
  dir.Write(name, bytes);

  PostingsFilePtr file = OpenInvFile(1, 2, dir.path(), false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->method, "LZBC");
  // Marked as changed, so that the last comparison covers what closing writes and not only the
  // bytes planted above.
  file->dirty = true;
  ASSERT_TRUE(ClosePostingsFile(file));
  EXPECT_EQ(dir.Read(name).substr(87), "\1POS\0\1"s);
}

TEST_F(PostingsFile, RefusesDamage) {
  EXPECT_FALSE(Open());
  EXPECT_EQ(Z_GetLastError(), kErrNoIndexFile);
  ASSERT_TRUE(Created(WithElements("POS", kTitle)));
  const std::string sound = dir.Read(name);
  // The frame here has two units in 28 bytes. A count of 3 at byte 40 is one too many, a length of
  // 20 at byte 44 cuts the frame short, and 0x7F at byte 47 makes that length exceed the file. At
  // byte 3 the same value turns the version 6.0 into a NaN.
  const std::tuple<size_t, char, int32_t> cases[] = {
      {3, 0x7F, 18115},  {21, '\x80', 18053}, {40, 3, 18117}, {44, 20, 18117},
      {47, 0x7F, 18117}, {88, 32, 18117},     {92, 0, 18117},
  };
  for (const auto& [offset, byte, code] : cases) {
    // Each case alters a new copy of the sound bytes, so that damage does not add up.
    dir.Write(name, std::string(sound).replace(offset, 1, 1, byte));
    EXPECT_FALSE(Open()) << offset;
    EXPECT_EQ(Z_GetLastError(), code) << offset;
  }
}

TEST_F(PostingsFile, FrameGrowsAndKeepsItsRanks) {
  const std::string frame = WithElements("POS", kTitle);
  ASSERT_TRUE(Created(frame));
  const std::string before = dir.Read(name);
  EXPECT_TRUE(ReplaceIndexFrame(1, 2, dir.path(), frame.c_str()));
  // A frame that drops units is refused, and the file must keep its bytes even then.
  for (const char* other : {"", "POS"}) {
    EXPECT_FALSE(ReplaceIndexFrame(1, 2, dir.path(), other));
    EXPECT_EQ(Z_GetLastError(), kErrFrameDiffers);
  }
  EXPECT_EQ(dir.Read(name), before);

  ASSERT_TRUE(
      ReplaceIndexFrame(1, 2, dir.path(), WithElements("POS", kTitle + "<Element><Name>a</Name></Element>").c_str()));
  const PostingsFilePtr file = Open();
  ElementKind kind{};
  // POS is unit 1 and the title unit 2, so the added element gets 3. An element with an alias is
  // found by the alias alone, in either case of letters.
  EXPECT_EQ(LookupLimitUnit(file.get(), "a", &kind), 3);
  EXPECT_EQ(kind, ElementKind::kBoolean);
  EXPECT_EQ(LookupLimitUnit(file.get(), "Ti"), 2);
  EXPECT_EQ(LookupLimitUnit(file.get(), "title"), -1);
  EXPECT_EQ(LookupLimitUnit(nullptr, "rec"), 0);
  EXPECT_TRUE(LookupLimitFeature(file.get(), "ti", "Year")->digital);
  EXPECT_FALSE(LookupLimitFeature(file.get(), "a", "year"));
}

// A frame is rewritten in place, and a reader of another process that meets it half written can tell it from damage:
// before each of its writes the file is marked.
TEST_F(PostingsFile, AReplacedFrameIsMarkedForOtherProcessesUntilItIsWhole) {
  ASSERT_TRUE(Created(WithElements("POS", kTitle)));
  const FilePtr reader(Z_OpenFile(dir.PathOf(name).c_str(), kOpenRead));
  ASSERT_TRUE(reader);
  test::Peer writer([&](const test::Turns& given) {
    test::Turns turns = given;
    Z_SetFaultPause(test::WaitForTurn, &turns);
    // The writer stops at its first write until it is given its turn, which holds the file in its
    // half written state.
    Z_ArmFault(kFaultWrite, 1, kFaultPause);
    const bool replaced =
        ReplaceIndexFrame(1, 2, dir.path(), WithElements("POS", kTitle + "<Element><Name>a</Name></Element>").c_str());
    // Disarming tells whether the fault was met: without a pause the case would prove nothing, so
    // that counts as a failure too.
    return Z_DisarmFault() && replaced;
  });
  // Waits for the writer to reach its pause; looking earlier could find the file still untouched.
  ASSERT_TRUE(writer.turns.Hear());
  EXPECT_TRUE(Z_IsFileChangedElsewhere(reader.get()));
  EXPECT_TRUE(writer.turns.Tell(true));
  EXPECT_TRUE(writer.Finished());
  EXPECT_FALSE(Z_IsFileChangedElsewhere(reader.get()));
}

}  // namespace
}  // namespace qmv
