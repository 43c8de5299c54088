// The process's read cache: pages of files that readers have asked for it, kept for the next reader.
//
// A page is the file's bytes at a multiple of kCachePageSize, as many as the file had there when it was read. Pages
// are named by their file's identity (its device and inode) and shared by every handle of that file in the process.
//
// When a page may be trusted:
// - Every write, cut or truncating creation of a file by this process goes through the seam below once it has reached
//   the system. It drops the pages that it touches (and the one that held the old end, since the file has grown past
//   it), so a reader in this process never meets a page older than the last write.
// - A reader that read a page before such a drop may not keep it: each file counts its drops (`epoch`), and a page
//   read under another count than the one it would be kept under is handed to its reader and forgotten.
// - Another process writes where this one cannot see it. So whenever a reader attaches a handle, the file's stamp is
//   taken afresh, its size, times, first page and (where the file system keeps one) its inode's generation, and when it
//   differs from the one that the pages were read under, or that this process's last change left, they all go. A change
//   of another process after one of this process's gives the file other times, where the file system gives a change
//   made after its times were read a later one (a clock of coarse ticks may not); one that falls between a write of
//   this process and its reading of the times the write left passes for its own, so processes that share a file take
//   turns with it, as they do with a database. A file that another process deletes and makes anew, which may take the
//   same inode within one tick of the clock, has another generation. Every commit rewrites the header at the start of
//   the file with a modification stamp that only grows, so a commit by another process is noticed by the next handle
//   opened after it, however fast it follows. Readers attach their handles when they open them, and so when they take
//   the database's token.
// - A file that loses its last name (deleted, or renamed over) loses its pages before its inode can be given to another
//   file. One that keeps a name, another or the one that a failed call was to take, goes on hearing of its writes.
// - Pages are filled by positioned reads, never by mapping, so a file that shrinks under its readers makes them read
//   short, not fault.
// - A child of fork() is another process, whose writes its parent does not hear of, nor it of its parent's. So it
//   starts without pages, and its handles attach again to see its parent's commits, as any reader does.
// - A kept page's bytes never change. A reader may view them in place and hold the page meanwhile: what it sees is what
//   a read at that moment would have copied, and a page evicted or dropped under it lives on until it lets go, still
//   counted in the cache's bytes. What readers note of a page's bytes lives and dies with the page, so it is never
//   older than they are.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <zunkit/file.h>

struct S_CachePage;

namespace qmv {

constexpr size_t kCachePageSize = Z_CACHE_PAGE_SIZE;
// Zeros behind every page, which a reader that measures an item near the page's end meets before it runs off: an item
// that begins in the page's last byte, with a head of 8 bytes and then a key that tells its length by the byte behind
// its text's NUL or behind its 8 fixed bytes, is read no further than this past the page's end.
constexpr size_t kCachePageGuard = 16;

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct CachedFile;

// Whether any file has pages or readers in the cache; writers that find none need not tell it anything.
bool ReadCacheInUse();

// Checks the file's stamp against the one its pages were read under, and returns its share of the cache, and the
// file's identity, which the stamp's look at the file tells. Null on failure, with errno set.
[[nodiscard]] std::shared_ptr<CachedFile> AttachToReadCache(int descriptor, FileIdentity& identity);
// Like a positioned read of the descriptor: the bytes read, which stop short only at the file's end, or -1.
[[nodiscard]] ssize_t ReadThroughCache(CachedFile& file, int descriptor, uint64_t offset, void* buffer, size_t count);

// Bytes in place, and the hold that keeps them.
struct CachePageView {
  S_CachePage* page = nullptr;
  const uint8_t* bytes = nullptr;
};

// The bytes from `offset` to the end of its page, when the page is kept and they number at least `count`: their number,
// and the view, which the caller must let go of. 0 when they are not at hand, and the caller reads as usual; -1 on
// failure, with errno set.
[[nodiscard]] ssize_t ViewThroughCache(CachedFile& file, uint64_t offset, size_t count, CachePageView& view);
void HoldCachePage(S_CachePage* page);
void ReleaseCachePage(S_CachePage* page);
// The page's note (Z_GetPageNote); null when memory is short.
[[nodiscard]] void* NoteOfCachePage(S_CachePage* page);

// The seam through which this process's changes reach the cache, each once it has been made through `descriptor`.
//
// First, as a handle that may change the file opens: what another process changed before must not pass for a change of
// this one, whose times the stamp takes.
void NoteFileOpenedForWriting(int descriptor);
void NoteFileWrite(int descriptor, FileIdentity identity, uint64_t offset, const void* bytes, size_t count);
// A cut, or any change whose extent is not known.
void NoteFileResize(int descriptor, FileIdentity identity, uint64_t size);
// Before the name stops naming its file. Returns the file's share of the cache, if it had one, for NotePathKept.
[[nodiscard]] std::shared_ptr<CachedFile> NotePathReleased(const char* path);
// After a call that was to release the name has failed: the file keeps it, and its writes must go on finding its pages.
// A share that cannot be put back, short of memory or because another has taken its place, keeps no pages from then on,
// so that none can outlive a write.
void NotePathKept(std::shared_ptr<CachedFile> file);

[[nodiscard]] bool IdentifyDescriptor(int descriptor, FileIdentity& identity);
// The identity of the file that `path` names now.
[[nodiscard]] bool IdentifyPath(const char* path, FileIdentity& identity);

}  // namespace qmv
