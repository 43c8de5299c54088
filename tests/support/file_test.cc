#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/fault.h>
#include <zunkit/provider.h>

#include <filesystem>
#include <random>

#include "fixtures/other_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/texts.h"
#include "kit/files.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(File, AgreesWithAStringUnderRandomCalls) {
  TempDir dir;
  FilePtr file(Z_CreateFile(dir.PathOf("f").c_str()));
  std::mt19937 random(1);
  std::string model;
  size_t offset = 0;
  for (int step = 0; step < 3000; ++step) {
    const size_t count = random() % (random() % 8 ? 300 : 150'000);
    const size_t somewhere = random() % (model.size() + 1);
    std::string bytes(count, static_cast<char>(step));
    const auto from = [&](size_t at) { return model.substr(std::min(at, model.size()), count); };
    switch (random() % 7) {
      case 0:
      case 1:
        ASSERT_TRUE(WriteAll(file.get(), bytes));
        if (count > 0) {
          model.resize(std::max(model.size(), offset + count));
          model.replace(offset, count, bytes);
        }
        offset += count;
        break;
      case 2:
        bytes.resize(Z_ReadFile(file.get(), bytes.data(), count, 0));
        ASSERT_EQ(bytes, from(offset));
        offset += bytes.size();
        break;
      case 3:
        bytes.resize(Z_ReadFileAt(file.get(), somewhere, bytes.data(), count, 0));
        ASSERT_EQ(bytes, from(somewhere));
        break;
      case 4: ASSERT_TRUE(Z_SeekFile(file.get(), offset = somewhere)); break;
      case 5:
        ASSERT_TRUE(Z_SeekFileFore(file.get(), count % 50));
        offset += count % 50;
        break;
      default:
        if (step % 16 != 0) break;
        ASSERT_TRUE(Z_TruncateFile(file.get(), somewhere));
        model.resize(somewhere);
    }
    ASSERT_EQ(Z_GetFileOffset(file.get()), offset);
    ASSERT_EQ(Z_EndOfFile(file.get()) != 0, offset >= model.size());
  }
  EXPECT_FALSE(Z_FileError(file.get()));
  ASSERT_TRUE(CloseWrittenFile(file));
  EXPECT_EQ(dir.Read("f"), model);
}

TEST(File, ReadsLinesInPiecesThatFit) {
  // A piece that leaves its line unfinished is shown with a '+'.
  const auto pieces = [](std::string_view contents, uint32_t charset = kCharsetNone) {
    TempDir dir;
    FilePtr file(Z_OpenFile(dir.Write("f", contents).c_str(), kOpenRead));
    std::vector<std::string> read;
    char line[5];
    for (int complete; Z_ReadFileLineEx(file.get(), line, sizeof line, &complete, charset) >= 0;) {
      read.push_back(line + std::string(complete ? "" : "+"));
    }
    return read;
  };
  EXPECT_THAT(pieces(""), ElementsAre());
  EXPECT_THAT(pieces("a\n\r\nb\r\n\nlast"), ElementsAre("a", "", "b", "", "last"));
  EXPECT_THAT(pieces("1234\n1234\r\n123\r\n12345\n"), ElementsAre("1234", "1234", "123", "1234+", "5"));
  EXPECT_THAT(pieces("123\rx\n"), ElementsAre("123\r+", "x"));
  EXPECT_THAT(pieces("ab中文\n", kCharsetUTF8), ElementsAre("ab+", "中+", "文"));
}

TEST(File, SeesWhatAnotherHandleFlushedAfterASeek) {
  TempDir dir;
  const std::string path = dir.Write("f", "old");
  FilePtr reader(Z_OpenFile(path.c_str(), kOpenRead)), writer(Z_OpenFile(path.c_str(), kOpenReadWrite));
  EXPECT_EQ(Z_ReadFileChar(reader.get()), 'o');
  ASSERT_TRUE(WriteAll(writer.get(), "new") && Z_FlushFile(writer.get(), kFlushToSystem));
  ASSERT_TRUE(Z_SeekFile(reader.get(), 1));
  EXPECT_EQ(Z_ReadFileChar(reader.get()), 'e');

  FilePtr appender(Z_AppendFile(path.c_str()));
  EXPECT_EQ(Z_GetFileOffset(appender.get()), 3u);
  ASSERT_TRUE(Z_WriteFileLine(appender.get(), "er", -1) && CloseWrittenFile(appender));
  EXPECT_EQ(dir.Read("f"), "newer\n");
}

