// Tokens: locks named by a class and an identifier, which keep the threads of a process apart.
//
// Z_HoldToken excludes only other threads' Z_HoldToken. Independently of it, kTokenExclusive excludes other threads'
// holds of both modes, and kTokenShared holds go together. A thread nests all three in any order: its own shared hold
// never blocks its exclusive one, and a thread that holds a token already is not kept behind waiting ones. A hold
// blocks until it is granted. The workers of a thread flow act as the thread that started the run.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

enum { kTokenClassDatabase = 3 };
enum { kTokenShared = 0, kTokenExclusive = 1 };

// Never 0, and never given to another thread later.
Z_API uint64_t Z_GetCurrentThreadID(void);

// A token lives while it is open or held.
Z_NODISCARD Z_API int Z_OpenToken(uint32_t tokenClass, uint32_t id);
Z_API void Z_CloseToken(uint32_t tokenClass, uint32_t id);

Z_NODISCARD Z_API int Z_HoldToken(uint32_t tokenClass, uint32_t id);
Z_API void Z_ReleaseToken(uint32_t tokenClass, uint32_t id);
Z_NODISCARD Z_API int Z_HoldMultipleTokens(uint32_t tokenClass, uint32_t id, int mode);
Z_API void Z_ReleaseMultipleTokens(uint32_t tokenClass, uint32_t id, int mode);

// The same on behalf of `thread`.
Z_API void Z_ReleaseTokenEx(uint64_t thread, uint32_t tokenClass, uint32_t id);
Z_NODISCARD Z_API int Z_HoldMultipleTokensEx(uint64_t thread, uint32_t tokenClass, uint32_t id, int mode);
Z_API void Z_ReleaseMultipleTokensEx(uint64_t thread, uint32_t tokenClass, uint32_t id, int mode);

Z_END_DECLS
