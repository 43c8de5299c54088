#include <gtest/gtest.h>
#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/fault.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "fixtures/other_process.h"
#include "fixtures/temp_dir.h"
#include "kit/bytes.h"
#include "kit/files.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

constexpr size_t kPage = 4096;

// Each test starts from an empty cache, gets the limit that it asks for, and leaves the one it found. Pages that the
// tests before it left would count against a small limit in shards that its own reads never evict from.
class ReadCache : public ::testing::Test {
 protected:
  ReadCache() {
    Z_SetReadCacheLimit(0);
    Z_SetReadCacheLimit(limit_);
  }
  ~ReadCache() override { Z_SetReadCacheLimit(limit_); }

  FilePtr OpenCached(const std::string& path) const {
    FilePtr file(Z_OpenFile(path.c_str(), kOpenRead));
    EXPECT_TRUE(file && Z_CacheFileReads(file.get())) << Z_GetLastError();
    return file;
  }

  static bool WriteAt(HZFILE file, uint64_t offset, std::string_view bytes) {
    return Z_SeekFile(file, offset) && WriteAll(file, bytes) && Z_FlushFile(file, kFlushToSystem);
  }

  // The bytes viewed in place, or none when the page is not at hand.
  static std::string ViewAt(HZFILE file, uint64_t offset, size_t count, PageHold& hold) {
    ByteSpan bytes;
    const int64_t viewed = hold.View(file, offset, count, bytes);
    EXPECT_GE(viewed, 0) << Z_GetLastError();
    return viewed > 0 ? std::string(AsText(bytes.first(count))) : "";
  }

  static std::string ReadAt(HZFILE file, uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(Z_ReadFileAt(file, offset, bytes.data(), count, 0));
    return bytes;
  }

  // A reader that stops sets the count of reads to this, and holds up no version from then on; before the last
  // version only a failed reader stops.
  static constexpr uint64_t kNoMoreWaiting = UINT64_MAX / 2;

  // Writes each version of the file whole, one byte value each, once the readers have made so many more reads, and
  // then says it is finished.
  void WriteVersions(const std::string& path, size_t size, int versions, const std::atomic<uint64_t>& reads,
                     uint64_t readsBetween, std::atomic<int>& finished) {
    FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
    for (int version = 1; version <= versions; ++version) {
      const uint64_t enough = std::min(reads.load() + readsBetween, kNoMoreWaiting);
      while (reads.load() < enough) std::this_thread::yield();
      if (HasFailure()) break;
      ASSERT_TRUE(WriteAt(writer.get(), 0, std::string(size, static_cast<char>(version))));
      finished = version;
    }
  }

  TempDir dir_;
  const uint64_t limit_ = Z_GetReadCacheLimit();
};

using ReadCacheThreads = ReadCache;

// A writer in this process, through its own handle, and a reader whose pages outlive every one of its reads.
TEST_F(ReadCache, AgreesWithTheFileUnderRandomWritesAndCuts) {
  Z_SetReadCacheLimit(64 * kPage);  // So that pages are evicted too.
  const std::string path = dir_.PathOf("f");
  FilePtr writer(Z_CreateFile(path.c_str()));
  const FilePtr reader = OpenCached(path);
  std::mt19937 random(1);
  std::string model;
  for (int step = 0; step < 4000; ++step) {
    const size_t somewhere = random() % (model.size() + 2 * kPage);
    const size_t count = random() % (random() % 8 ? 3 * kPage : 40 * kPage);
    switch (random() % 5) {
      case 0:
      case 1: {
        const std::string bytes(count, static_cast<char>('a' + step % 26));
        ASSERT_TRUE(WriteAt(writer.get(), somewhere, bytes));
        if (count > 0) {
          model.resize(std::max(model.size(), somewhere + count));
          model.replace(somewhere, count, bytes);
        }
        break;
      }
      case 2:
        if (step % 8 != 0) break;
        ASSERT_TRUE(Z_TruncateFile(writer.get(), somewhere));
        model.resize(somewhere);
        break;
      default:
        ASSERT_EQ(ReadAt(reader.get(), somewhere, count), model.substr(std::min(somewhere, model.size()), count))
            << "step " << step;
    }
  }
  EXPECT_LE(Z_GetReadCacheBytes(), 64 * kPage);
}

TEST_F(ReadCache, HoldsNoMoreThanItsLimit) {
  const std::string path = dir_.Write("f", std::string(256 * kPage, 'x'));
  for (const uint64_t limit : {uint64_t{0}, uint64_t{8 * kPage}, uint64_t{100 * kPage}}) {
    Z_SetReadCacheLimit(limit);
    const FilePtr reader = OpenCached(path);
    for (uint64_t offset = 0; offset < 256 * kPage; offset += 3000) {
      ASSERT_EQ(ReadAt(reader.get(), offset, 1000), std::string(1000, 'x'));
    }
    EXPECT_LE(Z_GetReadCacheBytes(), limit);
    EXPECT_EQ(Z_GetReadCacheBytes() == 0, limit == 0);
  }
  // A bound lowered at run time holds at once, over pages of every shard.
  Z_SetReadCacheLimit(3 * kPage);
  EXPECT_LE(Z_GetReadCacheBytes(), 3 * kPage);
  EXPECT_GT(Z_GetReadCacheBytes(), 0);
}

