/*
 * Checks how the names of database, index and column files are built, how such files are deleted,
 * which file versions are accepted, how a time stamp advances and how the flush threshold follows
 * from the memory size. Tests that touch the disk do so in a temporary directory. Several
 * expectations read the library's last error, which outlives the call that set it, so the order of
 * calls within a test matters.
 */
#include <gtest/gtest.h>
#include <zunkit/clock.h>
#include <zunkit/fault.h>

#include <ctime>

#include "fixtures/temp_dir.h"
#include "fixtures/texts.h"
#include "foundation/errors.h"
#include "foundation/file_names.h"
#include "foundation/file_version.h"
#include "foundation/settings.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

using enum FileVariant;

TEST(FileNames, FollowTheScheme) {
  // The directory comes without a slash here and with one in ofIndex; both must end up with a
  // single slash behind it.
  const auto ofDatabase = [](uint32_t kind, FileVariant variant) {
    return MakeDBFileName("D", 12, DBFileKind{kind}, variant);
  };
  const auto ofIndex = [](uint32_t columnId, uint32_t kind, FileVariant variant) {
    return MakeIndexFileName("D/", 12, columnId, IndexFileKind{kind}, variant);
  };
  // A zero column or number becomes '*', which turns the name into a pattern: parts 0 and 7 give
  // "*_7". 4000000000 exceeds a signed 32-bit integer, so the parts must be printed unsigned. The
  // last three rows hold an unknown kind or variant and yield an empty name.
  const std::pair<std::string, const char*> cases[] = {
      {ofDatabase(0, kLive), "D/ZUN_12.*"},
      {ofDatabase(1, kOptimized), "D/ZUN_12.data.OPT"},
      {ofDatabase(2, kLive), "D/ZUN_12.IDX"},
      {ofDatabase(3, kTemporary), "D/ZUN_12.IDX.FLT.TMP"},
      {ofDatabase(4, kOptimized), "D/ZUN_12.IDX.link"},
      {ofDatabase(5, kOptimized), "D/ZUN_12.IDX.MIR"},
      {ofDatabase(6, kLive), "D/ZUN_12.text"},
      {ofDatabase(7, kLive), "D/ZUN_12.bit"},
      {ofDatabase(8, kLive), "D/ZUN_12.CEN"},
      {ofDatabase(14, kTemporary), "D/ZUN_12.LOG"},
      {ofIndex(0, 0, kLive), "D/ZUN_12_*.*"},
      {ofIndex(3, 10, kLive), "D/ZUN_12_3.IDX"},
      {ofIndex(3, 11, kOptimized), "D/ZUN_12_3.INV.OPT"},
      {ofIndex(3, 12, kLive), "D/ZUN_12_3.AIDX"},
      {ofIndex(3, 13, kTemporary), "D/ZUN_12_3.AINV.TMP"},
      {MakeColumnFileName("D", 12, 3, 0, 7, "txt"), "D/ZUN_12_3_*_7.txt"},
      {MakeColumnFileName("D", 12, 3, 4000000000, 0, ".txt"), "D/ZUN_12_3_4000000000_*.txt"},
      {MakeColumnFileName("D", 12, 3, 1, 1, ""), "D/ZUN_12_3_1_1.data"},
      {ofDatabase(9, kLive), ""},
      {ofDatabase(1, FileVariant{3}), ""},
      {ofIndex(3, 9, kLive), ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(name, expected);
  EXPECT_EQ(Z_GetLastError(), kErrUnknownFileKind);
}

TEST(FileNames, RemovingADatabaseSparesItsNeighboursAndTheLastError) {
  const TempDir dir;
  // Neighbours share digits with 12: a pattern "ZUN_12*" would also take ZUN_123.data. The names
  // stand in byte order because the list is compared whole with List().
  const std::vector<std::string> spared = {"ZUN_1.data", "ZUN_123.data", "ZUN_123_1.IDX", "ZUN_1_12.IDX", "notes.txt"};
  for (const std::string& name : spared) dir.Write(name, "x");
  for (const char* name : {"ZUN_12.data", "ZUN_12.IDX.MAP", "ZUN_12_3.INV.OPT", "ZUN_12_3_1_1.txt"})
    dir.Write(name, "x");
  Z_SetLastError(kErrBadDate, nullptr);
  RemoveDBFiles(12, dir.path());
  EXPECT_EQ(dir.List(), spared);
  EXPECT_EQ(Z_GetLastError(), kErrBadDate);
}

TEST(FileNames, PendingFilesAreDeletedOnlyOnRequest) {
  const TempDir dir;
  ZKS_PendingFiles files;
  AddPendingFileName(files, dir.Write("kept", "x"));
  // Passing false must still empty the list, or the second call, which deletes, would take "kept"
  // as well.
  FreePendingFileNames(files, false);
  // The missing file is queued first, so failing to delete it must not keep "deleted" from being
  // removed.
  AddPendingFileName(files, dir.PathOf("missing"));
  AddPendingFileName(files, dir.Write("deleted", "x"));
  FreePendingFileNames(files, true);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"kept"});
}