// What lies under a name already, a link above all, is left alone: the file takes the next free name. Under a umask
// that lets everyone write, the file is still its user's alone.
TEST(File, AFreshFileTakesTheFirstFreeNameAndFollowsNoLink) {
  TempDir dir, elsewhere;
  const std::string stem = dir.PathOf("LD1.1");
  const std::string victim = elsewhere.Write("victim", "kept");
  WriteFile(stem + ".RID", "another's");
  ASSERT_EQ(symlink(victim.c_str(), (stem + "-2.RID").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.PathOf("made").c_str(), (stem + "-3.RID").c_str()), 0);

  char path[kMaxPath] = "stale";
  const mode_t umaskBefore = umask(0);
  FilePtr file(Z_CreateFreshFile(path, sizeof path, stem.c_str(), ".RID"));
  umask(umaskBefore);
  ASSERT_TRUE(file);
  EXPECT_EQ(path, stem + "-4.RID");
  ASSERT_TRUE(WriteAll(file.get(), "mine") && CloseWrittenFile(file));
  EXPECT_EQ(ReadFile(path), "mine");
  struct stat status = {};
  ASSERT_EQ(stat(path, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(stem + ".RID"), "another's");
  EXPECT_EQ(ReadFile(victim), "kept");
  EXPECT_EQ(elsewhere.List(), std::vector<std::string>{"victim"});

  char small[sizeof "LD1.1-4.RID"];
  EXPECT_FALSE(Z_CreateFreshFile(small, sizeof small, stem.c_str(), ".RID"));
  EXPECT_EQ(Z_GetLastError(), kErrPathTooLong);
  EXPECT_STREQ(small, "");
}

// A temporary name is taken by an empty file the moment it is chosen, so another user of the folder who comes to know
// it can lay no link under it for the caller to write through later. In the shared temporary folder the file is its
// user's alone, whatever the umask; in a folder that the caller names it is made as Z_CreateFile makes one.
TEST(File, ATemporaryNameIsTakenTheMomentItIsChosen) {
  TempDir shared, own, elsewhere;
  const std::string victim = elsewhere.Write("victim", "kept");
  char named[kMaxPath], written[kMaxPath], beside[kMaxPath], copied[kMaxPath];
  FilePtr file;
  bool made = false;
  {
    const TemporaryFolder temporary(shared.path());
    const mode_t umaskBefore = umask(0);
    file.reset(Z_CreateTempFile(written, sizeof written, "txt", nullptr));
    made = file && Z_MakeTempFileName(named, sizeof named, nullptr) &&
           Z_MakeTempFileNameEx(beside, sizeof beside, ".TMP", own.path().c_str()) &&
           Z_MakeTempFileName(copied, sizeof copied, (shared.path() + '/').c_str()) &&
           Z_CopyFile(victim.c_str(), copied);
    umask(umaskBefore);
  }
  ASSERT_TRUE(made);
  // Named or not, the temporary folder is the shared one: a copy that takes a temporary file's place is as private.
  EXPECT_EQ(std::filesystem::status(copied).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(ReadFile(copied), "kept");
  std::filesystem::remove(copied);

  const auto mode = [](const char* path) {
    struct stat status = {};
    EXPECT_EQ(lstat(path, &status), 0) << path;
    return S_ISREG(status.st_mode) && status.st_size == 0 ? status.st_mode & 0777 : ~0u;
  };
  EXPECT_EQ(mode(named), 0600u);
  EXPECT_EQ(mode(written), 0600u);
  EXPECT_EQ(mode(beside), 0666u);
  EXPECT_TRUE(std::string_view(written).ends_with(".txt"));
  EXPECT_TRUE(std::string_view(beside).starts_with(own.path() + '/') && std::string_view(beside).ends_with(".TMP"));
  for (const char* path : {named, written}) {
    EXPECT_EQ(symlink(victim.c_str(), path), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  ASSERT_TRUE(WriteAll(file.get(), "mine") && CloseWrittenFile(file));
  EXPECT_EQ(ReadFile(written), "mine");
  EXPECT_EQ(ReadFile(victim), "kept");
  EXPECT_EQ(shared.List().size(), 2u);
}

TEST(File, TellsMissingShortAndFailedApart) {
  TempDir dir;
  EXPECT_FALSE(Z_OpenFile(dir.PathOf("none").c_str(), kOpenReadWrite));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile);
  EXPECT_FALSE(Z_ExistError());
  EXPECT_EQ(Z_GetFileSizeEx(dir.PathOf("none").c_str()), 0u);
  EXPECT_EQ(Z_GetLastError(), 0);

  FilePtr file(Z_OpenFile(dir.Write("f", "abc").c_str(), kOpenReadWrite));
  uint8_t bytes[4];
  EXPECT_FALSE(ReadExactAt(file.get(), 0, bytes));
  EXPECT_EQ(Z_GetLastError(), kErrUnexpectedEnd);
  EXPECT_FALSE(Z_FileError(file.get()));

  // Lost bytes are not forgotten when the device recovers.
  ASSERT_TRUE(WriteAll(file.get(), "x"));
  Z_ArmFault(kFaultWrite, 1, kFaultOnce);
  EXPECT_FALSE(Z_SeekFile(file.get(), 2));
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_EQ(Z_GetSystemError(), kErrFileCall);
  EXPECT_FALSE(WriteAll(file.get(), "y"));
  EXPECT_FALSE(CloseWrittenFile(file));
  EXPECT_EQ(dir.Read("f"), "abc");
}

// A file opened by a relative path is told displaced by what that path named at the opening, whatever the working
// folder is when it is asked, and by nothing else.
TEST(File, TellsADisplacedFileByThePathAsItWasOpened) {
  TempDir first, second;
  (void)first.Write("f", "first");
  (void)second.Write("f", "second");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(first.PathOf(""));
  const FilePtr file(Z_OpenFile("f", kOpenRead));
  ASSERT_TRUE(file);
  std::filesystem::current_path(second.PathOf(""));
  EXPECT_FALSE(Z_IsFileDisplaced(file.get())) << "another folder's file of that name";
  EXPECT_STREQ(Z_GetFileName(file.get()), "f");
  std::filesystem::rename(first.PathOf("f"), first.PathOf("moved"));
  EXPECT_FALSE(Z_IsFileDisplaced(file.get())) << "its path names nothing";
  EXPECT_TRUE(Z_IsFileAt(file.get(), first.PathOf("moved").c_str()));
  (void)first.Write("f", "in its place");
  EXPECT_TRUE(Z_IsFileDisplaced(file.get()));
  EXPECT_FALSE(Z_IsFileAt(file.get(), first.PathOf("f").c_str()));
  EXPECT_FALSE(Z_IsFileAt(file.get(), first.PathOf("none").c_str()));
  std::filesystem::current_path(before);
}

// Another process sees a handle's marks of its changes from its first write after it is told to mark them, or after a
// seal, until the next seal or its close. The writer's own process never sees them, through any handle.
TEST(File, MarksItsChangesForOtherProcessesFromTheFirstWriteToTheSeal) {
  TempDir dir;
  const std::string path = dir.Write("f", "before");
  const FilePtr reader(Z_OpenFile(path.c_str(), kOpenRead));
  ASSERT_TRUE(reader);
  Peer writer([&](const Turns& turns) {
    FilePtr file(Z_OpenFile(path.c_str(), kOpenReadWrite));
    const FilePtr own(Z_OpenFile(path.c_str(), kOpenRead));
    if (!file || !own) return false;
    const auto write = [&] { return WriteAll(file.get(), "x") && Z_FlushFile(file.get(), kFlushToSystem); };
    const auto show = [&](bool done) { return done && turns.Tell(true) && turns.Hear(); };
    Z_MarkFileChanges(file.get());
    if (!show(true) || !show(write() && !Z_IsFileChangedElsewhere(own.get()))) return false;
    Z_SealFileChanges(file.get());
    if (!show(true) || !show(write())) return false;
    file.reset();
    return show(true);
  });
  std::vector<bool> seen;
  while (writer.turns.Hear()) {
    seen.push_back(Z_IsFileChangedElsewhere(reader.get()) != 0);
    if (!writer.turns.Tell(true)) break;
  }
  EXPECT_TRUE(writer.Finished());
  EXPECT_THAT(seen, ElementsAre(false, true, false, true, false));
}

// The folder of processes goes from the calling process, which has one thread, as where the system shows none. False
// where the system lets no process hide it.
bool HideProcessFolder() {
  return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

enum class Move { kRenamed, kReplaced, kDeleted };

// A writer of another process, which may see no folder of processes, moves the name of its handle's file and writes.
void ExpectMarkedAfterMove(Move move, bool hidden) {
  TempDir dir;
  const std::string path = dir.Write("f", "before");
  const FilePtr reader(Z_OpenFile(path.c_str(), kOpenRead));
  ASSERT_TRUE(reader);
  Peer writer([&](const Turns& turns) {
    FilePtr file(Z_OpenFile(path.c_str(), kOpenReadWrite));
    if (!file || (hidden && !HideProcessFolder())) return false;
    if (move == Move::kDeleted) std::filesystem::remove(path);
    if (move != Move::kDeleted) std::filesystem::rename(path, dir.PathOf("moved"));
    if (move == Move::kReplaced) (void)dir.Write("f", "other");
    Z_MarkFileChanges(file.get());
    return WriteAll(file.get(), "x") && Z_FlushFile(file.get(), kFlushToSystem) && turns.Tell(true) && turns.Hear();
  });
  ASSERT_TRUE(writer.turns.Hear());
  EXPECT_TRUE(Z_IsFileChangedElsewhere(reader.get()));
  if (move == Move::kReplaced) {
    const FilePtr other(Z_OpenFile(path.c_str(), kOpenRead));
    ASSERT_TRUE(other);
    EXPECT_FALSE(Z_IsFileChangedElsewhere(other.get()));
  }
  EXPECT_TRUE(writer.turns.Tell(true));
  EXPECT_TRUE(writer.Finished());
  EXPECT_FALSE(Z_IsFileChangedElsewhere(reader.get()));
}

// A mark is taken of the file that the handle holds, wherever its name went since the opening, and never of another
// file that now lies under that name, also where the system shows no folder of processes.
TEST(File, MarksTheFileOfItsHandleAfterItsNameMovedOrWent) {
  const bool canHide = InAnotherProcess(HideProcessFolder);
  for (const bool hidden : {false, true}) {
    if (hidden && !canHide) GTEST_SKIP() << "no process may hide the folder of processes from itself here";
    for (const Move move : {Move::kRenamed, Move::kReplaced, Move::kDeleted}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(move)) + (hidden ? " without the folder of processes" : ""));
      ExpectMarkedAfterMove(move, hidden);
    }
  }
}

// A child of fork() is another process: it sees the marks of its parent's handles, and its copies of the parent's
// descriptors keep none of them standing once the parent lets go.
TEST(File, AForkedChildSeesItsParentsMarksAndKeepsNoneOfThem) {
  TempDir dir;
  const std::string path = dir.Write("f", "before");
  const FilePtr reader(Z_OpenFile(path.c_str(), kOpenRead));
  ASSERT_TRUE(reader);
  Peer writer([&](const Turns& turns) {
    FilePtr file(Z_OpenFile(path.c_str(), kOpenReadWrite));
    if (!file) return false;
    Z_MarkFileChanges(file.get());
    Turns child;
    int toChild[2], toParent[2];
    if (!WriteAll(file.get(), "x") || !Z_FlushFile(file.get(), kFlushToSystem) || pipe(toChild) != 0 ||
        pipe(toParent) != 0)
      return false;
    const pid_t pid = fork();
    if (pid == 0) {
      const Turns own = {.hear = toChild[0], .tell = toParent[1]};
      const FilePtr seen(Z_OpenFile(path.c_str(), kOpenRead));
      (void)own.Tell(seen && Z_IsFileChangedElsewhere(seen.get()));
      (void)own.Hear();  // Until the parent has been looked at.
      _exit(0);
    }
    child = {.hear = toParent[0], .tell = toChild[1]};
    const bool childSaw = child.Hear();
    file.reset();
    const bool shown = turns.Tell(childSaw) && turns.Hear();
    (void)child.Tell(true);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && shown;
  });
  ASSERT_TRUE(writer.turns.Hear()) << "the child saw no mark";
  EXPECT_FALSE(Z_IsFileChangedElsewhere(reader.get()));
  EXPECT_TRUE(writer.turns.Tell(true));
  EXPECT_TRUE(writer.Finished());
}

// So is the file that goes with its handle, and what is opened by the anchored name.
TEST(File, DeletesOnCloseTheFileThatWasOpenedWhereverTheWorkingFolderIsThen) {
  TempDir first, second;
  (void)first.Write("f", "first");
  (void)second.Write("f", "second");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(first.PathOf(""));
  FilePtr file(Z_OpenFile("f", kOpenRead));
  ASSERT_TRUE(file);
  Z_AutoDeleteFile(file.get());
  std::filesystem::current_path(second.PathOf(""));
  EXPECT_EQ(ReadFile(Z_GetFileAnchoredName(file.get())), "first");
  file.reset();
  std::filesystem::current_path(before);
  EXPECT_FALSE(first.Has("f"));
  EXPECT_EQ(second.Read("f"), "second");
}

// The fresh files lie in `work`. Every failure leaves all files as they were.
void ReplaceUnderEachFault(const std::string& work) {
  for (uint64_t nth = 1;; ++nth) {
    TempDir dir;
    const std::string paths[] = {dir.Write("a", "old a"), dir.PathOf("b"), dir.Write("c", "old c"), work + "a",
                                 work + "b"};
    WriteFile(paths[3], "new a");
    WriteFile(paths[4], "new b");
    const char* current[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
    const char* fresh[] = {paths[3].c_str(), paths[4].c_str(), nullptr};
    char displaced[3][kMaxPath];
    Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRename | kFaultFolderSync | kFaultAllocation, nth, kFaultFromThenOn);
    const bool replaced = Z_ReplaceFiles(current, fresh, 3, displaced);
    ASSERT_NE(replaced, Z_DisarmFault() != 0);
    EXPECT_EQ(dir.Read("a") + dir.Read("b") + dir.Read("c"), replaced ? "new anew bold c" : "old aold c");
    EXPECT_EQ(ReadFile(paths[3]) + ReadFile(paths[4]), replaced ? "" : "new anew b");
    if (replaced) {
      EXPECT_EQ(ReadFile(displaced[0]), "old a");
      EXPECT_STREQ(displaced[1], "");
      return;
    }
    EXPECT_THAT(dir.List(), ElementsAre("a", "c"));
  }
}

TEST(FileSystem, ReplacesAllFilesOrNone) {
  TempDir work;
  ReplaceUnderEachFault(work.PathOf(""));
  ReplaceUnderEachFault("/dev/shm/" + std::filesystem::path(work.path()).filename().string());  // another device
}

// A folder on the temporary folder's device and one on another, which goes with it.
struct TwoDevices {
  TwoDevices() { std::filesystem::create_directory(elsewhere); }
  ~TwoDevices() { std::filesystem::remove_all(elsewhere); }
  std::vector<std::string> Folders() const { return {work.path(), elsewhere}; }

  TempDir work;
  const std::string elsewhere = "/dev/shm/" + std::filesystem::path(work.path()).filename().string();
};

// Whatever a kill interrupts, a file that the copy or the swap made for itself bears the name of the file it stood in
// for, so that whoever owns that file knows it for a leftover; the files themselves are whole. A half-written copy ends
// in ".TMP"; the second name of a file that the swap moved aside ends in ".OLD" and holds that file whole, for until
// every pair is swapped it may be the last copy.
TEST(FileSystem, WhatAKilledCopyOrSwapLeavesBearsTheNameOfItsFile) {
  const TwoDevices devices;
  for (const std::string& from : devices.Folders()) {
    int leftovers = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(from + ", killed at write " + std::to_string(nth));
      TempDir dir;
      const std::string a = dir.Write("a", "old"), source = JoinPath(from, "source"), copy = JoinPath(from, "copy");
      WriteFile(source, "new");
      const pid_t child = fork();
      if (child == 0) {
        Z_ArmFault(kFaultWrite | kFaultRename, nth, kFaultExit);
        const char* current[] = {a.c_str()};
        const char* fresh[] = {copy.c_str()};
        char displaced[1][kMaxPath];
        _exit(Z_CopyFile(source.c_str(), copy.c_str()) && Z_ReplaceFiles(current, fresh, 1, displaced) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      for (const auto& [folder, name] : {std::pair(dir.path(), "a"), std::pair(from, "copy")}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string left = entry.path().filename();
          if (left == name || left == "source" || left == "copy") continue;
          EXPECT_THAT(left, MatchesRegex(std::string(name) + "\\.z[0-9a-f]{16}\\.(TMP|OLD)"));
          if (left.ends_with(".OLD")) {
            EXPECT_EQ(ReadFile(entry.path()), "old") << left;
          }
          ++leftovers;
          if (folder == from) std::filesystem::remove(entry.path());
        }
      }
      std::filesystem::remove(source);
      std::filesystem::remove(copy);
      EXPECT_TRUE(dir.Read("a") == "old" || dir.Read("a") == "new");
      if (status == 0) break;
      ASSERT_EQ(WEXITSTATUS(status), kFaultExitStatus);
    }
    EXPECT_GT(leftovers, 0);
  }
}

TEST(FileSystem, UndoesPairsThatShareAName) {
  TempDir dir;
  const std::string a = dir.Write("a", "1"), b = dir.Write("b", "2"), c = dir.Write("c", "3"), none = dir.PathOf("d");
  const char* current[] = {a.c_str(), b.c_str(), c.c_str()};
  const char* fresh[] = {b.c_str(), c.c_str(), none.c_str()};
  char displaced[3][kMaxPath];
  EXPECT_FALSE(Z_ReplaceFiles(current, fresh, 3, displaced));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile);
  EXPECT_EQ(dir.Read("a") + dir.Read("b") + dir.Read("c"), "123");
  EXPECT_THAT(dir.List(), ElementsAre("a", "b", "c"));
}

// A move that fails leaves the target as it was and the source in place, on one device and across two, where the copy
// has taken the target's place before its name could be brought to the disk.
TEST(FileSystem, MovesAFileOrLeavesBothAsTheyWere) {
  const TwoDevices devices;
  for (const std::string& from : devices.Folders()) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(from + ", failing from operation " + std::to_string(nth));
      TempDir dir;
      const std::string target = dir.Write("a", "old"), source = JoinPath(from, "source");
      WriteFile(source, "new");
      Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRename | kFaultFolderSync | kFaultAllocation, nth, kFaultFromThenOn);
      const bool moved = Z_MoveFile(source.c_str(), target.c_str());
      ASSERT_NE(moved, Z_DisarmFault() != 0);
      EXPECT_THAT(dir.List(), ElementsAre("a"));
      EXPECT_EQ(dir.Read("a"), moved ? "new" : "old");
      EXPECT_EQ(std::filesystem::exists(source), !moved);
      std::filesystem::remove(source);
      if (moved) break;
    }
  }
}