// Another process's commit writes the file's header with a newer stamp, as every commit of the engine does.
TEST_F(ReadCache, AReaderThatAttachesAfterAnotherProcessWroteSeesIt) {
  const std::string path = dir_.Write("f", "stamp 1" + std::string(3 * kPage, 'o'));
  FilePtr reader = OpenCached(path);
  ASSERT_EQ(ReadAt(reader.get(), 2 * kPage, 3), "ooo");

  ASSERT_TRUE(InAnotherProcess([&] {
    FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
    return writer && WriteAt(writer.get(), 2 * kPage, "new") && WriteAt(writer.get(), 0, "stamp 2");
  }));
  ASSERT_TRUE(Z_CacheFileReads(reader.get()));  // As a reader does whenever it takes its token.
  EXPECT_EQ(ReadAt(reader.get(), 2 * kPage, 3), "new");
  EXPECT_EQ(ReadAt(OpenCached(path).get(), 0, 7), "stamp 2");
}

// Another process changes the file where neither its size nor its first page shows, before or after this process
// writes it elsewhere: in the middle, or by putting a new file of the same size and first page under its name, which
// may take the same inode. The file's times tell both; the inode's generation tells the second even within one tick of
// the clock. Neither passes for this process's own change.
TEST_F(ReadCache, AReaderThatAttachesSeesAnotherProcessesChangeBesideItsOwnWrite) {
  using Change = bool (*)(const std::string& path);
  const std::pair<const char*, Change> changes[] = {
      {"write in the middle",
       [](const std::string& path) {
         FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
         return writer && WriteAt(writer.get(), 2 * kPage, "new");
       }},
      {"delete and make anew",
       [](const std::string& path) {
         std::string bytes = "head" + std::string(3 * kPage, 'o');
         bytes.replace(2 * kPage, 3, "new");
         return unlink(path.c_str()) == 0 && Z_DownloadToFile(path.c_str(), bytes.data(), bytes.size());
       }},
  };
  const auto writeOwn = [](const std::string& path) {
    FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
    return writer && WriteAt(writer.get(), kPage, "own");
  };
  for (const auto& [name, change] : changes) {
    for (const bool ownFirst : {true, false}) {
      SCOPED_TRACE(std::string(name) + (ownFirst ? " after" : " before") + " this process's write");
      const std::string path = dir_.Write(name, "head" + std::string(3 * kPage, 'o'));
      ASSERT_EQ(ReadAt(OpenCached(path).get(), 0, 3 * kPage).size(), 3 * kPage);
      // The pages stay, and the inode is free to be taken again.
      ASSERT_TRUE(!ownFirst || writeOwn(path));
      ASSERT_TRUE(InAnotherProcess([&] { return change(path); }));
      ASSERT_TRUE(ownFirst || writeOwn(path));

      // Page by page, since a read of a missing page reads those behind it afresh too.
      const FilePtr attached = OpenCached(path);
      const std::string bytes = dir_.Read(name);
      for (uint64_t at = 0; at < bytes.size(); at += kPage) {
        EXPECT_EQ(ReadAt(attached.get(), at, kPage), bytes.substr(at, kPage)) << "at " << at;
      }
    }
  }
}

// A handle keeps reading the file that it opened; the name's new file is another.
TEST_F(ReadCache, AFileReplacedOrCutUnderAReaderReadsOnWithoutFault) {
  const std::string path = dir_.Write("f", std::string(8 * kPage, 'o'));
  const FilePtr reader = OpenCached(path);
  ASSERT_EQ(ReadAt(reader.get(), 5 * kPage, 2), "oo");

  ASSERT_TRUE(Z_RenameFile(dir_.Write("fresh", std::string(8 * kPage, 'n')).c_str(), path.c_str()));
  EXPECT_EQ(ReadAt(reader.get(), 5 * kPage, 2), "oo");
  EXPECT_EQ(ReadAt(reader.get(), 7 * kPage, 2), "oo");
  const FilePtr second = OpenCached(path);
  EXPECT_EQ(ReadAt(second.get(), 5 * kPage, 2), "nn");

  // Cut by another process: what is cached may still be read, but nothing faults, and attaching again tells the truth.
  ASSERT_TRUE(InAnotherProcess([&] { return truncate(path.c_str(), kPage / 2) == 0; }));
  EXPECT_EQ(ReadAt(second.get(), 6 * kPage, 2), "");
  ASSERT_TRUE(Z_CacheFileReads(second.get()));
  EXPECT_EQ(ReadAt(second.get(), 5 * kPage, 2), "");
  EXPECT_EQ(ReadAt(second.get(), kPage / 2 - 2, 10), "nn");
}

