#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zunkit/fault.h>
#include <zunkit/file.h>
#include <zunkit/file_system.h>
#include <zunkit/thread_flow.h>
#include <zunkit/token.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "fixtures/other_process.h"
#include "fixtures/temp_dir.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

// Long enough for a thread to be waiting for a lock.
constexpr std::chrono::milliseconds kWaitBegun{200};

uint64_t Hold(const std::string& path) {
  uint64_t hold = 0;
  EXPECT_TRUE(Z_HoldProcessLock(path.c_str(), &hold));
  return hold;
}

// The holds of the process's threads, nested or not and by whatever path, share one lock, which lasts until the last
// of them ends; a child of fork() lets go of none of it.
TEST(ProcessLocks, LastUntilTheLastHoldOfTheProcessEnds) {
  const TempDir dir;
  const std::string path = dir.Write("records", "bytes");
  const uint64_t first = Hold(path);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(Hold(dir.path() + "/./records"), first);
  std::thread([&] {
    EXPECT_EQ(Hold(path), first);
    Z_ReleaseProcessLock(first);
  }).join();
  EXPECT_TRUE(SeenLockedByAnother(path));
  EXPECT_TRUE(InAnotherProcess([&] {
    Z_ReleaseProcessLock(first);
    return true;
  }));
  Z_ReleaseProcessLock(first);
  EXPECT_TRUE(SeenLockedByAnother(path));
  Z_ReleaseProcessLock(first);
  EXPECT_FALSE(SeenLockedByAnother(path));
  EXPECT_EQ(dir.Read("records"), "bytes");
}

TEST(ProcessLocks, GoWithAProcessThatDiesHoldingThem) {
  const TempDir dir;
  const std::string path = dir.Write("records", "");
  ASSERT_FALSE(InAnotherProcess([&] { return Hold(path) != 0 && raise(SIGKILL) == 0; }));
  EXPECT_FALSE(LockedElsewhere(path));
  const uint64_t hold = Hold(path);
  EXPECT_NE(hold, 0u);
  Z_ReleaseProcessLock(hold);
}

// A child forked while a thread of its parent waits for a lock shares the description that the wait is on, yet lets
// go of it: once the parent ends its hold, nobody holds the lock while the child lives on.
TEST(ProcessLocks, AreNotKeptByAChildForkedWhileAThreadWaitsForThem) {
  const TempDir dir;
  const std::string path = dir.Write("records", "");
  Peer holder([&](const Turns& waiter) { return Hold(path) != 0 && waiter.Tell(true) && waiter.Hear(); });
  ASSERT_TRUE(holder.turns.Hear());
  uint64_t waited = 0;
  std::thread waiting([&] { waited = Hold(path); });
  std::this_thread::sleep_for(kWaitBegun);
  // The child lets go of its copies before it speaks; until then the lock would outlive the parent's hold.
  Peer child([](const Turns& parent) { return parent.Tell(true) && parent.Hear(); });
  ASSERT_TRUE(child.turns.Hear());
  EXPECT_TRUE(holder.turns.Tell(true));
  EXPECT_TRUE(holder.Finished());
  waiting.join();
  EXPECT_NE(waited, 0u);
  Z_ReleaseProcessLock(waited);
  EXPECT_FALSE(SeenLockedByAnother(path));
  EXPECT_TRUE(child.turns.Tell(true));
  EXPECT_TRUE(child.Finished());
}

// A process that waits for a file which the holder replaces takes the file that stands in its place, which the holder
// held from before the swap.
TEST(ProcessLocks, FollowAFileIntoItsReplacement) {
  const TempDir dir;
  const std::string path = dir.Write("records", "old"), fresh = dir.Write("records.new", "new");
  const uint64_t hold = Hold(path);
  Peer waiter([&](const Turns& holder) {
    const uint64_t waited = Hold(path);
    return holder.Tell(waited != 0) && holder.Hear();
  });
  ASSERT_TRUE(Z_CarryProcessLock(path.c_str(), fresh.c_str()));
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
  EXPECT_TRUE(SeenLockedByAnother(path));
  Z_ReleaseProcessLock(hold);
  ASSERT_TRUE(waiter.turns.Hear());
  EXPECT_TRUE(LockedElsewhere(path));
  EXPECT_TRUE(waiter.turns.Tell(true));
  EXPECT_TRUE(waiter.Finished());
}