TEST(FileVersions, AnUnknownOneIsNamedWithItsFile) {
  for (const float version : {6.1f, 6.0f, 5.0f, 4.52f, 4.51f, 4.5f, 4.1f, 4.01f, 4.0f}) {
    EXPECT_TRUE(CheckFileVersion(version, nullptr)) << version;
  }
  EXPECT_FALSE(CheckFileVersion(7, nullptr));
  EXPECT_EQ(LastErrorPrompt(), "7");
  const TempDir dir;
  const FilePtr file(Z_CreateFile(dir.PathOf("a").c_str()));
  // 4.53 lies between two accepted versions, so a mere range check would let it pass.
  EXPECT_FALSE(CheckFileVersion(4.53f, file.get()));
  EXPECT_EQ(Z_GetLastError(), kErrFileVersion);
  EXPECT_EQ(LastErrorPrompt(), "4.53, " + dir.PathOf("a"));
}

TEST(TimeStamps, TakeTheClockOrElseAddOneSecondEvenInSummerTime) {
  const char* zone = std::getenv("TZ");
  // The zone's name is copied, since setenv may invalidate the text that getenv returned.
  const ScopeExit restore([hadZone = zone != nullptr, name = std::string(zone ? zone : "")] {
    hadZone ? setenv("TZ", name.c_str(), 1) : unsetenv("TZ");
    tzset();
    Z_SetClock(0);
  });
  // Under this rule clocks jump from 2:00 to 3:00 on 29 March 2009. The stamp 1:59:59 of that day
  // must still become 2:00:00, which a sum made in local time would miss.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const S_LocalTime now = {2008, 7, 1, 12, 0, 0};
  Z_SetClock(z_mktime(&now));
  // The year takes two bytes, high byte first: 7 * 256 + 0xD8 = 2008. The empty stamp and the one
  // of 0xFF bytes take the clock; the others are not behind it and gain a second, carrying as far
  // as 2047 into 2048.
  const std::pair<PackedDate, PackedDate> cases[] = {
      {{}, {7, 0xD8, 7, 1, 12, 0, 0}},
      {{7, 0xD8, 7, 1, 12, 0, 0}, {7, 0xD8, 7, 1, 12, 0, 1}},
      {{7, 0xD9, 3, 29, 1, 59, 59}, {7, 0xD9, 3, 29, 2, 0, 0}},
      {{7, 0xDC, 2, 28, 23, 59, 59}, {7, 0xDC, 2, 29, 0, 0, 0}},
      {{7, 0xFF, 12, 31, 23, 59, 59}, {8, 0, 1, 1, 0, 0, 0}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {7, 0xD8, 7, 1, 12, 0, 0}},
  };
  for (auto [stamp, next] : cases) {
    AdvanceTimeStamp(stamp);
    EXPECT_EQ(stamp, next);
  }
}

TEST(FlushThreshold, IsAnEighthOfTheMemoryInWholeMegabytes) {
  EXPECT_EQ(FlushThreshold(), 8u << 20);
  // 100 / 8 is rounded down to 12, 5000 / 8 = 625 is cut to 128, and 1 / 8 is raised to 8.
  for (const auto& [memory, megabytes] : {std::pair(100u, 12u), {5000, 128}, {1, 8}}) {
    SetFlushThreshold(memory);
    EXPECT_EQ(FlushThreshold(), megabytes << 20);
  }
}

}  // namespace
}  // namespace qmv::test