// A folder that cannot be brought to the disk is a failure of the call that asked for it, told as a file's failed sync
// is; a bare name is one of the working folder.
TEST(FileSystem, TellsAFolderSyncThatFailed) {
  TempDir dir;
  EXPECT_TRUE(Z_SyncFolderOf(dir.PathOf("any").c_str()));
  EXPECT_TRUE(Z_SyncFolderOf("any"));
  Z_ArmFault(kFaultFolderSync, 1, kFaultOnce);
  EXPECT_FALSE(Z_SyncFolderOf(dir.PathOf("any").c_str()));
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_EQ(Z_GetLastError(), kErrFileCall);
  EXPECT_FALSE(Z_SyncFolderOf(dir.PathOf("none/any").c_str()));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile);
}

bool OthersMayLock(const TempDir& dir) {
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const bool locked = flock(folder, LOCK_EX | LOCK_NB) == 0;
  close(folder);
  return locked;
}

// A folder's hold keeps out every other hold of it, of this process too, until it is let go of.
TEST(FileSystem, HoldsAFolderForOneHolderAtATime) {
  TempDir dir;
  const auto othersMayLock = [&] { return OthersMayLock(dir); };
  {
    const FolderLockPtr lock(Z_LockFolderOf(dir.PathOf("any").c_str()));
    ASSERT_TRUE(lock);
    EXPECT_FALSE(othersMayLock());
  }
  EXPECT_TRUE(othersMayLock());
  EXPECT_FALSE(Z_LockFolderOf(dir.PathOf("none/any").c_str()));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile);
}

