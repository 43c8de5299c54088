// Files and folders by their paths.
#pragma once

#include <zunkit/base.h>
#include <zunkit/path.h>

Z_BEGIN_DECLS

// Whether a regular file exists there. Sets no error.
Z_NODISCARD Z_API int Z_IsValidFileName(const char* path);
// Whether a directory exists there; if not, sets `errorCode` (unless that is 0) with the path.
Z_NODISCARD Z_API int Z_IsValidFilePath(const char* path, int32_t errorCode);
// Whether both exist and are one file or directory; whether both lie on one device.
Z_NODISCARD Z_API int Z_IsSameFilePath(const char* path, const char* otherPath);
Z_NODISCARD Z_API int Z_IsSameFileDevice(const char* path, const char* otherPath);
// The free space of the device that holds `path` (or its folder, when it does not exist), in allocation units.
Z_NODISCARD Z_API int Z_GetFileDeviceFree(const char* path, uint64_t* freeUnits, uint32_t* unitSize);

// A missing file fails, with size 0.
Z_NODISCARD Z_API int Z_GetFileSize(const char* path, uint64_t* size);
// The size. For a missing or empty file 0, and the last error is cleared; on failure 0, and it is set.
Z_NODISCARD Z_API uint64_t Z_GetFileSizeEx(const char* path);
Z_NODISCARD Z_API int Z_SetFileSize(const char* path, uint64_t size);

// Reads the first `count` bytes of a file into memory: all of them, or it fails.
Z_NODISCARD Z_API int Z_UploadFromFile(const char* path, void* buffer, size_t count);
// Writes a file from memory. A failure leaves no file.
Z_NODISCARD Z_API int Z_DownloadToFile(const char* path, const void* bytes, size_t count);

Z_NODISCARD Z_API int Z_DeleteFile(const char* path);
// Deletes the files of `folder` that match the last component of `pattern` ('*' any run, '?' one byte).
Z_NODISCARD Z_API int Z_DeleteFiles(const char* folder, const char* pattern);

// These overwrite the target, and a failure leaves it as it was. Renaming stays on one device; the others need not.
// A copy is written beside the target under "<target>.<random>.TMP" and renamed over it, so what a process killed
// meanwhile leaves bears the target's name.
Z_NODISCARD Z_API int Z_RenameFile(const char* source, const char* target);
Z_NODISCARD Z_API int Z_CopyFile(const char* source, const char* target);
Z_NODISCARD Z_API int Z_MoveFile(const char* source, const char* target);
// Puts each of `fresh` in the place of its `current`: all of them or none, across devices too. A pair whose fresh name
// is null or empty is skipped. `displaced` receives the names that the current files now have, for the caller to
// delete; a name is empty where there was no such file. Where the file system has hard links, a displaced name is
// "<current>.<random>.OLD", made as a second name of the current file before its place is taken: a process killed
// before every pair is swapped leaves those names holding the files as they were, and nothing deletes them unasked.
// A process lock that this process holds of a current file passes to the file that takes its place, from another
// device too, before that bears its name (as Z_CarryProcessLock).
Z_NODISCARD Z_API int Z_ReplaceFiles(const char* const* current, const char* const* fresh, size_t count,
                                     char (*displaced)[kMaxPath]);

// Brings the name of `path`, and every rename in its folder, to the disk. A file system that cannot sync a folder at
// all says so, and passes; any other failure sets the last error, as a file's failed sync does, since the names may
// then not be on the disk.
Z_NODISCARD Z_API int Z_SyncFolderOf(const char* path);

// A hold on the names of one folder, which one holder at a time has, among the threads of this process and other
// processes alike. It keeps out nothing but other holds: a writer that replaces a file by name takes it to check
// that the name is still the file it read, and rename, with no other writer between. A process that ends lets go, and
// a child of fork() has none of its parent's holds. A thread that holds a folder, by a hold that it took itself, and
// asks for it again is given a nested hold, which lets go of nothing: so a writer may run under the hold of a caller
// that holds more than it, as long as its hold ends first.
typedef struct S_FolderLock* HZFOLDERLOCK;
// Waits for the hold on the folder of `path`. On a file system that cannot lock a folder at all, the hold keeps
// nobody out.
Z_NODISCARD Z_API HZFOLDERLOCK Z_LockFolderOf(const char* path);
// Null is harmless.
Z_API void Z_UnlockFolder(HZFOLDERLOCK lock);
// The holds on the folders of two paths, taken in the order of the folders' identities (device, then inode), which
// every holder of both sees alike however its paths spell them, so that two never wait for each other. On failure
// neither is held. A folder of both paths is held once: the second hold is nested in the first.
Z_NODISCARD Z_API int Z_LockFoldersOf(const char* path, const char* otherPath, HZFOLDERLOCK* first,
                                      HZFOLDERLOCK* second);

// A listing of the regular files of one folder. It is a sorted snapshot, so files may be deleted meanwhile.
typedef struct S_Dir* HZDIR;

// `pattern` as for Z_DeleteFiles. No match is no failure.
Z_NODISCARD Z_API HZDIR Z_FindDirOpen(const char* folder, const char* pattern);
// The next bare name, null at the end.
Z_NODISCARD Z_API const char* Z_FindDirNext(HZDIR dir);
Z_API void Z_FindDirClose(HZDIR dir);

Z_END_DECLS
