// Paths as text. Only Z_GetFileFullPath and the temporary names look at the file system, and only the temporary
// names change it.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

enum { kMaxPath = 260 };

// Adds a '/' unless the path is empty or ends in one, and returns the length. There must be room for it.
Z_API int32_t Z_AppendSubdirSymbol(char* path);
// Removes trailing '/' (but not the root's) and returns the length.
Z_API int32_t Z_DeappendSubdirSymbol(char* path);
// Turns backslashes into '/', sparing the trail bytes of `charset`.
Z_API void Z_CorrectSubdirSymbol(char* path, uint32_t charset);
Z_NODISCARD Z_API int Z_IsAbsoluteDevice(const char* path);

// The length of the folder part with its '/', which is the offset of the bare name.
Z_NODISCARD Z_API int32_t Z_GetFileNamePathLength(const char* path);
// The offset behind the last dot of the last component; -1 when it has none.
Z_NODISCARD Z_API int32_t Z_GetFileNameSuffixOffset(const char* path);

// These fill a buffer and return the length; -1 and kErrPathTooLong when it does not fit.

// The folder part, ending in '/'; empty for a bare name.
Z_NODISCARD Z_API int32_t Z_GetFileNamePath(const char* path, char* folder, size_t size);
// The absolute path, without "." and ".." components or a trailing '/'.
Z_NODISCARD Z_API int32_t Z_GetFileFullPath(const char* path, char* fullPath, size_t size);
// $TMPDIR or the system's default, ending in '/'.
Z_NODISCARD Z_API int32_t Z_GetTempFilePath(char* folder, size_t size);

// A random path without a suffix, at which an empty file has been made where nothing, not even a link, lay: the name
// is the caller's from then on, and so is deleting the file. A null or empty `folder` is the temporary folder. The
// file is made as Z_CreateTempFile makes one. A writer in a shared folder takes that call instead, which hands over
// the file it made, so that the name is never opened again.
Z_NODISCARD Z_API int Z_MakeTempFileName(char* path, size_t size, const char* folder);
// The same with `suffix`, which comes with or without its dot and may be null or empty.
Z_NODISCARD Z_API int Z_MakeTempFileNameEx(char* path, size_t size, const char* suffix, const char* folder);

Z_END_DECLS