// A thread that holds a folder, by any of its names, is given it again at once, and letting go of that keeps the
// first hold. So is a pair of paths in one folder: held once.
TEST(FileSystem, NestsTheHoldsOfAFolderThatTheThreadHolds) {
  TempDir dir;
  const std::string otherName = dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "/b";
  FolderLockPtr held(Z_LockFolderOf(dir.PathOf("a").c_str()));
  ASSERT_TRUE(held);
  {
    const FolderLockPtr nested(Z_LockFolderOf(otherName.c_str()));
    EXPECT_TRUE(nested);
  }
  EXPECT_FALSE(OthersMayLock(dir));
  held.reset();
  HZFOLDERLOCK first = nullptr, second = nullptr;
  ASSERT_TRUE(Z_LockFoldersOf(dir.PathOf("a").c_str(), otherName.c_str(), &first, &second));
  Z_UnlockFolder(second);
  EXPECT_FALSE(OthersMayLock(dir));
  Z_UnlockFolder(first);
  EXPECT_TRUE(OthersMayLock(dir));
  EXPECT_FALSE(Z_LockFoldersOf(dir.PathOf("a").c_str(), dir.PathOf("none/b").c_str(), &first, &second));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile);
  EXPECT_TRUE(first == nullptr && second == nullptr);
  EXPECT_TRUE(OthersMayLock(dir));
}