// Every call of the library that changes a file in place drops what its readers hold of it, though they keep their
// handles and never attach again.
TEST_F(ReadCache, EveryChangeInPlaceReachesAReaderThatKeepsItsHandle) {
  using Change = bool (*)(const std::string& path);
  const std::pair<const char*, Change> changes[] = {
      {"create over it", [](const std::string& path) { return FilePtr(Z_CreateFile(path.c_str())) != nullptr; }},
      {"cut it", [](const std::string& path) { return Z_SetFileSize(path.c_str(), 2 * kPage - 1) != 0; }},
      {"lengthen it", [](const std::string& path) { return Z_SetFileSize(path.c_str(), 3 * kPage) != 0; }},
      {"append to it",
       [](const std::string& path) {
         FilePtr file(Z_AppendFile(path.c_str()));
         return file && WriteAll(file.get(), "ab") && CloseWrittenFile(file);
       }},
      {"write it anew", [](const std::string& path) { return Z_DownloadToFile(path.c_str(), "nnn", 3) != 0; }},
  };
  for (const auto& [name, change] : changes) {
    const std::string path = dir_.Write("f", std::string(2 * kPage + 2, 'o'));
    const FilePtr reader = OpenCached(path);
    ASSERT_EQ(ReadAt(reader.get(), 2 * kPage - 2, kPage), "oooo");
    ASSERT_EQ(ReadAt(reader.get(), 0, 2), "oo");
    ASSERT_TRUE(change(path)) << name;
    EXPECT_EQ(ReadAt(reader.get(), 0, 4 * kPage), dir_.Read("f")) << name;
  }
}

// A name that goes while the file keeps another (as when replacing files keeps the old one under a second name), or a
// link to the file that goes, leaves the file as it was: the cache goes on hearing of its writes.
TEST_F(ReadCache, AFileThatLosesOneOfItsNamesStillDropsWhatItsWritesChange) {
  using MakeLink = int (*)(const char* file, const char* name);
  for (const auto& [kind, makeLink] : {std::pair<std::string, MakeLink>{"hard", link}, {"symbolic", symlink}}) {
    const std::string path = dir_.Write(kind, std::string(2 * kPage, 'o'));
    const std::string second = dir_.PathOf(kind + " link");
    ASSERT_EQ(makeLink(path.c_str(), second.c_str()), 0);
    const FilePtr reader = OpenCached(path);
    ASSERT_EQ(ReadAt(reader.get(), kPage, 2), "oo");

    ASSERT_TRUE(Z_DeleteFile(second.c_str()));
    ASSERT_EQ(ReadAt(reader.get(), kPage, 2), "oo");
    FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
    ASSERT_TRUE(writer && WriteAt(writer.get(), kPage, "nn"));
    EXPECT_EQ(ReadAt(reader.get(), kPage, 2), "nn") << kind;
  }
}

// A rename onto the name that fails leaves the file under it, and its writes must still reach the readers that keep
// their handles, whichever allocation fails in the meantime.
TEST_F(ReadCache, AFileWhoseNameAFailedRenameLeftInPlaceStillDropsWhatItsWritesChange) {
  ASSERT_EQ(mkdir(dir_.PathOf("folder").c_str(), S_IRWXU), 0);
  for (const std::string source : {"missing", "folder"}) {
    const std::string from = dir_.PathOf(source);
    for (uint64_t nth = 0;; ++nth) {
      const std::string path = dir_.Write(source + " over it", std::string(2 * kPage, 'o'));
      const FilePtr reader = OpenCached(path);
      ASSERT_EQ(ReadAt(reader.get(), kPage, 2), "oo");

      if (nth > 0) Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
      const bool renamed = Z_RenameFile(from.c_str(), path.c_str());
      const bool struck = Z_DisarmFault();
      ASSERT_FALSE(renamed) << source;
      ASSERT_EQ(ReadAt(reader.get(), kPage, 2), "oo");
      FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
      ASSERT_TRUE(writer && WriteAt(writer.get(), kPage, "nn"));
      EXPECT_EQ(ReadAt(reader.get(), kPage, 2), "nn") << source << ", allocation " << nth;
      if (nth > 0 && !struck) break;
    }
  }
}

