// What can be asked of a file or done to it by its path.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zunkit/file_system.h>

#include "files/posix.h"
#include "kit/files.h"
#include "kit/owned.h"
#include "system/fault_seam.h"

using namespace qmv;

namespace {

// Answers questions about a path through stat, so a symbolic link counts as what it points to, and
// changes or copies whole files through handles that live for one call. The yes-or-no tests take a
// null path as a plain no and record no error unless given a code, while the size and free space
// queries leave one on failure.
[[nodiscard]] bool Examine(const char* path, struct stat& status) { return path && stat(path, &status) == 0; }

}  // namespace

Z_NODISCARD int Z_IsValidFileName(const char* path) {
  struct stat status;
  return Examine(path, status) && S_ISREG(status.st_mode);
}

Z_NODISCARD int Z_IsValidFilePath(const char* path, int32_t errorCode) {
  struct stat status;
  if (Examine(path, status) && S_ISDIR(status.st_mode)) return 1;
  return errorCode != 0 && FailOnFile(errorCode, path);
}

Z_NODISCARD int Z_IsSameFilePath(const char* path, const char* otherPath) {
  struct stat one, other;
  // Inode numbers are unique only within a device, so both must agree.
  return Examine(path, one) && Examine(otherPath, other) && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

Z_NODISCARD int Z_IsSameFileDevice(const char* path, const char* otherPath) {
  struct stat one, other;
  return Examine(path, one) && Examine(otherPath, other) && one.st_dev == other.st_dev;
}

Z_NODISCARD int Z_GetFileDeviceFree(const char* path, uint64_t* freeUnits, uint32_t* unitSize) {
  struct statvfs device;
  char folder[kMaxPath];
  // A path that cannot be asked about, such as a file yet to be created, is answered for by its
  // folder.
  if (statvfs(path, &device) != 0) {
    if (Z_GetFileNamePath(path, folder, sizeof folder) < 0) return 0;
    if (statvfs(*folder ? folder : ".", &device) != 0) return FailFileCall(path);
  }
  // A value of zero or more replaces the device's own figure, rounded down to whole units: 10000
  // bytes in units of 4096 give 2.
  const int64_t fixed = fixedFreeSpace;
  *unitSize = static_cast<uint32_t>(std::max<uint64_t>(device.f_frsize, 1));
  *freeUnits = fixed >= 0 ? fixed / *unitSize : device.f_bavail;
  return 1;
}

Z_NODISCARD int Z_GetFileSize(const char* path, uint64_t* size) {
  *size = 0;
  struct stat status;
  if (stat(path, &status) != 0) return FailFileCall(path);
  if (!S_ISREG(status.st_mode)) return FailOnFile(kErrNoSuchFile, path);
  *size = status.st_size;
  return 1;
}

Z_NODISCARD uint64_t Z_GetFileSizeEx(const char* path) {
  uint64_t size = 0;
  // Zero is ambiguous, so the error tells: it is cleared for an empty or missing file, and stays
  // for other failures.
  if (Z_GetFileSize(path, &size) ? size == 0 : Z_GetLastError() == kErrNoSuchFile) Z_ClearError();
  return size;
}

Z_NODISCARD int Z_SetFileSize(const char* path, uint64_t size) {
  FilePtr file(Z_OpenFile(path, kOpenReadWrite));
  return file && Z_TruncateFile(file.get(), size);
}

Z_NODISCARD int Z_UploadFromFile(const char* path, void* buffer, size_t count) {
  FilePtr file(Z_OpenFile(path, kOpenRead));
  return file && Z_ReadFileAt(file.get(), 0, buffer, count, 1) == count;
}

Z_NODISCARD int Z_DownloadToFile(const char* path, const void* bytes, size_t count) {
  FilePtr file(Z_CreateFile(path));
  if (!file) return 0;
  // Small contents may still wait in the handle's buffer after the write, so success needs the
  // close too.
  if (Z_WriteFile(file.get(), bytes, count) == count && CloseWrittenFile(file)) return 1;
  DeleteFileQuietly(path);
  return 0;
}

Z_NODISCARD int Z_DeleteFile(const char* path) { return Unlink(path) || FailFileCall(path); }