// A child of fork() shares the descriptors of its parent's holds; it must not keep the hold that its parent lets go of,
// which would keep both waiting for as long as the child lives.
TEST(FileSystem, AForkedChildKeepsNoHoldOfItsParent) {
  constexpr unsigned kPatienceSeconds = 10;
  TempDir dir;
  const std::string path = dir.PathOf("any");
  FolderLockPtr held(Z_LockFolderOf(path.c_str()));
  ASSERT_TRUE(held);
  const pid_t child = fork();
  if (child == 0) {
    alarm(kPatienceSeconds);
    _exit(FolderLockPtr(Z_LockFolderOf(path.c_str())) ? 0 : 1);
  }
  held.reset();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child waited for its parent's hold";
  EXPECT_TRUE(FolderLockPtr(Z_LockFolderOf(path.c_str())));
}

TEST(FileSystem, ListsAndDeletesByPattern) {
  TempDir dir;
  for (const char* name : {"N_1.b", "N_1.a", "N_12.a", "N_1_2.a"}) dir.Write(name, "");
  std::filesystem::create_directory(dir.PathOf("N_1.folder"));
  DirPtr listing(Z_FindDirOpen(dir.path().c_str(), "N_1.*"));
  ASSERT_TRUE(Z_DeleteFiles(dir.path().c_str(), "/elsewhere/N_1.*"));
  EXPECT_STREQ(Z_FindDirNext(listing.get()), "N_1.a");
  EXPECT_STREQ(Z_FindDirNext(listing.get()), "N_1.b");
  EXPECT_EQ(Z_FindDirNext(listing.get()), nullptr);
  EXPECT_THAT(dir.List(), ElementsAre("N_1.folder", "N_12.a", "N_1_2.a"));
}