TEST_F(ReadCache, ViewsOnlyWhatAPageKeptHasAtHand) {
  const std::string path = dir_.Write("f", std::string(kPage, 'o') + std::string(100, 'x'));
  const FilePtr reader = OpenCached(path);
  PageHold hold;
  EXPECT_EQ(ViewAt(reader.get(), kPage, 10, hold), "") << "a page not read yet";
  ASSERT_EQ(ReadAt(reader.get(), 0, kPage + 100).size(), kPage + 100);
  EXPECT_EQ(ViewAt(reader.get(), kPage - 5, 10, hold), "") << "the view would cross the page's end";
  EXPECT_EQ(ViewAt(reader.get(), kPage + 95, 10, hold), "") << "the file ends first";

  ByteSpan bytes;
  ASSERT_EQ(hold.View(reader.get(), kPage + 90, 10, bytes), 10);
  const uint8_t* end = bytes.data() + bytes.size();
  EXPECT_EQ(std::string(end, end + 4), std::string(4, '\0')) << "zeros lie behind the file's last byte";
  ASSERT_EQ(hold.View(reader.get(), kPage - 10, 10, bytes), 10);
  end = bytes.data() + bytes.size();
  EXPECT_EQ(std::string(end, end + 16), std::string(16, '\0')) << "zeros lie behind a whole page";

  const FilePtr uncached(Z_OpenFile(path.c_str(), kOpenRead));
  EXPECT_EQ(ViewAt(uncached.get(), 0, 10, hold), "");
}

// A view is a read: what it shows stays as it was read, whatever drops, evicts, cuts or replaces its page meanwhile,
// while the next read tells the truth.
TEST_F(ReadCache, AViewKeepsItsPageAsItWasRead) {
  struct Change {
    const char* name;
    bool (*make)(const std::string& path, HZFILE writer);
    const char* readAfter;
  };
  const Change changes[] = {
      {"write over it", [](const std::string&, HZFILE writer) { return WriteAt(writer, kPage, "nnnn"); }, "nnnn"},
      {"evict it",
       [](const std::string&, HZFILE) {
         Z_SetReadCacheLimit(0);
         return true;
       },
       "vvvv"},
      {"cut it", [](const std::string&, HZFILE writer) { return Z_TruncateFile(writer, kPage / 2) != 0; }, ""},
      {"replace it",
       [](const std::string& path, HZFILE) {
         const std::string fresh = path + ".new";
         return Z_DownloadToFile(fresh.c_str(), "n", 1) && Z_RenameFile(fresh.c_str(), path.c_str());
       },
       "vvvv"},
  };
  for (const auto& [name, make, readAfter] : changes) {
    Z_SetReadCacheLimit(limit_);
    const std::string path = dir_.Write(name, std::string(3 * kPage, 'v'));
    FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
    const FilePtr reader = OpenCached(path);
    ASSERT_EQ(ReadAt(reader.get(), kPage, kPage), std::string(kPage, 'v'));
    PageHold hold;
    ByteSpan bytes;
    ASSERT_GT(hold.View(reader.get(), kPage, 4, bytes), 0) << name;
    const PageHold copy = hold;
    ASSERT_TRUE(make(path, writer.get())) << name;
    hold.reset();
    EXPECT_EQ(AsText(bytes.first(4)), "vvvv") << name;
    EXPECT_EQ(ReadAt(reader.get(), kPage, 4), readAfter) << name;
    EXPECT_EQ(AsText(bytes.first(4)), "vvvv") << name << ": the page read anew is another";
  }
}

// A view read after its hold is let go is a fault that the address sanitizer finds, as it would were the page freed,
// though the page waits as a spare for the next read instead.
TEST_F(ReadCache, AViewLetGoOfIsOutOfBoundsToTheAddressSanitizer) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the address sanitizer tells";
#else
  const std::string path = dir_.Write("f", std::string(2 * kPage, 'r'));
  FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
  const FilePtr reader = OpenCached(path);
  ASSERT_EQ(ReadAt(reader.get(), 0, 2 * kPage).size(), 2 * kPage);
  PageHold hold;
  ByteSpan bytes;
  ASSERT_GT(hold.View(reader.get(), 0, 4, bytes), 0);
  EXPECT_FALSE(__asan_address_is_poisoned(bytes.data()));
  ASSERT_TRUE(WriteAt(writer.get(), 0, "w"));  // Drops the page; the other keeps it from being the cache's last.
  hold.reset();
  EXPECT_TRUE(__asan_address_is_poisoned(bytes.data()));
  EXPECT_EQ(ReadAt(reader.get(), 0, 4), "wrrr");
  EXPECT_FALSE(__asan_address_is_poisoned(bytes.data())) << "the spare serves the page read anew";
#endif
}

