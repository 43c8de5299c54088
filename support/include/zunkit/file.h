// Open files: buffered, with 64-bit offsets. A handle serves one thread at a time.
//
// Written bytes wait in the handle, so a failure may show only in a later call. From then on the handle has lost
// bytes, and every write, flush and close of it fails.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

typedef struct S_File* HZFILE;
typedef struct S_CachePage* HZPAGE;

enum { kOpenReadWrite = 0, kOpenRead = 1 };
enum { kFlushToSystem = 0, kFlushToDisk = 1 };

// Never creates or truncates. Modes 0 and 2 read and write, any other only reads. A missing file is kErrNoSuchFile.
Z_NODISCARD Z_API HZFILE Z_OpenFile(const char* path, int mode);
// Creates or truncates, for reading and writing.
Z_NODISCARD Z_API HZFILE Z_CreateFile(const char* path);
// Creates the file when it is missing. The offset is its end at once, and every write goes to the end.
Z_NODISCARD Z_API HZFILE Z_AppendFile(const char* path);

// For a file in a folder that others can write to: creates it where nothing, not even a link, lies, readable and
// writable by its user alone: "<stem><suffix>" or, when that is taken, the first free one of "<stem>-2<suffix>",
// "<stem>-3<suffix>" ... . Puts the name taken into `path`, which stays empty on failure; kErrNoFreeFileName when too
// many are taken. Another may put something else under the name later, so a writer keeps the handle for as long as it
// writes, and never opens the name again.
Z_NODISCARD Z_API HZFILE Z_CreateFreshFile(char* path, size_t size, const char* stem, const char* suffix);
// The same under a random name in `folder` (the temporary folder when null or empty), ending in `suffix`, which comes
// with or without its dot and may be null or empty. In the temporary folder, named or not, the file is its user's
// alone; in another folder it gets what Z_CreateFile gives, for it usually takes the place of a file there later.
Z_NODISCARD Z_API HZFILE Z_CreateTempFile(char* path, size_t size, const char* suffix, const char* folder);
// The same for a file that is written whole and then renamed over `target`: beside it, under "<target>.<random>.TMP",
// so that what a process killed meanwhile leaves bears the target's name and goes with the target's other files.
Z_NODISCARD Z_API HZFILE Z_CreateFileBeside(const char* target, char* path, size_t size);

// Hands waiting bytes to the system and frees the handle, even when that fails. Null is harmless.
Z_NODISCARD Z_API int Z_CloseFile(HZFILE file);
// The file is deleted when the handle closes: the one that was opened, whatever the working folder is then.
Z_API void Z_AutoDeleteFile(HZFILE file);

// Returns the bytes read. Fewer than `count` means the file's end or, when Z_FileError says so, a failure. With
// `allOrNothing` a short read returns 0, and the end of the file is kErrUnexpectedEnd.
Z_NODISCARD Z_API size_t Z_ReadFile(HZFILE file, void* buffer, size_t count, int allOrNothing);
// The same at `offset`: one system call with no read-ahead. The handle's offset stays.
Z_NODISCARD Z_API size_t Z_ReadFileAt(HZFILE file, uint64_t offset, void* buffer, size_t count, int allOrNothing);
// The next byte, or -1 at the end or on failure.
Z_NODISCARD Z_API int Z_ReadFileChar(HZFILE file);
// Reads at most size - 1 bytes of a line, without its LF or CR LF, adds a NUL and returns the length; -1 when nothing
// was read (the end, or a failure). What does not fit is left for the next call, and `*complete` (may be null) is then
// 0. A line that fits exactly, and a last line without a line end, are complete.
Z_NODISCARD Z_API int32_t Z_ReadFileLine(HZFILE file, char* line, size_t size, int* complete);
// The same, but never splits a character of `charset`.
Z_NODISCARD Z_API int32_t Z_ReadFileLineEx(HZFILE file, char* line, size_t size, int* complete, uint32_t charset);

