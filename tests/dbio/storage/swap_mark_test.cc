#include "storage/rebuild/swap_mark.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/temp_dir.h"

namespace qmv::test {
namespace {

// Beside each index, and the record files, what a swap killed after its rename left: the new file in the place, the
// old one under its second name.
class SwapMarks : public testing::Test {
 protected:
  static constexpr const char* kStems[] = {"ZUN_1_3", "ZUN_1_31", "ZUN_11_3", "ZUN_1"};
  using Names = std::map<std::string, std::string>;

  void SetUp() override {
    for (const std::string stem : kStems) {
      dir_.Write(stem + ".IDX", "new " + stem);
      dir_.Write(stem + ".IDX.z0123456789abcdef.OLD", "old " + stem);
    }
    before_ = Contents();
  }

  Names Contents() const {
    Names names;
    for (const std::string& name : dir_.List()) names[name] = dir_.Read(name);
    return names;
  }

  TempDir dir_;
  Names before_;
};

TEST_F(SwapMarks, AnIndexsMarkPutsBackOnlyWhatItsOwnSwapMovedAside) {
  const std::string mark = IndexSwapMarkPath(dir_.path(), 1, 3);
  EXPECT_EQ(mark, dir_.PathOf("ZUN_1_3.IDX.SWAP"));
  dir_.Write("ZUN_1_3.IDX.SWAP", "");
  ASSERT_TRUE(RecoverBrokenIndexSwap(dir_.path(), 1, 3));
  Names expected = before_;
  expected["ZUN_1_3.IDX"] = "old ZUN_1_3";
  expected.erase("ZUN_1_3.IDX.z0123456789abcdef.OLD");
  EXPECT_EQ(Contents(), expected);
}

TEST_F(SwapMarks, TheMarksOfOtherSwapsPutNothingBack) {
  for (const char* other : {"ZUN_1_31.IDX.SWAP", "ZUN_11_3.IDX.SWAP", "ZUN_1.IDX.SWAP"}) dir_.Write(other, "");
  const Names marked = Contents();
  ASSERT_TRUE(RecoverBrokenIndexSwap(dir_.path(), 1, 3));
  EXPECT_EQ(Contents(), marked);
}

// Without a mark the swap was done: what it moved aside goes, and only that. Column 0 names no index.
TEST_F(SwapMarks, SettlingAnIndexDeletesOnlyWhatItsDoneSwapsMovedAside) {
  ASSERT_TRUE(SettleIndexSwaps(dir_.path(), 1, 0));
  EXPECT_EQ(Contents(), before_);
  ASSERT_TRUE(SettleIndexSwaps(dir_.path(), 1, 3));
  Names expected = before_;
  expected.erase("ZUN_1_3.IDX.z0123456789abcdef.OLD");
  EXPECT_EQ(Contents(), expected);
}

}  // namespace
}  // namespace qmv::test