// Each reader of a page finds what the first one noted, until the page goes; a page read anew starts with no notes.
TEST_F(ReadCache, ANoteLivesAndDiesWithItsPage) {
  const std::string path = dir_.Write("f", std::string(kPage + 1, 'w'));
  FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
  const FilePtr reader = OpenCached(path);
  ASSERT_EQ(ReadAt(reader.get(), 0, 4), "wwww");
  ByteSpan bytes;
  PageHold first, second;
  ASSERT_GT(first.View(reader.get(), 0, 4, bytes), 0);
  ASSERT_GT(second.View(reader.get(), 8, 4, bytes), 0);
  auto* note = static_cast<uint8_t*>(Z_GetPageNote(first.get()));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(std::count(note, note + Z_PAGE_NOTE_SIZE, 0), Z_PAGE_NOTE_SIZE);
  note[0] = 7;
  EXPECT_EQ(Z_GetPageNote(second.get()), note);

  ASSERT_TRUE(WriteAt(writer.get(), 0, "n"));
  ASSERT_EQ(ReadAt(reader.get(), 0, 4), "nwww");
  PageHold fresh;
  ASSERT_GT(fresh.View(reader.get(), 0, 4, bytes), 0);
  auto* freshNote = static_cast<uint8_t*>(Z_GetPageNote(fresh.get()));
  ASSERT_NE(freshNote, nullptr);
  EXPECT_EQ(freshNote[0], 0);
  EXPECT_EQ(note[0], 7) << "the old page lives on with its note while it is held";

  first.reset();
  second.reset();
  fresh.reset();
  Z_SetReadCacheLimit(0);
  EXPECT_EQ(Z_GetReadCacheBytes(), 0) << "notes are counted while they live";
}

// What the cache takes from the allocator is what it counts, where the pages overflow the limit and where writes drop
// many of them at once, and what a lower limit or a child of fork() no longer leaves it goes back at once.
TEST_F(ReadCache, TakesNoMemoryBeyondWhatItCountsAndGivesBackWhatItNoLongerHolds) {
  constexpr uint64_t kLimit = 1024 * kPage;
  constexpr uint64_t kLowLimit = 16 * kPage;
  constexpr uint64_t kUncounted = 16 * kPage;   // Tables, which keep their size as they empty, and files' entries.
  constexpr uint64_t kHeldInChild = 2 * kPage;  // The page of the view held across the fork, which the child keeps.
  constexpr size_t kFilePages = 3 * 1024;
  constexpr size_t kPagesAWrite = 64;
  const std::string path = dir_.Write("f", std::string(kFilePages * kPage, 'm'));
  const FilePtr reader = OpenCached(path);
  const FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
  Z_SetReadCacheLimit(kLimit);
  const size_t before = mallinfo2().uordblks;
  std::mt19937 random(1);
  for (int read = 0; read < 8 * static_cast<int>(kFilePages); ++read) {
    ASSERT_EQ(ReadAt(reader.get(), random() % kFilePages * kPage + read % kPage, 1), "m");
  }
  EXPECT_LE(Z_GetReadCacheBytes(), kLimit);
  EXPECT_GE(Z_GetReadCacheBytes(), kLimit - kLimit / 8) << "the pages fill the limit";
  if (mallinfo2().uordblks < before + kLimit / 2) GTEST_SKIP() << "the allocator is not the system's";
  for (uint64_t page = 0; page < kFilePages / 2; page += kPagesAWrite) {
    ASSERT_TRUE(WriteAt(writer.get(), page * kPage, std::string(kPagesAWrite * kPage, 'w')));
  }

  // A view held across the fork keeps its page from being the child's last to go, which would free the spares anyway.
  ASSERT_EQ(ReadAt(reader.get(), (kFilePages - 1) * kPage, 1), "m");
  PageHold held;
  ByteSpan bytes;
  ASSERT_GT(held.View(reader.get(), (kFilePages - 1) * kPage, 1, bytes), 0);
  const uint64_t kept = Z_GetReadCacheBytes();
  const size_t allocated = mallinfo2().uordblks;
  EXPECT_LE(allocated - before, kept + kUncounted);
  EXPECT_TRUE(InAnotherProcess(
      [&] { return Z_GetReadCacheBytes() == 0 && mallinfo2().uordblks + kept <= allocated + kHeldInChild; }));
  held.reset();
  Z_SetReadCacheLimit(kLowLimit);
  EXPECT_LE(Z_GetReadCacheBytes(), kLowLimit);
  EXPECT_LE(mallinfo2().uordblks, before + kLowLimit + kUncounted);
}

