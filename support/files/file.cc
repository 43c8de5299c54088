// Open files.
//
// A handle has one buffer, which stands for the file's bytes from `bufferStart` on and holds either what was read
// ahead or what waits to be written. The handle's offset is always bufferStart + cursor. All system calls are
// positioned, so seeking costs none.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zunkit/charset.h>
#include <zunkit/file.h>
#include <zunkit/memory.h>
#include <zunkit/path.h>
#include <zunkit/text.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/fresh_names.h"
#include "files/posix.h"
#include "files/read_cache.h"
#include "kit/failure.h"
#include "kit/fork_aware.h"
#include "kit/owned.h"
#include "system/fault_seam.h"

using namespace qmv;

namespace {

constexpr size_t kBufferSize = size_t{64} * 1024;
constexpr size_t kFirstReadAhead = 4096;
constexpr int kOtherReadWriteMode = 2;
constexpr size_t kProcessFilePathSize = 32;  // "/proc/self/fd/" and a descriptor's number.

}  // namespace

// The buffer and the name lie behind it, in the same block, and behind the name the path that it stood for when it was
// opened, where it was relative.
struct S_File {
  int descriptor;
  uint64_t bufferStart = 0;
  size_t cursor = 0;
  size_t filled = 0;     // Bytes read ahead; 0 while writing.
  bool writing = false;  // The bytes before `cursor` wait to be written.
  bool failed = false;
  bool lostBytes = false;
  bool deleteOnClose = false;
  bool appending = false;              // Every write goes to the end, wherever the offset is.
  std::shared_ptr<CachedFile> cached;  // Reads go through the read cache.
  FileIdentity identity;               // Known once `identified`: learnt at the first need, or at the attaching.
  bool identified = false;
  size_t firstReadAhead = kFirstReadAhead;
  size_t readAhead = kFirstReadAhead;  // Doubles while reading goes on without a seek.
  size_t anchorAt = 0;                 // Past the name's start; 0 when the name is its own anchor.
  bool marksChanges = false;           // Its writes mark the file until they are sealed.
  uint64_t mark = 0;                   // The number of the mark that its writes keep standing, or 0.
  Z_FileWriteGuard guard = nullptr;
  void* guardContext = nullptr;

  char* buffer() { return reinterpret_cast<char*>(this + 1); }
  char* name() { return buffer() + kBufferSize; }
  // The name as it was resolved at the opening, whatever the process's working folder is now.
  const char* anchoredName() { return anchorAt == 0 ? name() : name() + anchorAt; }
  uint64_t offset() const { return bufferStart + cursor; }
  size_t unread() const { return writing ? 0 : filled - cursor; }
};