// Returns `count`, or 0 on failure.
Z_NODISCARD Z_API size_t Z_WriteFile(HZFILE file, const void* bytes, size_t count);
// Writes the text and an LF.
Z_NODISCARD Z_API int Z_WriteFileLine(HZFILE file, const char* text, int32_t length);
// kFlushToSystem hands waiting bytes to the system, as closing does; kFlushToDisk also syncs.
Z_NODISCARD Z_API int Z_FlushFile(HZFILE file, int mode);
// Sets the file's size. The offset stays.
Z_NODISCARD Z_API int Z_TruncateFile(HZFILE file, uint64_t size);
// Asked before bytes of the handle reach the system at [offset, offset + count), and before a cut of the file at
// `offset` (then with count UINT64_MAX). Returning 0 fails the write or the cut, which then changes nothing; the guard
// sets the error. It must not use the handle that it guards.
typedef int (*Z_FileWriteGuard)(void* context, uint64_t offset, uint64_t count);
// A null guard removes the one set.
Z_API void Z_GuardFileWrites(HZFILE file, Z_FileWriteGuard guard, void* context);

// After a seek the handle reads what other handles have flushed. Seeking to the current offset does not interrupt a
// run of buffered writes.
Z_NODISCARD Z_API int Z_SeekFile(HZFILE file, uint64_t offset);
// Skips forward, keeping what has been read ahead.
Z_NODISCARD Z_API int Z_SeekFileFore(HZFILE file, uint64_t distance);
Z_NODISCARD Z_API uint64_t Z_GetFileOffset(HZFILE file);
// The size, waiting bytes included.
Z_NODISCARD Z_API int Z_GetOpenFileSize(HZFILE file, uint64_t* size);
// True as soon as the offset has reached the size.
Z_NODISCARD Z_API int Z_EndOfFile(HZFILE file);
// Whether a call on this handle has failed. Reaching the end is no failure.
Z_NODISCARD Z_API int Z_FileError(HZFILE file);
// Sets kErrFileOverflow with the file's name.
Z_API void Z_OverflowFile(HZFILE file);

// The path that the file was opened with.
Z_NODISCARD Z_API const char* Z_GetFileName(HZFILE file);
// The same path, joined to the working folder of the opening when it was relative, so that it names the file that was
// opened whatever the working folder is now. A relative path stays as it is when that folder could not be told.
Z_NODISCARD Z_API const char* Z_GetFileAnchoredName(HZFILE file);
// The file's folder, ending in '/' ("./" for a bare name). Returns its length, or -1.
Z_NODISCARD Z_API int32_t Z_GetFilePath(HZFILE file, char* folder, size_t size);
// Marks that other processes can see, and that stop no one: a handle marks its file from its first write after
// Z_MarkFileChanges, or after Z_SealFileChanges, until the next Z_SealFileChanges or its close. A writer whose change
// is whole only once several writes are (a save that rewrites pages in place and stamps a header last), so lets readers
// of other processes tell the change under way from damage, where the file's size and times may not tell. A mark that
// the system refuses is not taken; the writes go on.
Z_API void Z_MarkFileChanges(HZFILE file);
// Marks the file at once, as a write would, for a change made otherwise: a rename that puts it in another's place.
Z_API void Z_MarkFileChangesNow(HZFILE file);
Z_API void Z_SealFileChanges(HZFILE file);
// Whether a handle of another process marks the file. 0 where that cannot be told, as while this process marks the
// same file itself. Sets no error.
Z_NODISCARD Z_API int Z_IsFileChangedElsewhere(HZFILE file);
// Whether the path that the file was opened with names another file now, one put in its place. A relative path is
// taken as it was resolved at the opening, whatever the working folder is now. A path that names nothing gives 0: the
// file may have moved, and what is open of it is whole. Sets no error.
Z_NODISCARD Z_API int Z_IsFileDisplaced(HZFILE file);
// Whether `path` names the file that the handle has open, whatever name it was opened under. Sets no error.
Z_NODISCARD Z_API int Z_IsFileAt(HZFILE file, const char* path);