// A page that the cache lets go of while readers hold it takes its room, and its note's, until the last of them lets
// go. A child of fork() counts afresh: neither a page that its forking thread lets go of afterwards, nor one that a
// thread it lacks holds for good, is in its count.
TEST_F(ReadCache, APageLetGoOfButHeldIsCountedUntilItsLastHolderLetsGo) {
  const std::string path = dir_.Write("f", std::string(3 * kPage, 'h'));
  const FilePtr reader = OpenCached(path);
  ASSERT_EQ(ReadAt(reader.get(), 0, 3 * kPage).size(), 3 * kPage);
  const auto holdWithNote = [&](uint64_t offset, PageHold& hold) {
    ByteSpan bytes;
    ASSERT_GT(hold.View(reader.get(), offset, 1, bytes), 0);
    ASSERT_NE(Z_GetPageNote(hold.get()), nullptr);
  };
  PageHold mine, copy;
  holdWithNote(0, mine);
  copy = mine;
  std::atomic<bool> holding = false;
  const std::jthread other([&](const std::stop_token& stop) {
    PageHold held;
    holdWithNote(kPage, held);
    holding = true;
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  while (!holding.load()) std::this_thread::yield();

  Z_SetReadCacheLimit(0);
  EXPECT_GE(Z_GetReadCacheBytes(), 2 * (kPage + Z_PAGE_NOTE_SIZE));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool countsNothingOfBefore = Z_GetReadCacheBytes() == 0;
    mine.reset();
    copy.reset();
    const bool letsGoWithoutCount = Z_GetReadCacheBytes() == 0;
    Z_SetReadCacheLimit(limit_);
    ByteSpan bytes;
    PageHold fresh;
    const bool keepsPages =
        ReadAt(reader.get(), 2 * kPage, 1) == "h" && fresh.View(reader.get(), 2 * kPage, 1, bytes) > 0;
    _exit(countsNothingOfBefore && letsGoWithoutCount && keepsPages ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);

  mine.reset();
  EXPECT_GE(Z_GetReadCacheBytes(), 2 * (kPage + Z_PAGE_NOTE_SIZE)) << "a copy holds it still";
  copy.reset();
  EXPECT_LT(Z_GetReadCacheBytes(), 2 * kPage);
}

// The writer writes whole versions of the file, one byte value each, and lets the readers read between them; a reader
// that has seen a version finished never reads an older one afterwards.
TEST_F(ReadCacheThreads, ReadersBesideAWriterNeverMeetAnOlderPage) {
  constexpr size_t kSize = 16 * kPage;
  constexpr int kVersions = 100, kReaders = 3;
  const std::string path = dir_.Write("f", std::string(kSize, '\0'));
  std::atomic<int> finished = 0;
  std::atomic<uint64_t> reads = 0;
  std::vector<std::jthread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      const FilePtr reader = OpenCached(path);
      std::mt19937 random(r);
      const auto readUntilTheLastVersion = [&] {
        while (finished.load() < kVersions) {
          const int seen = finished.load();
          const std::string bytes = ReadAt(reader.get(), random() % kSize, 1 + random() % (2 * kPage));
          for (const char byte : bytes) ASSERT_GE(byte, seen);
          ++reads;
        }
      };
      readUntilTheLastVersion();
      reads = kNoMoreWaiting;
    });
  }
  WriteVersions(path, kSize, kVersions, reads, 2 * kReaders, finished);
}

// As above, with readers that view the pages in place and hold them across the writer's versions, in a cache so small
// that they are evicted under them: a view is never older than what its reader had seen, and stays as it was while it
// is held.
TEST_F(ReadCacheThreads, ViewersBesideAWriterNeverMeetAnOlderPageNorSeeItChange) {
  constexpr size_t kSize = 16 * kPage;
  constexpr int kVersions = 100, kReaders = 3;
  Z_SetReadCacheLimit(8 * kPage);
  const std::string path = dir_.Write("f", std::string(kSize, '\0'));
  std::atomic<int> finished = 0;
  std::atomic<uint64_t> views = 0;
  std::vector<std::jthread> readers;
  struct Held {
    PageHold hold;
    ByteSpan bytes;
    std::string seen;  // What they were when viewed.
  };
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      const FilePtr reader = OpenCached(path);
      std::mt19937 random(r);
      std::vector<Held> held(4);
      const auto unchanged = [](const Held& view) { return AsText(view.bytes) == view.seen; };
      const auto viewUntilTheLastVersion = [&] {
        while (finished.load() < kVersions) {
          const int seen = finished.load();
          const uint64_t offset = random() % kSize;
          if (ReadAt(reader.get(), offset, 1).empty()) continue;
          Held& view = held[random() % held.size()];
          ASSERT_TRUE(unchanged(view));
          view.bytes = {};
          view.seen.clear();
          if (view.hold.View(reader.get(), offset - offset % kPage, kPage, view.bytes) <= 0) continue;
          view.seen = AsText(view.bytes);
          ASSERT_GE(*std::ranges::min_element(view.seen), seen);
          ++views;
        }
      };
      viewUntilTheLastVersion();
      for (const Held& view : held) EXPECT_TRUE(unchanged(view));
      views = kNoMoreWaiting;
    });
  }
  WriteVersions(path, kSize, kVersions, views, 2 * kReaders, finished);
}