namespace {

bool FailCall(S_File& file) {
  file.failed = true;
  return Fail(kErrFileCall, file.name());
}

void EmptyBufferAt(S_File& file, uint64_t offset) {
  file.bufferStart = offset;
  file.cursor = file.filled = 0;
  file.writing = false;
}

// An open file keeps its identity, so it is asked of the system once.
[[nodiscard]] bool Identify(S_File& file) {
  if (!file.identified) file.identified = IdentifyDescriptor(file.descriptor, file.identity);
  return file.identified;
}

// Whether `path` names the open file; nothing when either cannot be looked at. Leaves errno as it was.
std::optional<bool> IsOpenAt(S_File& file, const char* path) {
  FileIdentity named;
  const bool seen = [&] {
    const ErrnoKept cause;
    return Identify(file) && IdentifyPath(path, named);
  }();
  if (!seen) return std::nullopt;
  return file.identity == named;
}

// A mark of changes is a shared lock of the whole file (every byte before a process lock's), taken through a descriptor
// of its own that the handle's file is opened again for: the lock belongs to that open file, never to the process or
// the handle's descriptor, so that a close of another handle of the same file leaves it be, and marks of several
// writers never stop one another. The descriptors are known here, and a child of fork() closes its copies, which would
// otherwise keep the parent's marks standing after the parent lets go of them; the child is another process, which
// marks nothing of its parent's. A lock held by another open file may be this process's, so the files that it marks are
// known here too.
//
// Where the file can be opened again neither by its name, which has moved, nor through the folder of the process's
// descriptors, which the system may not show, the lock is taken through the handle's own descriptor: a mark that a
// forked child's copy shares, so that the child sees none of it, is narrower a fault than none for every other process.
struct ChangeMark {
  uint64_t number;
  FileIdentity identity;
  int descriptor;
  bool isHandles;  // The handle's own descriptor, which is closed with the handle alone.
};

struct ChangeMarks {
  std::mutex lock;
  std::vector<ChangeMark> marks;
  uint64_t lastNumber = 0;
};

void TakeMarksForFork();
void ReleaseMarksAfterFork();
void ForgetMarksInForkedChild();

// Never destroyed: handles may be closed while the process ends.
ChangeMarks& Marks() {
  static ChangeMarks* const marks =
      MakeForkAware<ChangeMarks>(TakeMarksForFork, ReleaseMarksAfterFork, ForgetMarksInForkedChild);
  return *marks;
}

// The mutex is taken across fork(), so that the child finds the marks whole, and no descriptor opened but not listed.
void TakeMarksForFork() { Marks().lock.lock(); }
void ReleaseMarksAfterFork() { Marks().lock.unlock(); }

// Closing a copy leaves the parent's lock: its open file lives on in the parent.
void ForgetMarksInForkedChild() {
  ChangeMarks& marks = Marks();
  for (const ChangeMark& mark : marks.marks) {
    if (!mark.isHandles) close(mark.descriptor);
  }
  marks.marks.clear();
  marks.lock.unlock();
}

// Every byte before a process lock's.
[[nodiscard]] bool LockWhole(int descriptor, int command, short type, struct flock& lock) {
  lock = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = kProcessLockByte, .l_pid = 0};
  const ErrnoKept cause;
  return fcntl(descriptor, command, &lock) == 0;
}

// The file of the identified `file`, opened again for reading, or -1. Leaves errno as it was. Its name serves where it
// still holds the file, since the system may show no folder of a process's descriptors; that folder serves a file that
// was renamed or deleted since its opening.
[[nodiscard]] int OpenAgain(S_File& file) {
  const ErrnoKept cause;
  int again = OpenDescriptor(file.anchoredName(), O_RDONLY);
  FileIdentity named;
  if (again >= 0 && !(IdentifyDescriptor(again, named) && named == file.identity)) {
    close(again);
    again = -1;
  }
  if (again < 0) {
    char path[kProcessFilePathSize];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.descriptor);
    again = OpenDescriptor(path, O_RDONLY);
  }
  return again;
}

void MarkBeforeWrite(S_File& file) {
  if (!file.marksChanges || file.mark != 0 || !Identify(file)) return;
  ChangeMarks& marks = Marks();
  const std::lock_guard guard(marks.lock);
  try {
    marks.marks.reserve(marks.marks.size() + 1);
  } catch (const std::bad_alloc&) {
    return;  // Short of memory, as where the system refuses: no mark.
  }
  const int again = OpenAgain(file);
  const int descriptor = again >= 0 ? again : file.descriptor;
  struct flock lock;
  if (!LockWhole(descriptor, F_OFD_SETLK, F_RDLCK, lock)) {
    if (again >= 0) close(again);
    return;
  }
  file.mark = ++marks.lastNumber;
  marks.marks.push_back({file.mark, file.identity, descriptor, again < 0});
}

// Its lock goes here, or with its close.
void ForgetMark(S_File& file) {
  if (file.mark == 0) return;
  ChangeMarks& marks = Marks();
  const std::lock_guard guard(marks.lock);
  const auto found = std::ranges::find(marks.marks, std::exchange(file.mark, 0), &ChangeMark::number);
  if (found == marks.marks.end()) return;  // Made before a fork, in the parent.
  struct flock lock;
  (void)LockWhole(found->descriptor, F_OFD_SETLK, F_UNLCK, lock);
  if (!found->isHandles) close(found->descriptor);
  marks.marks.erase(found);
}

