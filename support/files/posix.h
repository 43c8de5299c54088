// The few system calls through which file contents and names change, with the fault seam in front of them.
// They leave the cause of a failure in errno.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace qmv {

// A process lock is a write lock of this one byte, so far past any end that no write reaches it and no read meets it.
// The marks of changes lock every byte before it, so that neither ever meets the other.
constexpr off_t kProcessLockByte = std::numeric_limits<off_t>::max() - 1;

// Takes the process locks that the calling thread awaits, of files that are there now (process_lock.cc). Each call
// below, and a creation that cuts a file short, makes it before it changes a file.
void TakeAwaitedLocks();

// Sets the last error from errno and returns false.
bool FailFileCall(const char* path);

// A file that the call creates gets `mode` as the umask allows.
constexpr mode_t kAsUmaskAllows = 0666;
constexpr mode_t kOwnerAlone = 0600;

// A descriptor that is not inherited by child processes, or -1.
[[nodiscard]] int OpenDescriptor(const char* path, int flags, mode_t mode = kAsUmaskAllows);
// Reads until `count` bytes or the end of the file; -1 on failure.
[[nodiscard]] ssize_t ReadFully(int descriptor, uint64_t offset, void* buffer, size_t count);
// The same behind the fault seam, for a caller that stands behind it already.
[[nodiscard]] ssize_t ReadFullyUnseamed(int descriptor, uint64_t offset, void* buffer, size_t count);
[[nodiscard]] bool WriteFully(int descriptor, uint64_t offset, const void* bytes, size_t count);
[[nodiscard]] bool Resize(int descriptor, uint64_t size);
// These tell the read cache first.
[[nodiscard]] bool Rename(const char* source, const char* target);
[[nodiscard]] bool Unlink(const char* path);

// Copies a path into a caller's buffer and returns its length; -1 and kErrPathTooLong when it does not fit.
[[nodiscard]] int32_t CopyPath(std::string_view path, char* out, size_t size);

}  // namespace qmv