// As when a holder deletes a database's files and creates them again, by whatever path either names the folder.
TEST(ProcessLocks, HoldAFileMadeAnewInThePlaceOfOneHeld) {
  const TempDir dir;
  const std::string path = dir.Write("records", "old"), link = dir.PathOf("link");
  std::filesystem::create_directory_symlink(dir.path(), link);
  const std::string relative = std::filesystem::relative(path).string(), twoSlashes = dir.path() + "//records",
                    linked = link + "/records";
  const struct {
    const std::string &held, &madeAnew;
  } spellings[] = {{path, path},       {path, relative}, {relative, path},
                   {path, twoSlashes}, {linked, path},   {path, linked}};
  for (const auto& [held, madeAnew] : spellings) {
    SCOPED_TRACE(held + " made anew as " + madeAnew);
    const uint64_t hold = Hold(held);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    dir.Write("records", "new");
    EXPECT_FALSE(SeenLockedByAnother(path));
    ASSERT_TRUE(Z_CarryProcessLock(madeAnew.c_str(), madeAnew.c_str()));
    EXPECT_TRUE(SeenLockedByAnother(path));
    Z_ReleaseProcessLock(hold);
    EXPECT_FALSE(SeenLockedByAnother(path));
  }
}

// A file from another device takes a held file's place as a copy of itself, which is held before it bears the name.
TEST(ProcessLocks, PassToAFileThatTakesTheirPlaceFromAnotherDevice) {
  const TempDir dir;
  const std::optional<std::filesystem::path> elsewhere = FolderOnAnotherDevice(dir.path());
  if (!elsewhere) GTEST_SKIP() << "no folder on another device than " << dir.path();
  const TempDir other(*elsewhere);
  const std::string path = dir.Write("records", "old"), fresh = other.Write("records", "new");
  const uint64_t hold = Hold(path);
  const char* current[] = {path.c_str()};
  const char* freshFiles[] = {fresh.c_str()};
  char displaced[1][kMaxPath];
  ASSERT_TRUE(Z_ReplaceFiles(current, freshFiles, 1, displaced));
  EXPECT_EQ(dir.Read("records"), "new");
  EXPECT_FALSE(other.Has("records"));
  EXPECT_TRUE(SeenLockedByAnother(path));
  Z_ReleaseProcessLock(hold);
  EXPECT_FALSE(SeenLockedByAnother(path));
  EXPECT_TRUE(Z_DeleteFile(displaced[0]));
}

// What a look from another process saw of a held place at the steps of a swap.
struct PlaceWatch {
  std::string path;
  bool everUnheld = false;
};

void LookAtPlace(void* context) {
  auto& watch = *static_cast<PlaceWatch*>(context);
  watch.everUnheld |= !SeenLockedByAnother(watch.path);
}

// At each step of a swap, on one device or from another, the held place stays held, by the old file or the new; a swap
// that fails at any step leaves the old file there, held, and lets go of all with the hold.
TEST(ProcessLocks, KeepTheirPlaceThroughEveryStepOfASwap) {
  constexpr uint32_t kSteps = kFaultWrite | kFaultFlush | kFaultRename | kFaultFolderSync;
  const TempDir dir;
  std::optional<TempDir> other;
  std::vector<const TempDir*> folders = {&dir};
  if (const auto elsewhere = FolderOnAnotherDevice(dir.path())) folders.push_back(&other.emplace(*elsewhere));
  for (const TempDir* from : folders) {
    for (const int action : {kFaultPause, kFaultFromThenOn}) {
      for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(from->path() + (action == kFaultPause ? ", a look at step " : ", a failure at step ") +
                     std::to_string(nth));
        PlaceWatch watch = {dir.Write("records", "old")};
        const std::string fresh = from->Write("records.new", "new");
        const uint64_t hold = Hold(watch.path);
        const char* current[] = {watch.path.c_str()};
        const char* freshFiles[] = {fresh.c_str()};
        char displaced[1][kMaxPath];
        Z_SetFaultPause(LookAtPlace, &watch);
        Z_ArmFault(action == kFaultPause ? kSteps : kSteps | kFaultAllocation, nth, action);
        const bool replaced = Z_ReplaceFiles(current, freshFiles, 1, displaced);
        const bool struck = Z_DisarmFault() != 0;
        Z_SetFaultPause(nullptr, nullptr);
        EXPECT_FALSE(watch.everUnheld);
        EXPECT_EQ(dir.Read("records"), replaced ? "new" : "old");
        EXPECT_TRUE(SeenLockedByAnother(watch.path));
        Z_ReleaseProcessLock(hold);
        EXPECT_FALSE(SeenLockedByAnother(watch.path));
        if (replaced) {
          EXPECT_TRUE(Z_DeleteFile(displaced[0]));
        }
        (void)Z_DeleteFile(fresh.c_str());
        ASSERT_TRUE(replaced || struck);
        if (!struck) break;
      }
    }
  }
}