[[nodiscard]] bool IsMarkedHere(const FileIdentity& identity) {
  ChangeMarks& marks = Marks();
  const std::lock_guard guard(marks.lock);
  return std::ranges::find(marks.marks, identity, &ChangeMark::identity) != marks.marks.end();
}

// The read cache must hear of every change that reaches the system. A change whose extent is not known drops the whole
// file from it.
void TellReadCache(S_File& file, uint64_t offset, const void* bytes, size_t count, bool known) {
  if (!ReadCacheInUse() || !Identify(file)) return;
  if (known && !file.appending) {
    NoteFileWrite(file.descriptor, file.identity, offset, bytes, count);
  } else {
    NoteFileResize(file.descriptor, file.identity, offset + count);
  }
}

[[nodiscard]] bool IsWriteAllowed(S_File& file, uint64_t offset, uint64_t count) {
  return !file.guard || file.guard(file.guardContext, offset, count);
}

[[nodiscard]] bool WriteThrough(S_File& file, const void* bytes, size_t count) {
  MarkBeforeWrite(file);
  // A refusal leaves the guard's error, and the handle as after a failed write.
  const bool allowed = file.lostBytes || IsWriteAllowed(file, file.bufferStart, count);
  const bool written = allowed && !file.lostBytes && WriteFully(file.descriptor, file.bufferStart, bytes, count);
  if (allowed) TellReadCache(file, file.bufferStart, bytes, count, written);
  file.lostBytes = !written;
  file.failed |= !allowed;
  EmptyBufferAt(file, file.bufferStart + count);
  return written || (allowed && FailCall(file));
}

[[nodiscard]] bool WriteOutWaiting(S_File& file) {
  return !file.writing || WriteThrough(file, file.buffer(), file.cursor);
}

// Whether every byte ever written to the handle has reached the system.
[[nodiscard]] bool WriteOutAll(S_File& file) { return WriteOutWaiting(file) && (!file.lostBytes || FailCall(file)); }

// Reads ahead until at least `wanted` (at most a buffer of) bytes are unread or the file ends. False on failure.
[[nodiscard]] bool ReadAhead(S_File& file, size_t wanted) {
  const size_t kept = file.unread();
  if (kept >= wanted) return true;
  if (!WriteOutWaiting(file)) return false;
  std::memmove(file.buffer(), file.buffer() + file.cursor, kept);
  EmptyBufferAt(file, file.offset());
  file.filled = kept;
  const ssize_t got = ReadFully(file.descriptor, file.bufferStart + kept, file.buffer() + kept,
                                std::max(wanted, file.readAhead) - kept);
  if (got < 0) return FailCall(file);
  file.filled += got;
  file.readAhead = std::min(2 * file.readAhead, kBufferSize);
  return true;
}

size_t TakeUnread(S_File& file, char* out, size_t count) {
  count = std::min(count, file.unread());
  std::copy_n(file.buffer() + file.cursor, count, out);
  file.cursor += count;
  return count;
}

// The bytes read, or -1.
[[nodiscard]] ssize_t ReadDirect(S_File& file, uint64_t offset, void* out, size_t count) {
  if (!WriteOutWaiting(file)) return -1;
  const ssize_t got = file.cached ? ReadThroughCache(*file.cached, file.descriptor, offset, out, count)
                                  : ReadFully(file.descriptor, offset, out, count);
  if (got < 0) FailCall(file);
  return got;
}

size_t ReadResult(S_File& file, size_t done, size_t count, bool succeeded, bool allOrNothing) {
  if (done == count || !allOrNothing) return done;
  if (succeeded) FailOnFile(kErrUnexpectedEnd, file.name());
  return 0;
}

// Copies bytes up to the next LF, which stays unread, or until `room` is used up. -1 on failure.
[[nodiscard]] ssize_t CopyUpToLineFeed(S_File& file, char* out, size_t room) {
  size_t length = 0;
  while (length < room) {
    if (!ReadAhead(file, 1)) return -1;
    const size_t span = std::min(room - length, file.unread());
    const char* start = file.buffer() + file.cursor;
    const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', span));
    length += TakeUnread(file, out + length, lineFeed ? lineFeed - start : span);
    if (lineFeed || span == 0) break;
  }
  return static_cast<ssize_t>(length);
}