// Readers view pages while other readers evict them, and a thread drops the pages of one file over and over, one by
// one or all at once: a view shows its own page's bytes, and keeps them while it is held, however its page went
// meanwhile. In a cache of a few pages the room of each page goes at once to another page of another file; in one of
// many pages, each shard's table holds runs of slots that evictions close up and that grow past the table's first size,
// so that pages move within it under the viewers. The cache holds no more than its bound and the pages that the views
// hold, and nothing once they let go.
struct EvictionCase {
  const char* what;
  size_t
      pages;  // Of each file: in most shards, and more of them than the cache holds in all, since it evicts by shard.
  size_t limitPages;
  int viewsByEach;
};

TEST_F(ReadCacheThreads, ViewsShowTheirOwnPageWhileOthersEvictAndDrop) {
  constexpr size_t kFiles = 3, kReaders = 4, kHeldByEach = 4;
  constexpr std::array<EvictionCase, 2> kCases{{
      {"a few pages", 64, 16, 20000},
      {"tables with runs and grown", 1024, 1536, 20000},
  }};
  for (const EvictionCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each page holds the number of its file and itself in every word.
    const auto wordOf = [&](size_t file, size_t page) { return static_cast<uint32_t>(1 + file * c.pages + page); };
    const auto pageOf = [&](size_t file, size_t page) {
      std::string bytes(kPage, '\0');
      for (size_t at = 0; at < kPage; at += sizeof(uint32_t)) StoreLE<uint32_t>(&bytes[at], wordOf(file, page));
      return bytes;
    };
    std::vector<std::string> paths;
    for (size_t f = 0; f < kFiles; ++f) {
      std::string bytes;
      for (size_t page = 0; page < c.pages; ++page) bytes += pageOf(f, page);
      paths.push_back(dir_.Write(std::string(c.what) + std::to_string(f), bytes));
    }
    Z_SetReadCacheLimit(c.limitPages * kPage);
    struct Held {
      PageHold hold;
      ByteSpan bytes;
      uint32_t word = 0;
    };
    const auto shows = [](const Held& view) {
      for (size_t at = 0; at < view.bytes.size(); at += sizeof view.word)
        if (LoadLE<uint32_t>(view.bytes.data() + at) != view.word) return false;
      return true;
    };
    std::atomic<size_t> done = 0;
    std::atomic<uint64_t> views = 0;
    std::vector<std::jthread> readers;
    for (size_t r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        std::vector<FilePtr> files;
        for (const std::string& path : paths) files.push_back(OpenCached(path));
        std::vector<Held> held(kHeldByEach);
        std::mt19937 random(r);
        for (int i = 0; i < c.viewsByEach && !::testing::Test::HasFailure(); ++i) {
          const size_t f = random() % kFiles, page = random() % c.pages;
          Held& view = held[random() % held.size()];
          ASSERT_TRUE(shows(view)) << "a view held changed";
          view.bytes = {};
          const std::string read = ReadAt(files[f].get(), page * kPage + random() % (kPage / 4) * 4, 4);
          if (read.size() != 4 || LoadLE<uint32_t>(read.data()) != wordOf(f, page)) {
            ADD_FAILURE() << "a read of file " << f << " page " << page;
            return;
          }
          view.word = wordOf(f, page);
          if (view.hold.View(files[f].get(), page * kPage, kPage, view.bytes) <= 0) continue;
          ASSERT_TRUE(shows(view)) << "file " << f << " page " << page << " viewed as another";
          ++views;
        }
        for (const Held& view : held) EXPECT_TRUE(shows(view));
        ++done;
      });
    }
    FilePtr dropped(Z_OpenFile(paths[0].c_str(), kOpenReadWrite));
    std::mt19937 random(kReaders);
    while (done.load() < kReaders) {
      // The same bytes, but the page written goes, or every page of the file.
      const size_t page = random() % c.pages;
      ASSERT_TRUE(random() % 2 ? WriteAt(dropped.get(), page * kPage, pageOf(0, page))
                               : Z_TruncateFile(dropped.get(), c.pages * kPage));
      EXPECT_LE(Z_GetReadCacheBytes(), (c.limitPages + kReaders * kHeldByEach + kReaders) * 2 * kPage);
    }
    readers.clear();
    EXPECT_GT(views.load(), 0u);
    EXPECT_LE(Z_GetReadCacheBytes(), c.limitPages * kPage);
    Z_SetReadCacheLimit(0);
    EXPECT_EQ(Z_GetReadCacheBytes(), 0u);
  }
}

