// Copying, moving and replacing files. A target only ever changes by a rename within its own folder, so it is whole
// at every moment.

#include <fcntl.h>
#include <unistd.h>
#include <zunkit/file_system.h>

#include <algorithm>
#include <cstdio>
#include <ranges>
#include <vector>

#include "files/posix.h"
#include "kit/files.h"
#include "kit/owned.h"

using namespace qmv;

namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;

[[nodiscard]] bool NameBeside(const char* target, char (&path)[kMaxPath]) {
  char folder[kMaxPath];
  return Z_GetFileNamePath(target, folder, sizeof folder) >= 0 &&
         Z_MakeTempFileName(path, sizeof path, *folder ? folder : ".");
}

[[nodiscard]] bool CopyContents(const char* source, const char* target, int flushMode) {
  const MemPtr<void> buffer(Z_MemAlloc(kCopyBufferSize, 0));
  const FilePtr in(buffer ? Z_OpenFile(source, kOpenRead) : nullptr);
  FilePtr out(in ? Z_CreateFile(target) : nullptr);
  if (!out) return false;
  while (const size_t count = Z_ReadFile(in.get(), buffer.get(), kCopyBufferSize, 0)) {
    if (Z_WriteFile(out.get(), buffer.get(), count) != count) return false;
  }
  return !Z_FileError(in.get()) && Z_FlushFile(out.get(), flushMode) && CloseWrittenFile(out);
}

[[nodiscard]] bool CopyInPlaceOf(const char* source, const char* target, int flushMode) {
  char copy[kMaxPath];
  if (!NameBeside(target, copy)) return false;
  if (CopyContents(source, copy, flushMode) && Z_RenameFile(copy, target)) return true;
  (void)Unlink(copy);  // A copy left behind under its temporary name is harmless.
  return false;
}

// Brings the name of `path` to the disk. Some file systems cannot sync a folder, so a failure is passed over.
void SyncFolderOf(const char* path) {
  char folder[kMaxPath];
  if (Z_GetFileNamePath(path, folder, sizeof folder) < 0) return;
  const int descriptor = OpenDescriptor(*folder ? folder : ".", O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

// One pair of Z_ReplaceFiles.
struct Swap {
  const char* current;
  const char* fresh;
  char* displaced;
  bool renamed = false;  // The fresh file itself took the place,
  bool copied = false;   // or, from another device, a copy of it.
};

// Gives the current file its second name. Where the file system has hard links it keeps the first one meanwhile.
[[nodiscard]] bool Displace(Swap& swap) {
  char name[kMaxPath];
  if (!Z_IsValidFileName(swap.current)) return true;
  if (!NameBeside(swap.current, name)) return false;
  if (link(swap.current, name) != 0 && !Z_RenameFile(swap.current, name)) return false;
  return CopyPath(name, swap.displaced, kMaxPath) >= 0;
}

[[nodiscard]] bool PutInPlace(Swap& swap) {
  swap.renamed = Rename(swap.fresh, swap.current);
  if (swap.renamed) return true;
  if (errno != EXDEV) return FailFileCall(swap.fresh);
  swap.copied = CopyInPlaceOf(swap.fresh, swap.current, kFlushToDisk);
  // The fresh file is deleted next, and two devices keep no common order: a power cut must not find both names gone.
  if (swap.copied) SyncFolderOf(swap.current);
  return swap.copied;
}

void Undo(Swap& swap) {
  if (swap.renamed) std::rename(swap.current, swap.fresh);
  if (swap.copied) (void)Unlink(swap.current);
  // Renaming one link of a file onto another does nothing, and leaves the second name to be removed.
  if (*swap.displaced && std::rename(swap.displaced, swap.current) == 0) (void)Unlink(swap.displaced);
  *swap.displaced = '\0';
}

}  // namespace

int Z_RenameFile(const char* source, const char* target) { return Rename(source, target) || FailFileCall(source); }

int Z_CopyFile(const char* source, const char* target) { return CopyInPlaceOf(source, target, kFlushToSystem); }

int Z_MoveFile(const char* source, const char* target) {
  Swap swap = {.current = target, .fresh = source};
  if (!PutInPlace(swap)) return 0;
  if (swap.copied) (void)Unlink(source);
  return 1;
}

int Z_ReplaceFiles(const char* const* current, const char* const* fresh, size_t count, char (*displaced)[kMaxPath]) {
  for (size_t i = 0; i < count; ++i) displaced[i][0] = '\0';
  return Guarded(false, [&] {
    std::vector<Swap> swaps;
    for (size_t i = 0; i < count; ++i) {
      if (fresh[i] && *fresh[i]) swaps.push_back({current[i], fresh[i], displaced[i]});
    }
    if (!std::ranges::all_of(swaps, [](Swap& swap) { return Displace(swap) && PutInPlace(swap); })) {
      std::ranges::for_each(swaps | std::views::reverse, Undo);  // A later pair may have used an earlier name.
      return false;
    }
    for (const Swap& swap : swaps) {
      if (swap.copied) (void)Unlink(swap.fresh);
    }
    return true;
  });
}