// How much of a line that was cut at `length` consists of whole characters, given the bytes that follow.
size_t WholeCharacters(const char* line, size_t length, std::string_view following, uint32_t charset) {
  for (size_t at = 0; at < length;) {
    char character[kCharBufferSize];
    const size_t inLine = std::min(length - at, sizeof character);
    std::memcpy(character, line + at, inLine);
    const size_t known = inLine + following.copy(character + inLine, sizeof character - inLine);
    const size_t next = at + Z_CharLength(character, known, charset);
    if (next > length) return at > 0 ? at : length;
    at = next;
  }
  return length;
}

// A handle without a descriptor yet, with room for a name of `nameSize` bytes.
[[nodiscard]] S_File* Allot(size_t nameSize) {
  void* memory = Z_MemAlloc(sizeof(S_File) + kBufferSize + nameSize, 0);
  return memory ? new (memory) S_File{.descriptor = -1} : nullptr;
}

using FolderPtr = std::unique_ptr<char, decltype(&std::free)>;

// The working folder, when `path` is relative and the folder can be told; else null. Taken before the opening, so
// that a change of folder meanwhile may give an anchor that names nothing, never one that names another file.
FolderPtr WorkingFolderOf(const char* path) {
  return FolderPtr(path[0] == '/' ? nullptr : getcwd(nullptr, 0), &std::free);
}

HZFILE Open(const char* path, int flags) {
  const size_t nameSize = std::strlen(path) + 1;
  const FolderPtr folder = WorkingFolderOf(path);
  const size_t folderSize = folder ? std::strlen(folder.get()) : 0;
  // Behind the name: the folder, a slash and the name again.
  S_File* file = Allot(folder ? 2 * nameSize + folderSize + 1 : nameSize);
  if (!file) return nullptr;
  file->descriptor = FaultStrikes(kFaultOpen) ? (errno = EIO, -1) : OpenDescriptor(path, flags);
  if (file->descriptor < 0) {
    FailFileCall(path);
    file->~S_File();
    Z_MemFree(file);
    return nullptr;
  }
  std::memcpy(file->name(), path, nameSize);
  if (folder) {
    char* anchored = file->name() + nameSize;
    file->anchorAt = nameSize;
    std::memcpy(anchored, folder.get(), folderSize);
    anchored[folderSize] = '/';
    std::memcpy(anchored + folderSize + 1, path, nameSize);
  }
  if ((flags & O_ACCMODE) != O_RDONLY) NoteFileOpenedForWriting(file->descriptor);
  return file;
}

// Every write goes to the end, where the offset starts.
[[nodiscard]] HZFILE AtItsEnd(HZFILE file) {
  if (file) file->appending = true;
  if (!file || Z_GetOpenFileSize(file, &file->bufferStart)) return file;
  (void)Z_CloseFile(file);  // Nothing was written to it.
  return nullptr;
}

// The claimant that creates `file` under a name, which must fit in `size` bytes. Others who share the folder can
// neither write into the file nor cut it.
Claimant CreatingUnder(S_File& file, size_t size, mode_t mode) {
  return [&file, size, mode](const std::string& name) {
    if (CopyPath(name, file.name(), size) < 0) return Claim::kFailed;
    file.descriptor = CreateExclusively(file.name(), mode);
    return ClaimBy(file.descriptor >= 0, file.name());
  };
}

// Creates a handle under the name that `takeName` takes with the claimant it is given, and puts the name into `path`,
// which stays empty on failure.
template <typename TakeName>
[[nodiscard]] HZFILE CreateClaimed(char* path, size_t size, mode_t mode, TakeName takeName) {
  if (size > 0) path[0] = '\0';
  return Guarded(HZFILE{}, [&]() -> HZFILE {
    MemPtr<S_File> file(Allot(size));
    if (!file || !takeName(CreatingUnder(*file, size, mode))) return nullptr;
    std::strcpy(path, file->name());
    return file.release();
  });
}

}  // namespace

Z_NODISCARD HZFILE Z_OpenFile(const char* path, int mode) {
  return Open(path, mode == kOpenReadWrite || mode == kOtherReadWriteMode ? O_RDWR : O_RDONLY);
}