// Hints. The first read-ahead after a seek; that the `count` bytes before `offset` are wanted next; that the whole
// file is wanted soon.
Z_API void Z_SetFileCache(HZFILE file, size_t count);
Z_API void Z_BackcacheFile(HZFILE file, uint64_t offset, size_t count);
Z_API void Z_TryCacheFile(HZFILE file);

// From now on the handle's positioned reads go through the process's read cache, whose pages every handle of the
// same file shares, so that bytes read once cost no system call. What the cache holds of the file is checked against
// the file first, and forgotten unless the file is as it was when those pages were read: a reader that attaches its
// handle after another process's change sees that change; a reader that holds its handle across such a change calls
// this again. Changes made through this library reach the cache at once. For read-only handles whose reads are likely
// to be repeated.
Z_NODISCARD Z_API int Z_CacheFileReads(HZFILE file);
// A positioned read without a copy, for a handle that reads through the read cache: when the page that holds `offset`
// is kept and has `count` bytes from there, sets `bytes` to them in place and `page` to a hold on their page, and
// returns how many bytes the page has from `offset` on. They stay as they are until Z_ReleasePage, whatever happens to
// the file meanwhile, just as bytes copied would; 16 zeros follow the page's last byte, enough to end any key whose
// entry begins in it. 0 when the bytes are not at hand, and the caller reads as usual; -1 on failure.
Z_NODISCARD Z_API int64_t Z_ViewFileAt(HZFILE file, uint64_t offset, size_t count, const uint8_t** bytes, HZPAGE* page);
// Another hold on the same page, for another holder.
Z_API void Z_HoldPage(HZPAGE page);
Z_API void Z_ReleasePage(HZPAGE page);
// The pages of the read cache, and the room that each has for a note.
#define Z_CACHE_PAGE_SIZE 4096
#define Z_PAGE_NOTE_SIZE 1024
// Room that lives and dies with the page, zeros at first, for what its readers learn of its bytes, which never change
// while it lives, so that the next reader need not learn it again. Readers that share it agree on its use, and make
// it sound against each other; what they note of bytes at an offset in the page lies at the same offset in proportion
// in the note, which a view then asks the processor for beside the bytes. Null when memory is short.
Z_NODISCARD Z_API void* Z_GetPageNote(HZPAGE page);
// The most bytes that the cache may hold, for all files together; 0 turns it off. A bound that the host sets holds
// whatever default is given later, until the host gives it up with Z_READ_CACHE_DEFAULT_LIMIT; until then, and from
// then on, the last default holds, and 64 MB before any.
// A child of fork() starts with an empty cache, and is another process to its parent: each attaches again to see the
// other's changes.
Z_API void Z_SetReadCacheLimit(uint64_t bytes);
// The bound that gives the cache back to the defaults.
#define Z_READ_CACHE_DEFAULT_LIMIT UINT64_MAX
// A bound that the engine derives for the host (from the memory it configures), which gives way to the host's own.
Z_API void Z_SetDefaultReadCacheLimit(uint64_t bytes);
Z_API uint64_t Z_GetReadCacheLimit(void);
// What it holds now, with the pages that it has let go of but readers still hold, and the few kept for next reads.
Z_API uint64_t Z_GetReadCacheBytes(void);
// How often a handle, as it attached, has found a file changed by another process since the cache's pages of it were
// read, and so let them go. A reader that keeps a handle across such a find, and what it read through it, has seen
// another count, and reads the file's header again before it trusts what it kept.
Z_API uint64_t Z_CountOutsideChanges(void);

// How many files the process may have open.
Z_NODISCARD Z_API uint32_t Z_GetFileOpenLimit(void);

Z_END_DECLS
