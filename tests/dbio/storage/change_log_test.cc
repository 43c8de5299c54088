/*
 * Checks the change log by driving blocks through begin, record, commit and close, then comparing
 * the log file's bytes. Lines of a block wait until a commit puts them in the file, and closing
 * drops those still waiting. The later tests make writes fail and put bytes into the file by hand,
 * to show which remains of a failed commit are cut off, and when.
 */
#include "storage/change_log.h"

#include "file_test_support.h"
#include "host/memory_host.h"

namespace qmv::test {
namespace {

class ChangeLogTest : public testing::Test {
 protected:
  ChangeLogPtr Begin(LogBlockKind kind) { return BeginLogBlock(database_.dict, kind); }
  std::string Log() const { return dir_.Read("ZUN_7.LOG"); }

  TempDir dir_;
  host::MemoryHost host_;
  // Must stay below `dir_` and `host_`, since its initializer uses both.
  host::Database& database_ = host_.AddDatabase(7, dir_.path());
};

TEST_F(ChangeLogTest, WritesTheColumnsAndPairsOfAnUpdate) {
  const uint32_t price = database_.AddColumn("price", "NUMBER").columnId;
  const uint32_t note = database_.AddColumn("note", "CHAR").columnId;
  // CR and LF each become a space, so the value stays on one line. The empty note keeps its "=",
  // while "text" and the missing price leave the bare column name.
  const LoggedColumn columns[] = {{price, "12.5;\r\n3"}, {note, ""}, {note, "text"}, {price, std::nullopt}};
  EXPECT_FALSE(HasChangeLog(dir_.path(), 7));
  const ChangeLogPtr log = BeginLogBlock(database_.dict, LogBlockKind::kUpdate, columns, ";");
  // The pair 6, 0 is accepted but yields no line.
  ASSERT_TRUE(LogRecordID(log.get(), 5, 9) && LogRecordID(log.get(), 6, 0) && CommitLogBlock(log.get()));
  EXPECT_EQ(Log(), "<UPDATE>\nCOLUMN:price=12.5;  3\nCOLUMN:note=\nCOLUMN:note\nCOLUMN:price\nSEPARATOR:;\n5:9\n");
  EXPECT_TRUE(HasChangeLog(dir_.path(), 7));

  const LoggedColumn unknown[] = {{99, "1"}};
  EXPECT_EQ(BeginLogBlock(database_.dict, LogBlockKind::kUpdate, unknown), nullptr);
}

TEST_F(ChangeLogTest, ClosingDropsItsOwnUncommittedLinesAndNoOthers) {
  ChangeLogPtr first = Begin(LogBlockKind::kInsert);
  ASSERT_TRUE(LogRecordID(first.get(), 7) && LogRecordID(first.get(), 0) && CommitLogBlock(first.get()));
  ASSERT_TRUE(LogRecordID(first.get(), 8));
  // Commits a second block while 8 still waits in the first, so closing the first must not touch
  // what now follows its lines.
  ASSERT_TRUE(CommitLogBlock(Begin(LogBlockKind::kEmpty).get()));
  first.reset();
  EXPECT_EQ(Log(), "<INSERT>\n7\n<EMPTY>\n");
}

TEST_F(ChangeLogTest, ALongBlockCommitsItselfAndAFailedWriteIsCutOff) {
  ChangeLogPtr log = Begin(LogBlockKind::kDelete);
  for (uint32_t id = 1000; id < 2000; ++id) ASSERT_TRUE(LogRecordID(log.get(), id));
  const std::string committed = Log();
  // The heading's 9 bytes and 802 lines of 5 make 4019 bytes. The ids 1802 to 1999 still wait.
  EXPECT_TRUE(committed.starts_with("<DELETE>\n1000\n") && committed.ends_with("\n1801\n"));

  Z_ArmFault(kFaultWrite, 1, kFaultOnce);
  EXPECT_FALSE(CommitLogBlock(log.get()));
  Z_DisarmFault();
  // After a failed commit the block takes no more ids.
  EXPECT_FALSE(LogRecordID(log.get(), 2000));
  dir_.Write("ZUN_7.LOG", committed + "180");  // As if the write had got some way.
  log.reset();
  EXPECT_EQ(Log(), committed);
}

TEST_F(ChangeLogTest, RemainsThatCannotBeCutAreCutBeforeTheNextBlock) {
  ASSERT_TRUE(CommitLogBlock(Begin(LogBlockKind::kEmpty).get()));
  const std::string committed = Log();
  ChangeLogPtr failed = Begin(LogBlockKind::kInsert);
  ASSERT_TRUE(LogRecordID(failed.get(), 7));
  // The fault lasts, so that closing the block cannot cut the file either.
  Z_ArmFault(kFaultWrite, 1, kFaultFromThenOn);
  EXPECT_FALSE(CommitLogBlock(failed.get()));
  dir_.Write("ZUN_7.LOG", committed + "<INSERT>\n7\n");  // As if the write had gone through and its flush failed.
  failed.reset();
  EXPECT_EQ(Log(), committed + "<INSERT>\n7\n");
  const ChangeLogPtr blocked = Begin(LogBlockKind::kDelete);
  EXPECT_FALSE(LogRecordID(blocked.get(), 4) && CommitLogBlock(blocked.get())) << "Nothing goes behind what did not.";
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_EQ(Log(), committed + "<INSERT>\n7\n");

  // With writes working again, the remains go first and the earlier <EMPTY> block stays.
  const ChangeLogPtr next = Begin(LogBlockKind::kDelete);
  ASSERT_TRUE(LogRecordID(next.get(), 3) && CommitLogBlock(next.get()));
  EXPECT_EQ(Log(), committed + "<DELETE>\n3\n");
}

// Another writer may have gone on behind them, or made the log anew, even to the same length.
TEST_F(ChangeLogTest, RemainsThatNoLongerEndTheLogAreLeftAlone) {
  // The second pair is 11 bytes on both sides, so the length alone cannot tell them apart.
  const std::pair<std::string, std::string> cases[] = {{"<INSERT>\n7", "<EMPTY>\n<INSERT>\n9\n"},
                                                       {"<INSERT>\n7\n", "<DELETE>\n9\n"}};
  for (const auto& [remains, other] : cases) {
    dir_.Write("ZUN_7.LOG", "");
    ChangeLogPtr failed = Begin(LogBlockKind::kInsert);
    ASSERT_TRUE(LogRecordID(failed.get(), 7));
    Z_ArmFault(kFaultWrite, 1, kFaultFromThenOn);
    EXPECT_FALSE(CommitLogBlock(failed.get()));
    dir_.Write("ZUN_7.LOG", remains);
    failed.reset();
    EXPECT_TRUE(Z_DisarmFault());

    // Replaces the remains before the next block begins, which must then append and cut nothing.
    dir_.Write("ZUN_7.LOG", other);
    const ChangeLogPtr next = Begin(LogBlockKind::kDelete);
    ASSERT_TRUE(LogRecordID(next.get(), 3) && CommitLogBlock(next.get()));
    EXPECT_EQ(Log(), other + "<DELETE>\n3\n") << remains;
  }
}

}  // namespace
}  // namespace qmv::test