Z_NODISCARD HZFILE Z_CreateFile(const char* path) {
  TakeAwaitedLocks();  // Cuts short a file that bears the name, as a resize would.
  HZFILE file = Open(path, O_RDWR | O_CREAT | O_TRUNC);
  if (file) TellReadCache(*file, 0, nullptr, 0, false);
  return file;
}

Z_NODISCARD HZFILE Z_AppendFile(const char* path) { return AtItsEnd(Open(path, O_RDWR | O_CREAT | O_APPEND)); }

// Unlike a truncating create, this one need not tell the read cache. No file bore the name, so the identity is new or
// that of a file freed before: one freed through this library lost its pages as it lost its last name, and one freed
// behind its back (by another process, or the host) is met by the stamp that every reader takes as it attaches, which
// the new file matches only with the same size, first page and (where they are known) times.
Z_NODISCARD HZFILE Z_CreateFreshFile(char* path, size_t size, const char* stem, const char* suffix) {
  return CreateClaimed(path, size, kOwnerAlone,
                       [&](const Claimant& create) { return ClaimNumberedName(stem, suffix, create); });
}

// A file in a folder of the caller's is usually renamed over one of that folder's files later, and so is made as
// Z_CreateFile makes one. The temporary folder is shared, so a file there is its user's alone, also where the caller
// names that folder: a copy made beside a temporary file takes its place there.
Z_NODISCARD HZFILE Z_CreateTempFile(char* path, size_t size, const char* suffix, const char* folder) {
  return CreateClaimed(path, size, IsTemporaryFolder(folder) ? kOwnerAlone : kAsUmaskAllows,
                       [&](const Claimant& create) { return ClaimRandomName(folder, suffix, create); });
}

Z_NODISCARD HZFILE Z_CreateFileBeside(const char* target, char* path, size_t size) {
  return CreateFileBeside(target, path, size);
}

[[nodiscard]] HZFILE qmv::CreateFileBeside(const char* target, char* path, size_t size) {
  char folder[kMaxPath];
  if (Z_GetFileNamePath(target, folder, sizeof folder) < 0) return nullptr;
  return CreateClaimed(path, size, IsTemporaryFolder(*folder ? folder : ".") ? kOwnerAlone : kAsUmaskAllows,
                       [&](const Claimant& create) { return ClaimNameBeside(target, kBesideSuffix, create); });
}

Z_NODISCARD int Z_CloseFile(HZFILE file) {
  if (!file) return 1;
  bool succeeded = file->deleteOnClose || WriteOutAll(*file);
  ForgetMark(*file);  // Before the descriptor, which may bear the mark, is closed and its number given out again.
  if (close(file->descriptor) != 0 && errno != EINTR && succeeded) succeeded = FailCall(*file);
  if (file->deleteOnClose) (void)Unlink(file->anchoredName());
  file->~S_File();
  Z_MemFree(file);
  return succeeded;
}

void Z_AutoDeleteFile(HZFILE file) { file->deleteOnClose = true; }

Z_NODISCARD size_t Z_ReadFile(HZFILE file, void* buffer, size_t count, int allOrNothing) {
  char* out = static_cast<char*>(buffer);
  size_t done = TakeUnread(*file, out, count);
  bool succeeded = true;
  if (count - done >= kBufferSize / 2) {
    const ssize_t got = ReadDirect(*file, file->offset(), out + done, count - done);
    succeeded = got >= 0;
    if (succeeded) {
      EmptyBufferAt(*file, file->offset() + got);
      done += got;
    }
  } else if (done < count) {
    succeeded = ReadAhead(*file, count - done);
    done += TakeUnread(*file, out + done, count - done);
  }
  return ReadResult(*file, done, count, succeeded, allOrNothing);
}

Z_NODISCARD size_t Z_ReadFileAt(HZFILE file, uint64_t offset, void* buffer, size_t count, int allOrNothing) {
  const ssize_t got = ReadDirect(*file, offset, buffer, count);
  return ReadResult(*file, std::max<ssize_t>(got, 0), count, got >= 0, allOrNothing);
}

