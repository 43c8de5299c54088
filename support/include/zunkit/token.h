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

// Process locks: what keeps the writers of one database in different processes apart, as the token keeps apart the
// threads of one. A lock is named by a file, whatever path reaches it, and belongs to the process: the holds of all
// its threads share it, nested or not, and it is let go when the last of them ends, or the process does. A file that
// is not there, or a file system without locks, gives a hold of nothing (0), as does a child of fork() for the holds
// of its parent, so that neither waits for the other. A hold blocks until granted; it changes nothing in the file.
Z_NODISCARD Z_API int Z_HoldProcessLock(const char* path, uint64_t* hold);
// The same for a writer whose file may be away a moment, while a creation or a reset makes it anew: where there is no
// file, the hold is taken, waiting as ever, before the first change to any file (a write, a cut, a rename or a delete)
// that the calling thread, or a worker that acts as it, makes once the file is there. What it changes before that is
// kept from no one. The hold is never 0 but where there is a file on a file system without locks, or on failure.
Z_NODISCARD Z_API int Z_AwaitProcessLock(const char* path, uint64_t* hold);
Z_API void Z_ReleaseProcessLock(uint64_t hold);
// Before `fresh` takes the place of `held`, a process that holds `held`'s lock holds `fresh`'s with it, so that no
// other process finds the place unlocked; a hold of the calling thread's that awaits `held` is taken of `fresh`;
// nothing happens when it holds none. A file made anew at the place of one
// that this process held when it was deleted is held when it is carried onto itself: `held` and `fresh` the same. The
// place is the file's name in its folder, and the folder is known by its identity, however a path spells it.
Z_NODISCARD Z_API int Z_CarryProcessLock(const char* held, const char* fresh);

Z_END_DECLS