// Readers let go at once of the last pages that the cache has, which a write dropped under them: whichever of them goes
// last, the cache counts nothing afterwards, since pages that its last page leaves as spares would outlive it.
TEST_F(ReadCacheThreads, PagesLetGoOfTogetherLeaveNothingOnceTheLastGoes) {
  constexpr size_t kReaders = 4;
  constexpr int kRounds = 300;
  const std::string path = dir_.Write("f", std::string(kReaders * kPage, 'l'));
  const FilePtr reader = OpenCached(path);
  FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    ASSERT_EQ(ReadAt(reader.get(), 0, kReaders * kPage), std::string(kReaders * kPage, 'l'));
    std::array<PageHold, kReaders> holds;
    for (size_t r = 0; r < kReaders; ++r) {
      ByteSpan bytes;
      ASSERT_GT(holds[r].View(reader.get(), r * kPage, 1, bytes), 0);
    }
    ASSERT_TRUE(WriteAt(writer.get(), 0, std::string(kReaders * kPage, 'l')));
    std::atomic<size_t> ready = 0;
    {
      std::vector<std::jthread> readers;
      for (size_t r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
          ++ready;
          while (ready.load() < kReaders) std::this_thread::yield();
          holds[r].reset();
        });
      }
    }
    ASSERT_EQ(Z_GetReadCacheBytes(), 0u) << "round " << round;
  }
}

// A fork copies the cache into a child of one thread. Another thread reads all the while, so that forks find its locks
// held; the child must still read, and see what its parent wrote after the fork, through a handle attached before it.
// That thread reads within a file that nobody changes, whose pages stay, so that it holds no lock but the cache's: none
// of the allocator, which a fork would wait for, or (some sanitizers' allocators) leave held in the child.
TEST_F(ReadCacheThreads, AForkedChildReadsAndSeesWhatItsParentWroteAfterTheFork) {
  constexpr size_t kSize = 256 * kPage;  // Pages in every shard.
  constexpr int kForks = 200;
  constexpr unsigned kSecondsBeforeAChildIsTakenForStuck = 60;
  const std::string path = dir_.Write("f", std::string(kSize, 'a'));
  const FilePtr reader = OpenCached(path);
  FilePtr writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
  const FilePtr steady = OpenCached(dir_.Write("steady", std::string(kSize, 's')));
  ASSERT_EQ(ReadAt(steady.get(), 0, kSize), std::string(kSize, 's'));
  std::atomic<bool> reading = false;
  const std::jthread busy([&](const std::stop_token& stop) {
    std::array<char, kPage> bytes;
    for (std::mt19937 random(1); !stop.stop_requested(); reading = true) {
      (void)Z_ReadFileAt(steady.get(), random() % (kSize - kPage), bytes.data(), 1 + random() % kPage, 0);
    }
  });
  while (!reading.load()) std::this_thread::yield();
  for (int round = 0; round < kForks && !HasFailure(); ++round) {
    const std::string before(kSize, static_cast<char>('a' + round % 26));
    const std::string after(kSize, static_cast<char>('a' + (round + 1) % 26));
    ASSERT_EQ(ReadAt(reader.get(), 0, kSize), before);
    int written[2];
    ASSERT_EQ(pipe(written), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(kSecondsBeforeAChildIsTakenForStuck);
      close(written[1]);  // So that its read ends, at the latest, with its parent.
      char byte = 0;
      _exit(read(written[0], &byte, 1) == 1 && ReadAt(reader.get(), 0, kSize) == after ? 0 : 1);
    }
    EXPECT_TRUE(WriteAt(writer.get(), 0, after));  // Come what may, the child is let go and waited for.
    EXPECT_EQ(write(written[1], "w", 1), 1);
    close(written[0]);
    close(written[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << "round " << round;
  }
}

// The pages that a child of fork() starts with are its parent's, and it frees them, those of a shard that another
// thread was reading at the fork included. Under an allocator other than the system's, which the counts of
// mallinfo2 do not see, there is nothing to tell.
TEST_F(ReadCacheThreads, AForkedChildFreesThePagesItStartsWith) {
  constexpr size_t kPages = 256;  // In every shard.
  constexpr int kForks = 30;
  const FilePtr steady = OpenCached(dir_.Write("steady", std::string(kPages * kPage, 's')));
  ASSERT_EQ(ReadAt(steady.get(), 0, kPages * kPage).size(), kPages * kPage);
  if (mallinfo2().uordblks < kPages * kPage) GTEST_SKIP() << "the allocator is not the system's";
  std::atomic<bool> reading = false;
  const std::jthread busy([&](const std::stop_token& stop) {
    std::array<char, kPage> bytes;
    for (std::mt19937 random(1); !stop.stop_requested(); reading = true) {
      (void)Z_ReadFileAt(steady.get(), random() % kPages * kPage, bytes.data(), kPage, 0);
    }
  });
  while (!reading.load()) std::this_thread::yield();
  for (int round = 0; round < kForks && !HasFailure(); ++round) {
    const size_t allocated = mallinfo2().uordblks;
    EXPECT_TRUE(InAnotherProcess([&] { return mallinfo2().uordblks + kPages * kPage <= allocated; }))
        << "round " << round;
  }
}

}  // namespace
}  // namespace qmv::test