Z_NODISCARD int64_t Z_ViewFileAt(HZFILE file, uint64_t offset, size_t count, const uint8_t** bytes, HZPAGE* page) {
  if (!file->cached || file->writing) return 0;
  CachePageView view;
  const ssize_t viewed = ViewThroughCache(*file->cached, offset, count, view);
  if (viewed < 0) FailCall(*file);
  if (viewed <= 0) return viewed;
  *bytes = view.bytes;
  *page = view.page;
  return viewed;
}

void Z_HoldPage(HZPAGE page) { HoldCachePage(page); }

void Z_ReleasePage(HZPAGE page) { ReleaseCachePage(page); }

Z_NODISCARD void* Z_GetPageNote(HZPAGE page) { return NoteOfCachePage(page); }

Z_NODISCARD int Z_ReadFileChar(HZFILE file) {
  if (file->unread() == 0 && (!ReadAhead(*file, 1) || file->unread() == 0)) return -1;
  return static_cast<uint8_t>(file->buffer()[file->cursor++]);
}

Z_NODISCARD int32_t Z_ReadFileLine(HZFILE file, char* line, size_t size, int* complete) {
  return Z_ReadFileLineEx(file, line, size, complete, kCharsetNone);
}

Z_NODISCARD int32_t Z_ReadFileLineEx(HZFILE file, char* line, size_t size, int* complete, uint32_t charset) {
  if (complete) *complete = 0;
  const ssize_t copied = CopyUpToLineFeed(*file, line, size - 1);
  if (copied < 0 || !ReadAhead(*file, kCharBufferSize) || (copied == 0 && file->unread() == 0)) {
    line[0] = '\0';
    return -1;
  }
  size_t length = copied;
  const std::string_view following(file->buffer() + file->cursor, file->unread());
  const size_t lineEnd = following.starts_with('\n') ? 1 : following.starts_with("\r\n") ? 2 : 0;
  if (lineEnd > 0 || following.empty()) {
    file->cursor += lineEnd;
    if (lineEnd == 1 && length > 0 && line[length - 1] == '\r') --length;
    if (complete) *complete = 1;
  } else if (charset != kCharsetNone) {
    length = WholeCharacters(line, length, following, charset);
    EmptyBufferAt(*file, file->offset() - (copied - length));
  }
  line[length] = '\0';
  return static_cast<int32_t>(length);
}

Z_NODISCARD size_t Z_WriteFile(HZFILE file, const void* bytes, size_t count) {
  if (file->lostBytes) return FailCall(*file);
  if (count == 0) return 0;
  if (!file->writing) EmptyBufferAt(*file, file->offset());
  if (count > kBufferSize - file->cursor && !WriteOutWaiting(*file)) return 0;
  if (count >= kBufferSize && !file->writing) return WriteThrough(*file, bytes, count) ? count : 0;
  std::memcpy(file->buffer() + file->cursor, bytes, count);
  file->cursor += count;
  file->writing = true;
  return count;
}

Z_NODISCARD int Z_WriteFileLine(HZFILE file, const char* text, int32_t length) {
  const size_t count = length < 0 ? std::strlen(text) : length;
  return Z_WriteFile(file, text, count) == count && Z_WriteFile(file, "\n", 1) == 1;
}

Z_NODISCARD int Z_FlushFile(HZFILE file, int mode) {
  if (FaultStrikes(kFaultFlush)) file->lostBytes = true;
  if (!WriteOutAll(*file)) return 0;
  // After a failed sync the system may have dropped the pages, and a second one would succeed without them.
  if (mode != kFlushToSystem && fdatasync(file->descriptor) != 0) file->lostBytes = true;
  return !file->lostBytes || FailCall(*file);
}

Z_NODISCARD int Z_TruncateFile(HZFILE file, uint64_t size) {
  if (!WriteOutAll(*file)) return 0;
  EmptyBufferAt(*file, file->offset());
  MarkBeforeWrite(*file);
  if (!IsWriteAllowed(*file, size, UINT64_MAX)) return 0;
  const bool resized = Resize(file->descriptor, size);
  TellReadCache(*file, size, nullptr, 0, false);
  return resized || Fail(kErrFileCall, file->name());
}

