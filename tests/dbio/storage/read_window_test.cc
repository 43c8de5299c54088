/*
 * Checks that copies made through a set of read windows give exactly the file's bytes, need few
 * reads once several interleaved walks have settled, and tell a failed read from the end of the
 * file. Each test compares copies from a patterned 1 MiB file with the same slice of the string it
 * was written from.
 */
#include "storage/read_window.h"

#include "file_test_support.h"
#include "kit/files.h"

namespace qmv::test {
namespace {

constexpr size_t kPage = 1024;

std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  // Multiples of 7 repeat every 256 bytes, so without the i / 251 term all pages would be equal;
  // with it, page 0 starts with 0 and page 1 with 4.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251 + seed);
  return bytes;
}

class ReadWindowSetTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(path_, contents_);
    file_.reset(Z_OpenFile(path_.c_str(), kOpenRead));
    ASSERT_TRUE(file_);
    SpreadReadWindows(set_);
  }

  std::string Copy(uint64_t offset, size_t size = kPage) {
    std::string out(size, '\0');
    size_t copied = 0;
    const std::span bytes(reinterpret_cast<uint8_t*>(out.data()), size);
    if (!CopyThroughWindows(set_, file_.get(), offset, bytes, copied)) return "error";
    // Cut to what was copied, so a copy at the end gives an empty string, not "error".
    out.resize(copied);
    return out;
  }

  // Declared first because path_ is built from it, and so destroyed last, after file_ is closed.
  TempDir dir_;
  std::string path_ = dir_.PathOf("file");
  std::string contents_ = Pattern(1 << 20, 0);
  FilePtr file_;
  ReadWindowSet set_;
};

// As a walk over a tree's leaves in key order, through a dozen regions at once.
TEST_F(ReadWindowSetTest, AWalkThroughSeveralRegionsSoonReadsSeldom) {
  constexpr size_t kRegions = 12, kRegionSize = 64 * 1024, kPagesEach = 48, kSettling = 3, kReadsEach = 4;
  const auto walk = [&](size_t from, size_t to) {
    for (size_t page = from; page < to; ++page) {
      for (size_t region = 0; region < kRegions; ++region) {
        const uint64_t offset = region * kRegionSize + page * kPage;
        ASSERT_EQ(Copy(offset), contents_.substr(offset, kPage)) << offset;
      }
    }
  };
  walk(0, kSettling);
  // The remaining 45 pages of 12 regions make 540 copies; a 49th read would strike the fault.
  Z_ArmFault(kFaultRead, kRegions * kReadsEach + 1, kFaultFromThenOn);
  walk(kSettling, kPagesEach);
  EXPECT_FALSE(Z_DisarmFault());
}

TEST_F(ReadWindowSetTest, GivesWhatTheFileHasAndNothingStaleAfterAWrite) {
  const uint64_t size = contents_.size();
  for (const uint64_t offset : {uint64_t{0}, uint64_t{1024}, uint64_t{2048}, uint64_t{2100}, size - 1100, size - 100})
    EXPECT_EQ(Copy(offset), contents_.substr(offset, kPage)) << offset;
  EXPECT_EQ(Copy(size), "");

  // Another seed changes every byte, so any stale one shows.
  const std::string changed = Pattern(contents_.size(), 1);
  WriteFile(path_, changed);
  InvalidateWindows(set_);
  for (const uint64_t offset : {2100, 1024}) EXPECT_EQ(Copy(offset), changed.substr(offset, kPage)) << offset;
}

// A jump reads straight into the caller's buffer, a read just behind it through a window.
TEST_F(ReadWindowSetTest, TellsAFailedReadFromTheEnd) {
  Z_ArmFault(kFaultRead, 1, kFaultFromThenOn);
  EXPECT_EQ(Copy(8 * kPage), "error");
  EXPECT_EQ(Copy(9 * kPage), "error");
  EXPECT_TRUE(Z_DisarmFault());
}

}  // namespace
}  // namespace qmv::test
