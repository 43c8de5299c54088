// Process locks.
//
// A lock is an open-file-description write lock of the one byte at kProcessLockByte, so far past any end that no write
// reaches it and no read meets it. The marks of changes, which record indexes bear too, lock every byte before it, so
// that neither is ever taken for the other. The lock goes with the last descriptor of its description: a process that
// dies lets go of it, and a child of fork(), whose copies of the descriptors share the parent's descriptions, closes
// its copies and holds nothing.
//
// A writer's hold whose file is away, as while a creation or a reset makes it anew, waits in the table for the file:
// the first change that its thread makes to any file once the file is there takes the lock, as a hold would have.

#include <fcntl.h>
#include <unistd.h>

#include <zunkit/token.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/posix.h"
#include "files/read_cache.h"
#include "kit/failure.h"
#include "kit/fork_aware.h"

namespace qmv {
namespace {

struct LockedFile {
  FileIdentity identity;
  int descriptor;
};

// Where a file lies: its folder, whatever path reaches that, and its name there.
struct Place {
  FileIdentity folder;
  std::string name;

  bool operator==(const Place&) const = default;
};

// One lock of the process, with each file that carries it: more than one once the file has been replaced.
struct ProcessLock {
  uint64_t hold;
  uint32_t holds;
  std::string path;  // Of its first hold, whole, for a file made anew in its place.
  std::vector<LockedFile> files;
};

// A hold that found no file, for its thread to take once the file is there. It then stands for the hold taken.
struct AwaitedLock {
  uint64_t hold;
  uint64_t thread;  // As Z_GetCurrentThreadID names it, so that the workers of a flow take it too.
  std::string path;
  bool taken = false;
  uint64_t lock = 0;  // The hold taken: 0 on a file system without locks.
  // Held by the one of the thread's workers that takes the lock: two that waited for it at once on descriptors of
  // their own would each wait for the other's, which this process holds until the hold ends. Shared with the takers,
  // so that a child of fork(), which forgets the table, never frees one that a thread of its parent held.
  std::shared_ptr<std::mutex> turn = std::make_shared<std::mutex>();
};

struct LockTable {
  std::mutex mutex;
  std::vector<ProcessLock> locks;
  std::vector<AwaitedLock> awaited;
  std::vector<int> unrecorded;  // Open, and maybe waiting for a lock or holding one, but not yet in `locks`.
  uint64_t lastHold = 0;
};

void Forget(ProcessLock& lock) {
  for (const LockedFile& file : lock.files) close(file.descriptor);
}

// How many of the table's awaited holds are not taken yet; apart from the table, so that a change made while there
// are none costs a look at it alone.
constinit std::atomic<uint32_t> untakenCount{0};

void TakeTableForFork();
void ReleaseTableAfterFork();
void ForgetLocksInForkedChild();

// Never destroyed: holds may outlive the end of the process's statics.
LockTable& Table() {
  static LockTable* const table =
      MakeForkAware<LockTable>(TakeTableForFork, ReleaseTableAfterFork, ForgetLocksInForkedChild);
  return *table;
}

// The table's mutex is taken across fork(), so that the child finds it free and the table whole.
void TakeTableForFork() { Table().mutex.lock(); }
void ReleaseTableAfterFork() { Table().mutex.unlock(); }

void ForgetLocksInForkedChild() {
  LockTable& table = Table();
  std::ranges::for_each(table.locks, Forget);
  table.locks.clear();
  std::ranges::for_each(table.unrecorded, close);
  table.unrecorded.clear();
  table.awaited.clear();
  untakenCount = 0;
  table.mutex.unlock();
}

[[nodiscard]] bool IsNamed(const char* path, const FileIdentity& identity) {
  FileIdentity named;
  return IdentifyPath(path, named) && named == identity;
}

[[nodiscard]] std::string_view NameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// None for a path that names no file in a folder that is there.
[[nodiscard]] std::optional<Place> PlaceOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  Place place = {.name = std::string(NameOf(path))};
  if (place.name.empty() || !IdentifyPath(folder.c_str(), place.folder)) return std::nullopt;
  return place;
}

// Made whole against the working folder of now, which may change before the path is used again.
[[nodiscard]] std::string WholePath(const char* path) {
  std::error_code failed;
  const std::filesystem::path folder = path[0] == '/' ? std::filesystem::path() : std::filesystem::current_path(failed);
  return folder.empty() || failed ? std::string(path) : (folder / path).string();
}

[[nodiscard]] ProcessLock* FindLock(LockTable& table, const FileIdentity& identity) {
  const auto found = std::ranges::find_if(table.locks, [&](const ProcessLock& lock) {
    return std::ranges::any_of(lock.files, [&](const LockedFile& file) { return file.identity == identity; });
  });
  return found == table.locks.end() ? nullptr : &*found;
}

// False where the file system keeps no locks.
[[nodiscard]] bool LockByte(int descriptor, int command) {
  struct flock byte = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = kProcessLockByte, .l_len = 1, .l_pid = 0};
  int done;
  do {
    done = fcntl(descriptor, command, &byte);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

// An open file, closed unless kept. The table knows it meanwhile: a child of fork() closes its copy, which would
// otherwise keep the lock that a thread of the parent waits for, or holds, until the child ends.
struct Descriptor {
  Descriptor(LockTable& locks, const char* path) : table(locks) {
    const std::lock_guard guard(table.mutex);
    number = open(path, O_RDWR | O_CLOEXEC);
    if (number >= 0) table.unrecorded.push_back(number);
  }
  ~Descriptor() {
    if (number < 0) return;
    const std::lock_guard guard(table.mutex);
    close(Keep());
  }
  // The table's mutex is held.
  int Keep() {
    std::erase(table.unrecorded, number);
    return std::exchange(number, -1);
  }

  LockTable& table;
  int number = -1;
};

// The hold of the process's lock of the file, or 0 when it has none; the table's mutex is held.
[[nodiscard]] uint64_t Join(LockTable& table, const FileIdentity& identity) {
  ProcessLock* lock = FindLock(table, identity);
  if (!lock) return 0;
  ++lock->holds;
  return lock->hold;
}

[[nodiscard]] uint64_t JoinOrRecord(LockTable& table, std::string path, Descriptor& file,
                                    const FileIdentity& identity) {
  if (const uint64_t hold = Join(table, identity)) return hold;
  table.locks.push_back({++table.lastHold, 1, std::move(path), {{identity, file.number}}});
  file.Keep();
  return table.lastHold;
}

// A file replaced while this process waited for it is not the database's any more: its successor is locked instead.
// A hold that the process has already costs one status call. `found` tells whether there was a file to hold.
[[nodiscard]] uint64_t HoldLock(const char* path, bool& found) {
  LockTable& table = Table();
  for (;;) {
    FileIdentity named;
    found = IdentifyPath(path, named);
    if (!found) return 0;
    {
      const std::lock_guard guard(table.mutex);
      if (const uint64_t hold = Join(table, named)) return hold;
    }
    Descriptor file(table, path);
    FileIdentity identity;
    if (file.number < 0 || !IdentifyDescriptor(file.number, identity) || !LockByte(file.number, F_OFD_SETLKW)) {
      return 0;
    }
    if (!IsNamed(path, identity)) continue;
    std::string whole = WholePath(path);
    const std::lock_guard guard(table.mutex);
    return JoinOrRecord(table, std::move(whole), file, identity);
  }
}

[[nodiscard]] uint64_t AwaitLock(const char* path) {
  LockTable& table = Table();
  bool found = false;
  const uint64_t hold = HoldLock(path, found);
  if (found) return hold;
  std::string whole = WholePath(path);
  const std::lock_guard guard(table.mutex);
  table.awaited.push_back({.hold = ++table.lastHold, .thread = Z_GetCurrentThreadID(), .path = std::move(whole)});
  ++untakenCount;
  return table.lastHold;
}

// The calling thread's awaited holds that are not taken yet, as copies.
[[nodiscard]] std::vector<AwaitedLock> UntakenOfThread(LockTable& table) {
  const uint64_t thread = Z_GetCurrentThreadID();
  std::vector<AwaitedLock> untaken;
  const std::lock_guard guard(table.mutex);
  for (const AwaitedLock& awaited : table.awaited) {
    if (!awaited.taken && awaited.thread == thread) untaken.push_back(awaited);
  }
  return untaken;
}

[[nodiscard]] bool IsUntaken(LockTable& table, uint64_t hold) {
  const std::lock_guard guard(table.mutex);
  const auto awaited = std::ranges::find(table.awaited, hold, &AwaitedLock::hold);
  return awaited != table.awaited.end() && !awaited->taken;
}

// Takes the lock of the file at `path`: the awaited one, or one that is about to take its place.
void TakeAwaitedLock(LockTable& table, const AwaitedLock& untaken, const std::string& path) {
  const std::lock_guard turn(*untaken.turn);
  if (!IsUntaken(table, untaken.hold)) return;  // Taken by another worker meanwhile, or let go of.
  const uint64_t hold = untaken.hold;
  bool found = false;
  const uint64_t lock = HoldLock(path.c_str(), found);
  if (!found) return;
  std::unique_lock guard(table.mutex);
  const auto awaited = std::ranges::find(table.awaited, hold, &AwaitedLock::hold);
  if (awaited == table.awaited.end()) {  // Let go of meanwhile, by a thread that ended the writer's hold.
    guard.unlock();
    return Z_ReleaseProcessLock(lock);
  }
  awaited->taken = true;
  awaited->lock = lock;
  --untakenCount;
}

// The lock that an awaited hold stands for, once it has been let go of; 0 for none. The table's mutex is held.
[[nodiscard]] std::optional<uint64_t> ForgetAwaited(LockTable& table, uint64_t hold) {
  const auto awaited = std::ranges::find(table.awaited, hold, &AwaitedLock::hold);
  if (awaited == table.awaited.end()) return std::nullopt;
  if (!awaited->taken) --untakenCount;
  const uint64_t lock = awaited->lock;
  table.awaited.erase(awaited);
  return lock;
}

// The lock of the file at `path`, or else of the file that a first hold found in the same place, by whatever path it
// reached that. 0 for none. The lock may end before the caller looks at it again.
[[nodiscard]] uint64_t LockOfPlace(LockTable& table, const char* path) {
  std::vector<std::pair<uint64_t, std::string>> namesakes;
  {
    const std::lock_guard guard(table.mutex);
    FileIdentity identity;
    const ProcessLock* lock = IdentifyPath(path, identity) ? FindLock(table, identity) : nullptr;
    if (lock) return lock->hold;
    for (const ProcessLock& held : table.locks) {
      if (NameOf(held.path) == NameOf(path)) namesakes.emplace_back(held.hold, held.path);
    }
  }
  const std::optional<Place> place = namesakes.empty() ? std::nullopt : PlaceOf(path);
  const auto there =
      std::ranges::find_if(namesakes, [&](const auto& namesake) { return place && PlaceOf(namesake.second) == place; });
  return there == namesakes.end() ? 0 : there->first;
}

// A hold of the calling thread's that awaits the file at `held` takes `fresh`, which is to stand there: once renamed,
// it is never there unlocked.
void TakeAwaitedInPlace(LockTable& table, const char* held, const char* fresh) {
  const std::optional<Place> place = PlaceOf(held);
  if (!place) return;
  for (const AwaitedLock& untaken : UntakenOfThread(table)) {
    if (PlaceOf(untaken.path) == place) TakeAwaitedLock(table, untaken, fresh);
  }
}

// Where another process took the fresh file's lock first, as it may one made anew in the place before it is carried,
// this waits for that process: the two never write at once.
void CarryLock(const char* held, const char* fresh) {
  LockTable& table = Table();
  const uint64_t hold = LockOfPlace(table, held);
  if (hold == 0) return TakeAwaitedInPlace(table, held, fresh);
  Descriptor file(table, fresh);
  FileIdentity identity;
  if (file.number < 0 || !IdentifyDescriptor(file.number, identity)) return;
  {
    const std::lock_guard guard(table.mutex);
    if (FindLock(table, identity)) return;
  }
  if (!LockByte(file.number, F_OFD_SETLKW)) return;
  const std::lock_guard guard(table.mutex);
  const auto lock = std::ranges::find(table.locks, hold, &ProcessLock::hold);
  if (lock == table.locks.end()) return;
  lock->files.push_back({identity, file.number});
  file.Keep();
}

}  // namespace
}  // namespace qmv