Z_NODISCARD int Z_SeekFile(HZFILE file, uint64_t offset) {
  if (offset != file->offset()) {
    if (!WriteOutWaiting(*file)) return 0;
    file->readAhead = file->firstReadAhead;
  }
  if (!file->writing) EmptyBufferAt(*file, offset);
  return 1;
}

Z_NODISCARD int Z_SeekFileFore(HZFILE file, uint64_t distance) {
  if (distance > file->unread()) return Z_SeekFile(file, file->offset() + distance);
  file->cursor += distance;
  return 1;
}

Z_NODISCARD uint64_t Z_GetFileOffset(HZFILE file) { return file->offset(); }

Z_NODISCARD int Z_GetOpenFileSize(HZFILE file, uint64_t* size) {
  struct stat status;
  if (fstat(file->descriptor, &status) != 0) return FailCall(*file);
  *size = std::max<uint64_t>(status.st_size, file->writing ? file->offset() : 0);
  return 1;
}

Z_NODISCARD int Z_EndOfFile(HZFILE file) {
  uint64_t size = 0;
  return file->unread() == 0 && Z_GetOpenFileSize(file, &size) && file->offset() >= size;
}

Z_NODISCARD int Z_FileError(HZFILE file) { return file->failed; }

void Z_OverflowFile(HZFILE file) { FailOnFile(kErrFileOverflow, file); }

Z_NODISCARD const char* Z_GetFileName(HZFILE file) { return file->name(); }

Z_NODISCARD const char* Z_GetFileAnchoredName(HZFILE file) { return file->anchoredName(); }

Z_NODISCARD int Z_IsFileDisplaced(HZFILE file) {
  const std::optional<bool> at = IsOpenAt(*file, file->anchoredName());
  return at && !*at;
}

Z_NODISCARD int Z_IsFileAt(HZFILE file, const char* path) { return IsOpenAt(*file, path).value_or(false); }

void Z_GuardFileWrites(HZFILE file, Z_FileWriteGuard guard, void* context) {
  file->guard = guard;
  file->guardContext = context;
}

void Z_MarkFileChanges(HZFILE file) { file->marksChanges = true; }

void Z_MarkFileChangesNow(HZFILE file) {
  file->marksChanges = true;
  MarkBeforeWrite(*file);
}

void Z_SealFileChanges(HZFILE file) { ForgetMark(*file); }

Z_NODISCARD int Z_IsFileChangedElsewhere(HZFILE file) {
  struct flock lock;
  if (!LockWhole(file->descriptor, F_OFD_GETLK, F_WRLCK, lock) || lock.l_type == F_UNLCK) return 0;
  return Identify(*file) && !IsMarkedHere(file->identity);
}

Z_NODISCARD int32_t Z_GetFilePath(HZFILE file, char* folder, size_t size) {
  return Z_GetFileNamePath(Z_GetFileNamePathLength(file->name()) > 0 ? file->name() : "./", folder, size);
}

void Z_SetFileCache(HZFILE file, size_t count) {
  file->readAhead = file->firstReadAhead = std::clamp<size_t>(count, kCharBufferSize, kBufferSize);
}

void Z_BackcacheFile(HZFILE file, uint64_t offset, size_t count) {
  const uint64_t span = std::min<uint64_t>(offset, count);
  if (span > 0)
    posix_fadvise(file->descriptor, static_cast<off_t>(offset - span), static_cast<off_t>(span), POSIX_FADV_WILLNEED);
}

void Z_TryCacheFile(HZFILE file) { posix_fadvise(file->descriptor, 0, 0, POSIX_FADV_WILLNEED); }

Z_NODISCARD int Z_CacheFileReads(HZFILE file) {
  return Guarded(false, [&] {
    file->cached = AttachToReadCache(file->descriptor, file->identity);
    if (!file->cached) return FailCall(*file);
    file->identified = true;
    return true;
  });
}

Z_NODISCARD uint32_t Z_GetFileOpenLimit(void) {
  rlimit limit;
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<uint32_t>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX)) : 0;
}