// A writer's hold that met no file is taken before the first change that its thread makes once the file is back, and
// keeps it until the hold ends. Other threads' changes, and a child's, take nothing.
TEST(ProcessLocks, AwaitedHoldIsTakenAtTheFirstChangeOnceTheFileIsThere) {
  const TempDir dir;
  const std::string path = dir.PathOf("records");
  const auto change = [&] {
    HZFILE other = Z_CreateFile(dir.PathOf("other").c_str());
    const bool written = other && Z_WriteFile(other, "x", 1) == 1 && Z_FlushFile(other, kFlushToSystem);
    return Z_CloseFile(other) && written;
  };
  uint64_t hold = 0;
  ASSERT_TRUE(Z_AwaitProcessLock(path.c_str(), &hold));
  ASSERT_NE(hold, 0u);
  ASSERT_TRUE(change());
  dir.Write("records", "made anew");
  EXPECT_FALSE(SeenLockedByAnother(path));
  std::thread([&] { EXPECT_TRUE(change()); }).join();
  EXPECT_TRUE(InAnotherProcess([&] { return change() && !LockedElsewhere(path); }));
  EXPECT_FALSE(SeenLockedByAnother(path));
  ASSERT_TRUE(change());
  EXPECT_TRUE(SeenLockedByAnother(path));
  Z_ReleaseProcessLock(hold);
  EXPECT_FALSE(SeenLockedByAnother(path));
}

// Each kind of change takes the awaited hold before it is made, a creation that cuts a file short among them.
TEST(ProcessLocks, AwaitedHoldIsTakenByEveryKindOfChange) {
  using Change = std::function<bool(const TempDir&)>;
  const auto opened = [](const TempDir& dir) {
    return FilePtr(Z_OpenFile(dir.PathOf("other").c_str(), kOpenReadWrite));
  };
  const std::vector<std::pair<const char*, Change>> changes = {
      {"write",
       [&](const TempDir& dir) {
         const FilePtr file = opened(dir);
         return file && Z_WriteFile(file.get(), "x", 1) == 1 && Z_FlushFile(file.get(), kFlushToSystem);
       }},
      {"cut",
       [&](const TempDir& dir) {
         const FilePtr file = opened(dir);
         return file && Z_TruncateFile(file.get(), 1);
       }},
      {"creation over a file",
       [](const TempDir& dir) { return FilePtr(Z_CreateFile(dir.PathOf("other").c_str())) != nullptr; }},
      {"rename",
       [](const TempDir& dir) { return Z_RenameFile(dir.PathOf("other").c_str(), dir.PathOf("moved").c_str()) != 0; }},
      {"delete", [](const TempDir& dir) { return Z_DeleteFile(dir.PathOf("other").c_str()) != 0; }},
  };
  for (const auto& [kind, change] : changes) {
    SCOPED_TRACE(kind);
    const TempDir dir;
    dir.Write("other", "bytes");
    const std::string path = dir.PathOf("records");
    uint64_t hold = 0;
    ASSERT_TRUE(Z_AwaitProcessLock(path.c_str(), &hold));
    dir.Write("records", "made anew");
    EXPECT_TRUE(change(dir));
    EXPECT_TRUE(SeenLockedByAnother(path));
    Z_ReleaseProcessLock(hold);
  }
}

