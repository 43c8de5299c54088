// Services that a host may provide: fetching URLs, and getting the text of office documents. Install them before the
// engine is used. Without them there is no filter, and only `file:` URLs can be fetched.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

// Writes the document at `url` to the file `path`; 1 or 0. It may set the last error. An empty file of the caller's
// lies at `path` already, made for it where nothing lay: write into it or rename over it.
typedef int (*Z_URLFetchProc)(const char* url, const char* path);
// Whether a filter serves the format `name` or the file `path`; either may be null.
typedef int (*Z_FilterExistProc)(const char* name, const char* path);
// Writes the text of `source` in `charset` to the file `target`, at which an empty file lies as for Z_URLFetchProc: 1
// written, 0 no text, negative on failure. Several threads may call it at once.
typedef int (*Z_FilterDocProc)(const char* name, const char* source, const char* target, uint32_t charset);

// Null takes a provider away.
Z_API void Z_SetURLProvider(Z_URLFetchProc fetch);
Z_API void Z_SetFilterProvider(Z_FilterExistProc exist, Z_FilterDocProc filter);

// Whether the text has the form of a URL.
Z_NODISCARD Z_API int Z_CheckURLName(const char* text);
// Copies the document to a fresh temporary file with the same suffix, which the caller deletes: also that of a `file:`
// URL or of a plain path. What cannot be reached is kErrNoSuchFile.
Z_NODISCARD Z_API int Z_GetURLFile(const char* url, char* path, size_t size);

Z_NODISCARD Z_API int Z_OEMFilterExist(const char* name, const char* path);
// As Z_FilterDocProc; with `maskFailure` a filter's failure gives 0.
Z_NODISCARD Z_API int Z_OEMFilterDoc(const char* name, const char* source, const char* target, uint32_t charset,
                                     int maskFailure);

Z_END_DECLS
