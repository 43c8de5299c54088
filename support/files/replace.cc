// Copying, moving and replacing files. A target only ever changes by a rename within its own folder, so it is whole
// at every moment.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zunkit/file_system.h>
#include <zunkit/token.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <ranges>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "files/fresh_names.h"
#include "files/posix.h"
#include "files/read_cache.h"
#include "kit/files.h"
#include "kit/fork_aware.h"
#include "kit/owned.h"
#include "system/fault_seam.h"

using namespace qmv;

namespace {

constexpr size_t kCopyBufferSize = size_t{256} * 1024;

[[nodiscard]] bool FolderOf(const char* path, char (&folder)[kMaxPath]) {
  if (Z_GetFileNamePath(path, folder, sizeof folder) < 0) return false;
  if (!*folder) std::strcpy(folder, ".");
  return true;
}

// What a file system answers that does not do what is asked at all.
[[nodiscard]] bool Unsupported(int cause) {
  // NOLINTNEXTLINE(misc-redundant-expression): one number on Linux, two on some other systems.
  return cause == ENOTSUP || cause == EOPNOTSUPP;
}

// What a file system answers that syncs no folder, rather than one that failed to.
[[nodiscard]] bool CannotSyncFolders(int cause) { return cause == EINVAL || cause == EROFS || Unsupported(cause); }

// What a file system answers that locks no folder: a network one may lock only what was opened to be written, or
// have no lock service at all.
[[nodiscard]] bool CannotLockFolders(int cause) {
  return cause == EINVAL || Unsupported(cause) || cause == EBADF || cause == ENOLCK;
}

// False on a failure other than that of a file system that locks no folder.
[[nodiscard]] bool WaitForLock(int descriptor) {
  int locked;
  do {
    locked = flock(descriptor, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 || CannotLockFolders(errno);
}

[[nodiscard]] bool CopyContents(const char* source, FilePtr out, int flushMode) {
  const MemPtr<void> buffer(Z_MemAlloc(kCopyBufferSize, 0));
  const FilePtr in(buffer ? Z_OpenFile(source, kOpenRead) : nullptr);
  if (!in) return false;
  while (const size_t count = Z_ReadFile(in.get(), buffer.get(), kCopyBufferSize, 0)) {
    if (Z_WriteFile(out.get(), buffer.get(), count) != count) return false;
  }
  return !Z_FileError(in.get()) && Z_FlushFile(out.get(), flushMode) && CloseWrittenFile(out);
}

// The copy is written through the handle that made it, so nothing laid under its name meanwhile is written through.
// It takes on the process lock that this process holds of the file at `held`, if any, before it bears the target's
// name, so that no other process finds the name unlocked.
[[nodiscard]] bool CopyInPlaceOf(const char* source, const char* target, int flushMode, const char* held = nullptr) {
  char copy[kMaxPath];
  FilePtr out(CreateFileBeside(target, copy, sizeof copy));
  if (!out) return false;
  if (CopyContents(source, std::move(out), flushMode) && (!held || Z_CarryProcessLock(held, copy)) &&
      Z_RenameFile(copy, target))
    return true;
  (void)Unlink(copy);  // One that a kill leaves behind bears the target's name, and its owner deletes it.
  return false;
}

// One pair of Z_ReplaceFiles.
struct Swap {
  const char* current;
  const char* fresh;
  char* displaced;
  bool renamed = false;  // The fresh file itself took the place,
  bool copied = false;   // or, from another device, a copy of it.
};

// A link, like an exclusive create, fails on a name that is taken. Without hard links this fails with the last error
// as it was. The second name bears the first, which the file keeps until the fresh one takes its place. Its suffix is
// not a copy's: should a kill strike before every pair is swapped, it may be the last whole copy of the file.
[[nodiscard]] bool LinkBeside(const char* path, std::string& name) {
  const ErrorLock lock;
  return ClaimNameBeside(path, kDisplacedSuffix, [&](const std::string& candidate) {
    name = candidate;
    return ClaimBy(link(path, candidate.c_str()) == 0, candidate.c_str());
  });
}

// Renames the file over an empty one made for it. Until the fresh file takes its place this name alone holds it, so it
// is one that nobody takes for a leftover of the file.
[[nodiscard]] bool RenameBeside(const char* path, const char* folder, std::string& name) {
  char placeholder[kMaxPath];
  if (!Z_MakeTempFileName(placeholder, sizeof placeholder, folder)) return false;
  name = placeholder;
  if (Z_RenameFile(path, placeholder)) return true;
  DeleteFileQuietly(placeholder);
  return false;
}

// Gives the current file its second name. Where the file system has hard links it keeps the first one meanwhile.
[[nodiscard]] bool Displace(Swap& swap) {
  if (!Z_IsValidFileName(swap.current)) return true;
  char folder[kMaxPath];
  std::string name;
  return FolderOf(swap.current, folder) &&
         (LinkBeside(swap.current, name) || RenameBeside(swap.current, folder, name)) &&
         CopyPath(name, swap.displaced, kMaxPath) >= 0;
}

// A process lock that this process holds of the current file passes to the file that takes its place, before that
// takes it: other processes' writers that wait for the place find it locked throughout.
[[nodiscard]] bool PutInPlace(Swap& swap) {
  const char* held = *swap.displaced ? swap.displaced : nullptr;
  if (held && !Z_CarryProcessLock(held, swap.fresh)) return false;
  swap.renamed = Rename(swap.fresh, swap.current);
  if (swap.renamed) return true;
  if (errno != EXDEV) return FailFileCall(swap.fresh);
  swap.copied = CopyInPlaceOf(swap.fresh, swap.current, kFlushToDisk, held);
  // The fresh file is deleted next, and two devices keep no common order: a power cut must not find both names gone.
  return swap.copied && Z_SyncFolderOf(swap.current);
}

void Undo(Swap& swap) {
  if (swap.renamed) std::rename(swap.current, swap.fresh);
  if (swap.copied) (void)Unlink(swap.current);
  // Renaming one link of a file onto another does nothing, and leaves the second name to be removed.
  if (*swap.displaced && std::rename(swap.displaced, swap.current) == 0) (void)Unlink(swap.displaced);
  *swap.displaced = '\0';
}

}  // namespace

Z_NODISCARD int Z_SyncFolderOf(const char* path) {
  char folder[kMaxPath];
  if (!FolderOf(path, folder)) return 0;
  const int descriptor = OpenDescriptor(folder, O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return FailFileCall(folder);
  const bool synced = !FaultStrikes(kFaultFolderSync) && (fsync(descriptor) == 0 || CannotSyncFolders(errno));
  {
    const ErrnoKept cause;
    close(descriptor);
  }
  return synced || FailFileCall(folder);
}

struct S_FolderLock {
  int descriptor = -1;  // -1 in a child of fork(), which has let go of its copy, and in a nested hold
  FileIdentity folder;
  std::thread::id holder;
};

namespace {

// The holds of this process. A child of fork() would share each one's descriptor, and with it the hold, which then
// stays taken until the child ends, and which the child waits for at its own next hold: the child closes its copies at
// once. Descriptors are opened and closed under `mutex`, which a fork waits for, so that the child misses none.
struct FolderHolds {
  std::mutex mutex;
  std::vector<S_FolderLock*> held;
};

void TakeHoldsForFork();
void ReleaseHoldsAfterFork();
void LetGoOfHoldsInForkedChild();

// Never destroyed: a hold may be let go of while the process ends.
FolderHolds& Holds() {
  static FolderHolds* const holds =
      MakeForkAware<FolderHolds>(TakeHoldsForFork, ReleaseHoldsAfterFork, LetGoOfHoldsInForkedChild);
  return *holds;
}

void TakeHoldsForFork() { Holds().mutex.lock(); }
void ReleaseHoldsAfterFork() { Holds().mutex.unlock(); }

void LetGoOfHoldsInForkedChild() {
  FolderHolds& holds = Holds();
  for (S_FolderLock* lock : holds.held) close(std::exchange(lock->descriptor, -1));
  holds.held.clear();
  holds.mutex.unlock();
}

[[nodiscard]] bool IsHeldBy(const FolderHolds& holds, const S_FolderLock& lock) {
  return std::ranges::any_of(holds.held, [&](const S_FolderLock* other) {
    return other->holder == lock.holder && other->folder == lock.folder;
  });
}

// False, with errno, when the folder cannot be opened. A folder that this thread holds already gives a nested hold,
// with no descriptor of its own: it waits for nothing, and lets go of nothing.
[[nodiscard]] bool OpenForHold(S_FolderLock& lock, const char* folder) {
  FolderHolds& holds = Holds();
  const std::scoped_lock turn(holds.mutex);
  holds.held.reserve(holds.held.size() + 1);
  lock.descriptor = OpenDescriptor(folder, O_RDONLY | O_DIRECTORY);
  if (lock.descriptor < 0) return false;
  lock.holder = std::this_thread::get_id();
  if (!IdentifyDescriptor(lock.descriptor, lock.folder)) {
    const ErrnoKept cause;
    close(std::exchange(lock.descriptor, -1));
    return false;
  }
  if (IsHeldBy(holds, lock)) {
    close(std::exchange(lock.descriptor, -1));
    return true;
  }
  holds.held.push_back(&lock);
  return true;
}

// Leaves errno as it was.
void CloseHold(S_FolderLock* lock) {
  const ErrnoKept cause;
  FolderHolds& holds = Holds();
  {
    const std::scoped_lock turn(holds.mutex);
    std::erase(holds.held, lock);
    if (lock->descriptor >= 0) close(lock->descriptor);  // which lets go of the hold
  }
  delete lock;
}

}  // namespace

Z_NODISCARD HZFOLDERLOCK Z_LockFolderOf(const char* path) {
  return Guarded(HZFOLDERLOCK{}, [&]() -> HZFOLDERLOCK {
    char folder[kMaxPath];
    if (!FolderOf(path, folder)) return nullptr;
    std::unique_ptr<S_FolderLock, Closer<CloseHold>> lock(new S_FolderLock);
    if (!OpenForHold(*lock, folder) || (lock->descriptor >= 0 && !WaitForLock(lock->descriptor))) {
      FailFileCall(folder);
      return nullptr;
    }
    return lock.release();
  });
}

Z_NODISCARD int Z_LockFoldersOf(const char* path, const char* otherPath, HZFOLDERLOCK* first, HZFOLDERLOCK* second) {
  *first = *second = nullptr;
  char folder[kMaxPath], otherFolder[kMaxPath];
  FileIdentity identity, otherIdentity;
  if (!FolderOf(path, folder) || !FolderOf(otherPath, otherFolder)) return 0;
  if (!IdentifyPath(folder, identity)) return FailFileCall(folder);
  if (!IdentifyPath(otherFolder, otherIdentity)) return FailFileCall(otherFolder);
  if (std::tie(otherIdentity.device, otherIdentity.inode) < std::tie(identity.device, identity.inode))
    std::swap(path, otherPath);
  *first = Z_LockFolderOf(path);
  if (!*first) return 0;
  *second = Z_LockFolderOf(otherPath);
  if (*second) return 1;
  Z_UnlockFolder(std::exchange(*first, nullptr));
  return 0;
}

void Z_UnlockFolder(HZFOLDERLOCK lock) {
  if (lock) CloseHold(lock);
}

Z_NODISCARD int Z_RenameFile(const char* source, const char* target) {
  return Rename(source, target) || FailFileCall(source);
}

Z_NODISCARD int Z_CopyFile(const char* source, const char* target) {
  return CopyInPlaceOf(source, target, kFlushToSystem);
}

// The target takes a second name first: across devices a copy takes its place, and when the copy's name cannot be
// brought to the disk the target gets its place back, and the source stays.
Z_NODISCARD int Z_MoveFile(const char* source, const char* target) {
  char displaced[kMaxPath] = "";
  Swap swap = {.current = target, .fresh = source, .displaced = displaced};
  return Guarded(false, [&] {
    ScopeExit undo([&] { Undo(swap); });
    if (!Displace(swap) || !PutInPlace(swap)) return false;
    undo.Dismiss();
    if (*displaced) (void)Unlink(displaced);
    if (swap.copied) (void)Unlink(source);
    return true;
  });
}

Z_NODISCARD int Z_ReplaceFiles(const char* const* current, const char* const* fresh, size_t count,
                               char (*displaced)[kMaxPath]) {
  for (size_t i = 0; i < count; ++i) displaced[i][0] = '\0';
  return Guarded(false, [&] {
    std::vector<Swap> swaps;
    for (size_t i = 0; i < count; ++i) {
      if (fresh[i] && *fresh[i]) swaps.push_back({current[i], fresh[i], displaced[i]});
    }
    // A pair that fails, or runs out of memory, undoes those before it. A later pair may have used an earlier name.
    ScopeExit undo([&] { std::ranges::for_each(swaps | std::views::reverse, Undo); });
    if (!std::ranges::all_of(swaps, [](Swap& swap) { return Displace(swap) && PutInPlace(swap); })) return false;
    undo.Dismiss();
    for (const Swap& swap : swaps) {
      if (swap.copied) (void)Unlink(swap.fresh);
    }
    return true;
  });
}
