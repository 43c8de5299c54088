/*
 * Opens, reads, writes, resizes, renames and deletes files, and turns errno into the last error. A
 * change to a file first takes the process locks that the thread awaits, then asks the fault seam,
 * and only then makes its system call; ReadFully asks the seam alone. Reads and writes carry their
 * own offset and leave the descriptor's position unmoved. Rename and Unlink share ReleaseName,
 * which keeps the read cache in step with the names.
 */
#include "files/posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "files/read_cache.h"
#include "kit/ascii.h"
#include "kit/failure.h"
#include "system/fault_seam.h"

namespace qmv {

// Must run before another call changes errno. A path that leads through a plain file, such as
// "a.txt/b", gives ENOTDIR and counts as a missing file.
bool FailFileCall(const char* path) {
  switch (errno) {
    case ENOENT:
    case ENOTDIR: return FailOnFile(kErrNoSuchFile, path);
    case ENAMETOOLONG: return FailOnFile(kErrPathTooLong, path);
    case ENOMEM: return Fail(kErrOutOfMemory, path);
    default: return Fail(kErrFileCall, path);
  }
}

[[nodiscard]] int OpenDescriptor(const char* path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = open(path, flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

[[nodiscard]] ssize_t ReadFully(int descriptor, uint64_t offset, void* buffer, size_t count) {
  if (FaultStrikes(kFaultRead)) return -1;
  if (offset > INT64_MAX - count) return 0;  // A damaged position: far beyond the end of any file.
  return ReadFullyUnseamed(descriptor, offset, buffer, count);
}

[[nodiscard]] ssize_t ReadFullyUnseamed(int descriptor, uint64_t offset, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got =
        pread(descriptor, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    // Only a read of nothing means the end. With 60 of 100 wanted bytes left, one round may get
    // 60, the next gets 0, and the result is 60.
    if (got == 0) break;
    if (got < 0 && errno != EINTR) return -1;
    if (got > 0) done += got;
  }
  return static_cast<ssize_t>(done);
}

[[nodiscard]] bool WriteFully(int descriptor, uint64_t offset, const void* bytes, size_t count) {
  TakeAwaitedLocks();
  if (FaultStrikes(kFaultWrite)) return false;
  for (size_t done = 0; done < count;) {
    const ssize_t put =
        pwrite(descriptor, static_cast<const char*>(bytes) + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno != EINTR) return false;
    if (put > 0) done += put;
  }
  return true;
}

[[nodiscard]] bool Resize(int descriptor, uint64_t size) {
  TakeAwaitedLocks();
  return !FaultStrikes(kFaultWrite) && ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

namespace {

// Makes the call that takes the name from its file, which the read cache hears of before, and again should it fail.
template <typename Call>
[[nodiscard]] bool ReleaseName(const char* path, Call call) {
  std::shared_ptr<CachedFile> released = NotePathReleased(path);
  if (call()) return true;
  NotePathKept(std::move(released));
  return false;
}

}  // namespace

[[nodiscard]] bool Rename(const char* source, const char* target) {
  TakeAwaitedLocks();
  if (FaultStrikes(kFaultRename)) return false;
  // The target is the name released: a file that lies there loses it to the source.
  return ReleaseName(target, [&] { return std::rename(source, target) == 0; });
}

[[nodiscard]] bool Unlink(const char* path) {
  TakeAwaitedLocks();
  if (FaultStrikes(kFaultDelete)) return false;
  return ReleaseName(path, [&] { return unlink(path) == 0; });
}

[[nodiscard]] int32_t CopyPath(std::string_view path, char* out, size_t size) {
  // Equal lengths fail too, because the NUL needs a byte: 10 characters take a buffer of 11.
  if (path.size() >= size) {
    char prompt[kMaxErrorPrompt];
    SetFieldText(prompt, path);
    FailOnFile(kErrPathTooLong, prompt);
    return -1;
  }
  // memmove allows the path to lie in the output buffer itself, as when a caller shortens a path
  // in place.
  std::memmove(out, path.data(), path.size());
  out[path.size()] = '\0';
  return static_cast<int32_t>(path.size());
}

}  // namespace qmv
