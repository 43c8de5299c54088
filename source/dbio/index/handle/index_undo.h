// The undo file of an index: what a change overwrites of the key file and the postings file, as it was before.
//
// A save rewrites pages, blocks, chains and headers in place. Before any byte that the files held when the change began
// is overwritten, the 1 KB block around it is copied into "<key file>.UNDO" and has reached the system (with syncs
// asked, the disk). The change counts once the key file's header is written with its new modification stamp, and the
// change of a companion that its owner saves once the owner's header is, so that the two stand or go back together:
// until then the next writer of the index, or a reader under the writers' process lock, writes the blocks back and cuts
// the files to their sizes of before, so that the index reads as it did before the change, byte for byte. Bytes written
// past the old end need no copy. What the save writes after the header (the chaining of the space that it gave up)
// leaves at a kill only space unused until a rebuild, so it is written unguarded.
//
//   0   8  "ZKUNDO2\0"
//   8   u64  the change: the key file's modification stamp when it began, in the low 7 bytes; the high byte is 1 for a
//            companion's change, which counts with its owner's, so that the stamp is that of the owner's key file
// then records, each:
//   0   u8   the file: 0 the key file, 1 its postings file
//   1   u64  offset of the bytes; kUndoSizeRecord for the file's size, which the bytes then hold as a u64
//   9   u32  length of the bytes
//  13        the bytes
//   .   u32  the record's sum: FNV-1a from the change, over 8-byte words of the record up to here, then its last
//            bytes, folded to 32 bits
//
// A record cut short, or one whose sum is wrong, was being written at a kill, or is left from an earlier change; its
// block was not yet overwritten, so it and what follows it are passed over. A file without the mark, or one whose
// change is not the stamp that the key file has now, holds nothing to take back. So after the header the file is cut
// to nothing, without a sync: should that not reach the disk, the header that did tells the file stale.
//
// The file stays on disk, empty between changes, across the handles that use it: a change makes no file, and an
// opening that finds it empty, or none, by its name opens nothing more. The writer marks it while a change is under
// way, so that readers of other processes tell that change from one left by a kill; this process's own are known by
// their handles. A handle that keeps the file open between its changes neither marks it nor is known by it: a change
// left there by another writer is taken back all the same.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>

#include "kit/bytes.h"
#include "kit/owned.h"

namespace qmv {

enum class UndoPart : uint8_t { kKeys = 0, kPostings = 1 };
constexpr size_t kUndoParts = 2;

struct UndoTarget {
  HZFILE file = nullptr;
  FilePtr source;  // Reads the old bytes for the guard, since `file` cannot while it writes.
  uint64_t oldSize = 0;
  bool sized = false;                   // Its size record is written.
  std::unordered_set<uint64_t> copied;  // Blocks whose old bytes are in the undo file.
};

struct UndoRange {
  uint64_t offset;
  uint64_t length;
};

// The undo file stays open for as long as the handle: where syncs are asked, a change costs one sync of its records.
struct IndexUndo {
  IndexUndo() = default;
  IndexUndo(const IndexUndo&) = delete;
  IndexUndo& operator=(const IndexUndo&) = delete;
  ~IndexUndo();

  std::string path;
  FilePtr file;           // Null until the first write into old bytes.
  uint64_t length = 0;    // Of what it holds; 0 between changes.
  ByteVector pending;     // Records that follow, which go to the file in one write when they must reach it.
  bool unsent = false;    // Records written to the file have yet to reach the system.
  uint64_t changeId = 0;  // The key file's stamp as the change found it.
  int flushMode = 0;
  bool guarding = false;
  bool inGuard = false;  // A write of a guarded file is being let through.
  bool failed = false;   // For good: every guarded write is refused.
  std::array<UndoTarget, kUndoParts> targets;
};

using IndexUndoPtr = std::unique_ptr<IndexUndo>;

std::string UndoPathOf(const std::string& keyFilePath);

// Guards the writes of the key file and, when it is open, the postings file, from now until FinishIndexUndo. The undo
// must outlive both handles. The change counts once the header of `countsAt` is written: the key file's own, or that
// of the key file of the index whose companion it is, when the owner saves the companion as part of its own change.
[[nodiscard]] bool BeginIndexUndo(IndexUndo& undo, HZFILE keys, HZFILE postings, int flushMode, HZFILE countsAt);
[[nodiscard]] inline bool IsUndoGuarding(const IndexUndo& undo) { return undo.guarding; }
// Copies the old bytes of these ranges of the part, to reach the undo file with the next SyncIndexUndo: what a save
// will overwrite then costs one sync, where the guard would copy it one write at a time.
[[nodiscard]] bool PreserveRanges(IndexUndo& undo, UndoPart part, std::span<const UndoRange> ranges);
// The same for a block whose old bytes are at hand: `offset` is that of a block, and the bytes are as many as the file
// had there when the change began.
[[nodiscard]] bool PreserveBlock(IndexUndo& undo, UndoPart part, uint64_t offset, ByteSpan old);
[[nodiscard]] bool SyncIndexUndo(IndexUndo& undo);
// The key file's header is written, and with it the change counts: the guards are lifted, and the undo file is cut to
// nothing, which needs no sync. A failure to cut it is reported, though the change stands.
[[nodiscard]] bool FinishIndexUndo(IndexUndo& undo);
// After a failure: the guards refuse every write, and the undo file is closed as it is, for the next writer.
void AbandonIndexUndo(IndexUndo& undo);

// Takes back a change that did not end whole, if the undo file holds one and no writer has it open: under the writers'
// process lock of the database, which a writer holds already. One look at the file's size when it holds none. For a
// companion, `ownerKeyFilePath` is its owner's key file; for any other index, its own.
[[nodiscard]] bool SettleIndexUndo(uint32_t database, const std::string& keyFilePath,
                                   const std::string& postingsFilePath, const std::string& ownerKeyFilePath);

}  // namespace qmv