TEST(Path, TakesNamesApart) {
  EXPECT_EQ(Z_GetFileNameSuffixOffset("a.d/b.tar.gz"), 10);
  EXPECT_EQ(Z_GetFileNameSuffixOffset("a.d/b"), -1);
  char path[16] = "a\\\x95\\\\b";  // 95 5C is one character
  Z_CorrectSubdirSymbol(path, kCharsetGB18030);
  EXPECT_STREQ(path, "a/\x95\\/b");
  EXPECT_EQ(Z_GetFileFullPath("/a/./b/../c/", path, sizeof path), 4);
  EXPECT_STREQ(path, "/a/c");
  EXPECT_FALSE(Z_MakeTempFileName(path, sizeof path, "/a"));
  EXPECT_EQ(Z_GetLastError(), kErrPathTooLong);
}

TEST(Provider, FetchesACopyWithTheSameSuffix) {
  TempDir dir;
  const auto fetched = [](const std::string& url) {
    char path[kMaxPath];
    if (!Z_GetURLFile(url.c_str(), path, sizeof path)) return std::to_string(Z_GetLastError());
    const std::string contents = ReadFile(path);
    EXPECT_TRUE(Z_DeleteFile(path));
    return contents + std::filesystem::path(path).extension().string();
  };
  EXPECT_EQ(fetched(dir.Write("a b.txt", "local")), "local.txt");
  EXPECT_EQ(fetched("file://" + dir.PathOf("a%20b.txt")), "local.txt");
  EXPECT_EQ(fetched("file://other" + dir.PathOf("a%20b.txt")), "17007");
  EXPECT_EQ(fetched("http://example.org/a.html"), "17007");
  Z_SetURLProvider([](const char*, const char* path) { return Z_DownloadToFile(path, "remote", 6); });
  EXPECT_EQ(fetched("http://example.org/a.html?x=1.2"), "remote.html");
  EXPECT_EQ(fetched("http://example.org"), "remote");
  Z_SetURLProvider(nullptr);
}

}  // namespace
}  // namespace qmv::test