// A file that a writer's thread puts in the place that its hold awaits, as the undoing of a swap does, comes there
// locked: no other process's writer finds it open between the rename and the next change.
TEST(ProcessLocks, AwaitedHoldIsTakenOfTheFileCarriedIntoItsPlace) {
  const TempDir dir;
  const std::string path = dir.PathOf("records"), aside = dir.Write("records.aside", "moved aside");
  uint64_t hold = 0;
  ASSERT_TRUE(Z_AwaitProcessLock(path.c_str(), &hold));
  ASSERT_TRUE(Z_CarryProcessLock(dir.PathOf("./records").c_str(), aside.c_str()));
  ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
  EXPECT_TRUE(SeenLockedByAnother(path));
  Z_ReleaseProcessLock(hold);
  EXPECT_FALSE(SeenLockedByAnother(path));
}

// Two workers of the writer's flow write in two stages at once, each of the first item that it has.
struct AwaitingFlow {
  const TempDir* dir;
  int made = 0;  // Of stage 0.
  bool written[2] = {false, false};
};

int WriteInTwoStages(void* item, void** out, int* number) {
  AwaitingFlow& flow = *static_cast<AwaitingFlow*>(item);
  const int stage = *number;
  if (stage < 0 || stage > 1) return kStageConsumed;
  // Stage 0 hands the first item on unwritten, so that its second write meets stage 1's.
  if (stage == 0 && flow.made++ == 0) {
    *out = item;
    return kStageHandOn;
  }
  HZFILE file = Z_CreateFile(flow.dir->PathOf(stage == 0 ? "first" : "second").c_str());
  flow.written[stage] = file && Z_WriteFile(file, "x", 1) == 1 && Z_FlushFile(file, kFlushToSystem);
  flow.written[stage] &= Z_CloseFile(file) != 0;
  if (stage == 0) *number = kFlowLastItem;
  *out = item;
  return stage == 0 ? kStageHandOn : kStageConsumed;
}

// The workers of a flow change files as the writer's thread: those that wait at once for another process's lock of a
// file that is back take one hold between them, which goes with the writer's.
TEST(ProcessLocks, AwaitedHoldTakenByWorkersAtOnceIsOneHold) {
  const TempDir dir;
  const std::string path = dir.PathOf("records");
  uint64_t hold = 0;
  ASSERT_TRUE(Z_AwaitProcessLock(path.c_str(), &hold));
  dir.Write("records", "made by another");
  Peer holder([&](const Turns& writer) { return Hold(path) != 0 && writer.Tell(true) && writer.Hear(); });
  ASSERT_TRUE(holder.turns.Hear());
  const std::unique_ptr<S_ThreadFlow, Closer<Z_CloseThreadFlow>> workers(Z_CreateThreadFlow(kFlowStages));
  AwaitingFlow flow = {.dir = &dir};
  ASSERT_TRUE(Z_StartThreadFlow(workers.get(), WriteInTwoStages, &flow, nullptr));
  std::this_thread::sleep_for(kWaitBegun);
  EXPECT_TRUE(holder.turns.Tell(true));
  EXPECT_TRUE(holder.Finished());
  int failed = 1;
  ASSERT_TRUE(Z_PauseThreadFlow(workers.get(), &failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(flow.written[0] && flow.written[1]);
  EXPECT_TRUE(SeenLockedByAnother(path));
  Z_ReleaseProcessLock(hold);
  EXPECT_FALSE(SeenLockedByAnother(path));
}

TEST(ProcessLocks, HoldNothingOfAFileThatIsNotThere) {
  const TempDir dir;
  uint64_t hold = 1;
  EXPECT_TRUE(Z_HoldProcessLock(dir.PathOf("absent").c_str(), &hold));
  EXPECT_EQ(hold, 0u);
  EXPECT_TRUE(Z_CarryProcessLock(dir.PathOf("absent").c_str(), dir.PathOf("other").c_str()));
  EXPECT_FALSE(dir.Has("other"));
}

}  // namespace
}  // namespace qmv::test
