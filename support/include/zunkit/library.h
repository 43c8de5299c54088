// Shared libraries loaded at run time.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

typedef struct S_Library* HZDLL;

Z_NODISCARD Z_API HZDLL Z_DllOpen(const char* path);
// The address of an entry point; null, and no error, when there is none.
Z_NODISCARD Z_API void* Z_DllLink(HZDLL library, const char* name);
Z_API void Z_DllClose(HZDLL library);
// The full path of the library or program that holds `address`. Returns its length, or -1.
Z_NODISCARD Z_API int32_t Z_DllTrace(const void* address, char* path, size_t size);

Z_END_DECLS
