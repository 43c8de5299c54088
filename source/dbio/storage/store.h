// The store: a database's record files, opened together under its token.
//
// Changes gather in memory until a flush writes them, in this order: the side files, the column images and the data
// file; the links of new versions; the record index's entries and filter; its header, which commits new records; and
// last the chains of the space that the change gave up, which no entry points at any more. A failure before the record
// index is written whole leaves the store refusing all writing, so that closing it discards the change. One after that
// is none: the change is committed, and the space that it gave up stays out of use until an optimisation, as after a
// kill.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "codec/byte_codec.h"
#include "foundation/file_names.h"
#include "kit/token_hold.h"
#include "storage/columns/column_image_file.h"
#include "storage/columns/side_file.h"
#include "storage/data/data_file.h"
#include "storage/ids/record_index.h"
#include "storage/record/record_set.h"

namespace qmv {

struct ZKS_DBStore {
  uint32_t databaseID = 0;
  std::string directory;  // Ends in '/'. That of the record index's opening, whatever the working folder is now.
  // Ends in '/'. As the host named the folder: the images name owned files by it, so that the data file holds no more
  // of the folder than the host gave, and no path of one machine that resolving it would add.
  std::string namedDirectory;
  FileVariant variant = FileVariant::kLive;
  uint32_t charset = 0;
  bool shared = false;       // Opened for reading, beside a writer.
  bool sharesReads = false;  // Its files read through the process's read cache (shared_reads.h).
  bool dirty = false;        // There is something to flush; whoever changes the store sets it.
  TokenHold token;

  ZKS_RecordIndex index;
  DataFile data;
  ZKS_ColumnImageFile images;
  ZKS_SideFile textFile;  // The side files are opened at their first use,
  ZKS_SideFile bitFile;
  ByteEncoderPtr encoder;  // and so are these, for the data file's byte method.
  ByteDecoderPtr decoder;

  ZKS_PendingFiles newFiles;        // Made for the current change: deleted unless it is committed.
  ZKS_PendingFiles rewrittenFiles;  // The same for records rewritten in place, kept once the data file may name them.
  ZKS_PendingFiles releasedFiles;   // Given up by it: deleted once it is.

  uint16_t textFormatID = 0;  // For the loaders to set.
  RecordSetPtr lastSet;       // The record read last. Move it out to keep it.
};

// Flushes, leaving the last error alone, then closes and frees everything. Null is harmless.
void CloseDBStore(ZKS_DBStore* store);
using DBStorePtr = std::unique_ptr<ZKS_DBStore, Closer<CloseDBStore>>;

// Waits for the token. A shared store opens only the record index; an exclusive one also the data file and the column
// images. Null on failure.
[[nodiscard]] DBStorePtr OpenDBStore(uint32_t databaseID, std::string_view directory, bool shared,
                                     FileVariant variant = FileVariant::kLive, uint32_t charset = 0);
// Opens the data file unless it is open, as a shared store's is not at first.
[[nodiscard]] bool NeedDataFile(ZKS_DBStore& store);

// For a shared store whose reads are likely to be repeated: its files, those open and those opened later, read through
// the process's read cache.
[[nodiscard]] bool ShareStoreReads(ZKS_DBStore& store);
// Called by whatever opens one of the store's files. Space that a writer's change gives up in them stays out of use
// until the record index no longer points at it.
[[nodiscard]] bool AdoptStoreFile(const ZKS_DBStore& store, HeadedFile& headed);

// True once the record index is written whole, whatever fails after that.
[[nodiscard]] bool FlushDBStore(ZKS_DBStore& store);
// Writes the record index, and then chains the space that the change gave up, which no entry points at any more; a
// failure of the second leaves that space unchained and the store writing on. For those who write the column images
// and the record index without the rest, under the commit hold.
[[nodiscard]] bool CommitStoreIndex(ZKS_DBStore& store);
// Nothing more is written through the store.
void MarkDBStoreFailed(ZKS_DBStore& store);
// Whether a write through the store has failed, or it was marked failed; either way it writes no more.
[[nodiscard]] bool HasDBStoreFailed(ZKS_DBStore& store);

// What waits in the data file, the side files and the record index; writers flush when it reaches the flush threshold.
// Each file's own share is its chunk file's `queuedBytes`.
uint64_t QueuedStoreBytes(const ZKS_DBStore& store);

// For a shared store whose read met damage, which a change of another process under way may have brought about:
// whether a writer of another process marks any of its files, some of them no longer lie under their names, or the
// mark of a swap of the record files stands. Costs calls to the system, so a reader pays for it only once it has
// failed.
[[nodiscard]] bool IsStoreAmidChangeElsewhere(ZKS_DBStore& store);
// For the same store once no change stands: whether the record index under its name has been committed since the
// store read it, so that its entries may lead to what another process has given up or put elsewhere since.
[[nodiscard]] bool IsStoreCommittedElsewhere(const ZKS_DBStore& store);
// Waits, as long as the host lets it and at most for a bounded time, while a writer of another process marks the
// store's files or those that lie under their names. The error stays.
void WaitForSavesOfStore(ZKS_DBStore& store);

// Around a long wait. Taking the token back checks what the read cache holds of the store's files.
void ReleaseDBStoreToken(ZKS_DBStore& store);
[[nodiscard]] bool RetakeDBStoreToken(ZKS_DBStore& store);

}  // namespace qmv
