// The version links and the mirror map.

#include "file_test_support.h"
#include "storage/ids/link_map.h"
#include "storage/ids/mirror_map.h"

namespace qmv::test {
namespace {

constexpr uint32_t kDatabase = 7;
constexpr char kLinkFile[] = "ZUN_7.IDX.link";
constexpr char kMirrorFile[] = "ZUN_7.IDX.MIR";

// Word n - 1 belongs to identifier n. A superseded version holds its successor times 2 plus 1, the
// newest one the oldest of its chain times 2: linking 5 to 7 gives 15 and 10. Linking 7 to 9 turns
// 7's word into 19, and 9 takes over the 10. Linking 3 to itself succeeds and writes nothing.
TEST(LinkMapTest, ChainsVersionsAndWritesThemOnClosing) {
  TempDir dir;
  IDLinkMapPtr map = OpenIDLinkMap(dir.path(), kDatabase, false);
  ASSERT_TRUE(LinkRecordIDs(*map, 5, 7) && LinkRecordIDs(*map, 3, 3) && FlushIDLinkMap(*map));
  EXPECT_EQ(WordsOf(dir.Read(kLinkFile)), (Words{0, 0, 0, 0, 15, 0, 10}));
  ASSERT_TRUE(LinkRecordIDs(*map, 7, 9));
  // Links not yet flushed are followed too.
  EXPECT_EQ(FollowToCurrent(*map, 5), 9U);
  map.reset();
  EXPECT_EQ(WordsOf(dir.Read(kLinkFile)), (Words{0, 0, 0, 0, 15, 0, 19, 0, 10}));

  map = OpenIDLinkMap(dir.path(), kDatabase, true);
  // An identifier without links answers itself, while 9, the newest of its chain, answers 0, as
  // does 0.
  for (const auto& [id, current] : {std::pair{5U, 9U}, {7U, 9U}, {6U, 6U}, {9U, 0U}, {0U, 0U}}) {
    EXPECT_EQ(FollowToCurrent(*map, id), current) << id;
    EXPECT_EQ(IsRecordSuperseded(*map, id), current == 9) << id;
  }
}

TEST(LinkMapTest, DropsTheLinksOfAnUncommittedBatch) {
  TempDir dir;
  IDLinkMapPtr map = OpenIDLinkMap(dir.path(), kDatabase, false);
  ASSERT_TRUE(LinkRecordIDs(*map, 1, 2) && FlushIDLinkMap(*map) && LinkRecordIDs(*map, 2, 3));
  // Without this, closing the map would write the link from 2 to 3. The flushed link stays: 2 * 2
  // + 1 = 5 and 1 * 2 = 2.
  DropUnflushedLinks(*map);
  map.reset();
  EXPECT_EQ(WordsOf(dir.Read(kLinkFile)), (Words{5, 2}));
}

// Versions above the highest identifier were never committed: their words go, and the versions they superseded are
// current again, naming the oldest of their chain, or nothing when they are that oldest themselves.
TEST(LinkMapTest, ForgetsTheVersionsAboveTheHighestIdentifier) {
  TempDir dir;
  IDLinkMapPtr map = OpenIDLinkMap(dir.path(), kDatabase, false);
  ASSERT_TRUE(LinkRecordIDs(*map, 5, 7) && LinkRecordIDs(*map, 7, 9) && LinkRecordIDs(*map, 2, 3));
  ASSERT_TRUE(ForgetLinksAbove(*map, 7) && FlushIDLinkMap(*map));
  // Version 7 is the newest again and names 5 as 10; the words of 8 and 9 become 0, but the file
  // keeps its length. At the next step 5 is the oldest itself, so its word becomes 0 as well.
  EXPECT_EQ(WordsOf(dir.Read(kLinkFile)), (Words{0, 7, 4, 0, 15, 0, 10, 0, 0}));
  ASSERT_TRUE(ForgetLinksAbove(*map, 5) && FlushIDLinkMap(*map));
  EXPECT_EQ(WordsOf(dir.Read(kLinkFile)), (Words{0, 7, 4, 0, 0, 0, 0, 0, 0}));
}

TEST(LinkMapTest, RefusesWhatItCannotLinkOrFollow) {
  TempDir dir;
  EXPECT_FALSE(LinkRecordIDs(*OpenIDLinkMap(dir.path(), kDatabase, true), 1, 2));
  EXPECT_EQ(ErrorPrompt(), dir.PathOf(kLinkFile)) << "though the file does not exist";
  EXPECT_EQ(TakeError(), 17406);
  EXPECT_FALSE(dir.Has(kLinkFile));
  // The lowest bit of a word is taken, so an identifier has to fit in 31 bits.
  EXPECT_FALSE(LinkRecordIDs(*OpenIDLinkMap(dir.path(), kDatabase, false), 1, 0x80000000));
  EXPECT_EQ(TakeError(), 18029);

  dir.Write(kLinkFile, std::string("\5\0\0\0\3\0\0\0\0\0\0\0", 12));  // 1 to 2, and 2 back to 1.
  // Following links must end even on a circle, which answers 0.
  EXPECT_EQ(FollowToCurrent(*OpenIDLinkMap(dir.path(), kDatabase, true), 1), 0U);
}

TEST(MirrorMapTest, WritesOnlyAtAFlush) {
  TempDir dir;
  EXPECT_EQ(OpenMirrorMap(dir.path(), kDatabase, false), nullptr);
  EXPECT_EQ(TakeError(), 17007);

  MirrorMapPtr map = OpenMirrorMap(dir.path(), kDatabase, true);
  // The highest identifier is accepted but leaves no word, as the three words read below show.
  ASSERT_TRUE(SetMirrorID(*map, 3, 10) && SetMirrorID(*map, 0xFFFFFFFF, 1) && FlushMirrorMap(map.get()));
  EXPECT_EQ(GetMirrorID(*map, 2), 0U);
  // The value for 1 is set after the last flush and is lost: closing this map, unlike a link map,
  // writes nothing.
  ASSERT_TRUE(SetMirrorID(*map, 2, 11) && FlushMirrorMap(map.get()) && SetMirrorID(*map, 1, 12));
  EXPECT_EQ(GetMirrorID(*map, 2), 11U) << "not what was read before the flush";
  map = OpenMirrorMap(dir.path(), kDatabase, true);
  EXPECT_EQ(WordsOf(dir.Read(kMirrorFile)), (Words{0, 11, 10}));
  EXPECT_EQ(GetMirrorID(*map, 4), 0U);
}

TEST(MirrorMapTest, TranslatesSetsBothWays) {
  TempDir dir;
  const MirrorMapPtr map = OpenMirrorMap(dir.path(), kDatabase, true);
  uint32_t source = 0;
  for (const uint32_t local : {9, 0, 7, 9, 4, 7}) {
    // Flushing after the third leaves half of the pairs in the file and half in memory, so the
    // lookups have to join both.
    ASSERT_TRUE(SetMirrorID(*map, ++source, local) && (source != 3 || FlushMirrorMap(map.get())));
  }
  MirroredIDs result;
  // Sources 1 to 6 pair with 11 to 16. Local 9 lies above the bound of 8, 0 means no mirror, and 7
  // occurs twice and keeps its first source, 3, paired with 13. The result is ordered by local
  // identifier.
  ASSERT_TRUE(CollectMirrorIDs(*map, Words{1, 0, 6}, Words{11, 0, 16}, 8, result));
  EXPECT_EQ(result.local, (Words{4, 7}));
  EXPECT_EQ(result.source, (Words{5, 3}));
  EXPECT_EQ(result.paired, (Words{15, 13}));
  // Six sources against two partners cannot be paired.
  EXPECT_FALSE(CollectMirrorIDs(*map, Words{1, 0, 6}, Words{11, 12}, 8, result));
  EXPECT_EQ(TakeError(), 18079);

  Words sources;
  ASSERT_TRUE(FindMirrorSources(*map, Words{7, 8, 4, 0, 7, 9}, sources));
  // Answers keep the order and repetitions of the question, with 0 where there is no source.
  EXPECT_EQ(sources, (Words{3, 0, 5, 0, 3, 1}));
  uint32_t found = 0;
  EXPECT_TRUE(FindMirrorSource(*map, 7, found) && found == 3);
  EXPECT_TRUE(FindMirrorSource(*map, 8, found) && found == 0);

  // Flushed and reopened so that the next search has to read the file, where the fault strikes.
  // Finding nothing is a success with 0; only a failed read returns false.
  ASSERT_TRUE(FlushMirrorMap(map.get()));
  const MirrorMapPtr reopened = OpenMirrorMap(dir.path(), kDatabase, false);
  ASSERT_TRUE(reopened);
  Z_ArmFault(kFaultRead, 1, kFaultOnce);
  EXPECT_FALSE(FindMirrorSource(*reopened, 7, found)) << "A map that cannot be read has not answered.";
  EXPECT_TRUE(Z_DisarmFault());
}

}  // namespace
}  // namespace qmv::test