using namespace qmv;

Z_NODISCARD int Z_HoldProcessLock(const char* path, uint64_t* hold) {
  *hold = 0;
  return Guarded(false, [&] {
    const ErrnoKept cause;  // The calls leave errno be, for callers that report a failure of their own.
    bool found = false;
    *hold = HoldLock(path, found);
    return true;
  });
}

Z_NODISCARD int Z_AwaitProcessLock(const char* path, uint64_t* hold) {
  *hold = 0;
  return Guarded(false, [&] {
    const ErrnoKept cause;
    *hold = AwaitLock(path);
    return true;
  });
}

void Z_ReleaseProcessLock(uint64_t hold) {
  if (hold == 0) return;
  LockTable& table = Table();
  const ErrnoKept cause;
  std::unique_lock guard(table.mutex);
  if (const std::optional<uint64_t> stood = ForgetAwaited(table, hold)) {
    guard.unlock();
    return Z_ReleaseProcessLock(*stood);
  }
  const auto lock = std::ranges::find(table.locks, hold, &ProcessLock::hold);
  if (lock != table.locks.end() && --lock->holds == 0) {
    Forget(*lock);
    table.locks.erase(lock);
  }
}

namespace qmv {

void TakeAwaitedLocks() {
  if (untakenCount.load(std::memory_order_relaxed) == 0) [[likely]]
    return;
  const ErrnoKept cause;
  LockTable& table = Table();
  try {
    for (const AwaitedLock& untaken : UntakenOfThread(table)) TakeAwaitedLock(table, untaken, untaken.path);
  } catch (const std::bad_alloc&) {
    // Short of memory, as where the system refuses a lock: the change goes on as it would have without the hold.
  }
}

}  // namespace qmv

Z_NODISCARD int Z_CarryProcessLock(const char* held, const char* fresh) {
  return Guarded(false, [&] {
    const ErrnoKept cause;
    CarryLock(held, fresh);
    return true;
  });
}
