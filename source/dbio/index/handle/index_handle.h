// An open index: its key file with the key tree, its postings file, and its .AIDX companion.
//
// A save writes in place: the companion, the postings file, then the key file's free chain, its pages and the tree's
// header, and last the key file's header. Keys are written only once the lists they lead to are, and the space that
// the change gave up, pages and lists, is chained only once the header is written, so that a kill leaves no key
// reading another's list and no chain reaching into a page. The tree and the lists change in place, so a live
// writer's change copies what it overwrites into the index's undo file first (index_undo.h), and counts once the key
// file's header is written. After any failure the handle writes nothing more.
#pragma once

#include <memory>
#include <vector>

#include "index/handle/index_header.h"
#include "index/handle/index_undo.h"
#include "index/handle/key_entry.h"
#include "index/postings/postings_file.h"
#include "index/tree/tree_cursor.h"
#include "kit/owned.h"
#include "kit/token_hold.h"
#include "storage/space_manager.h"

namespace qmv {

enum class IndexAccess { kWriter, kReader };

struct ZKS_IndexHandle;

// Saves what is unsaved and frees the handle; null is harmless. False when changes could not be written.
[[nodiscard]] bool CloseIndexHandle(ZKS_IndexHandle* index);
using IndexPtr = std::unique_ptr<ZKS_IndexHandle, Closer<CloseIndexHandle>>;

struct IndexKeyStats {
  uint64_t identity = 0;
  uint64_t positions = 0;
  uint32_t records = 0;
  uint32_t highestID = 0;
  uint8_t characters = 0;
};

// A step of the search that failed leaves the cursor's entry on the key that it stepped from, or one that its rule
// passed over, or on the key that it reached but could not read; the next step finds that key again and goes on. A
// commit that took away the key that the search stood on, or a step made again after it met a commit, leaves the entry
// on a key that the walk has given or passed over, there or not: the next step goes on from the first key past it.
enum class BrokenStep : uint8_t { kNone, kFromKey, kOntoKey, kPastKey };

struct ZKS_IndexHandle {
  uint32_t database = 0;
  uint32_t column = 0;
  IndexAccess access = IndexAccess::kReader;
  FileVariant variant = FileVariant::kLive;
  TokenHold token;  // Never held by an attached companion: its owner's hold covers it.

  bool dirty = false;               // Whoever changes `header` sets it.
  bool failed = false;              // For good.
  bool caseSensitive = false;       // For the caller to set; else searches and lookups fold their texts to lower case.
  bool sharesReads = false;         // Its files read through the process's read cache (storage/shared_reads.h).
  bool openedAside = false;         // Some of its files opened under the second names that a broken swap gave them.
  uint64_t headerWritesSeen = 0;    // CountIndexHeaderWrites when it last followed the commits.
  uint64_t headersReadAt = 0;       // CountIndexHeaderWrites before it last read its headers.
  uint64_t filesMadeSeen = 0;       // CountIndexFilesMade likewise.
  uint64_t outsideChangesSeen = 0;  // Z_CountOutsideChanges before it last read its headers or followed such changes.
  uint64_t changesFollowed = 0;     // Each commit, or each new set of files, that it followed since it opened.

  // Guards a live writer's files from the first write of a change until it is saved whole, so it outlives them.
  IndexUndoPtr undo;
  // Of a companion while its owner saves it: the owner's key file, at whose header the companion's change counts too.
  HZFILE savedWith = nullptr;
  FilePtr file;
  IndexHeader header;
  ZKS_SpaceManager space;
  ZKS_KeyTree tree;                 // Its `charset` is the index's.
  std::vector<uint64_t> heldPages;  // Freed by the change, and chained once its header is written.
  PostingsFilePtr postings;         // Null until a value index or an .AIDX has a list too long for its entry.
  IndexPtr aux;                     // Null until attached.

  // The search's current key. Changing or looking up keys ends the search.
  bool onKey = false;
  BrokenStep brokenStep = BrokenStep::kNone;
  ZKS_KeyTreeCursor cursor;
  KeyPostings keyPostings;
  IndexKeyStats keyStats;

  PostingsBuffer scratch;  // For short lists while they change.
};

// The handle holds the database's token, as a reader or a writer. A missing index fails with kErrNoIndexFile.
[[nodiscard]] IndexPtr OpenKeyIndexHandle(uint32_t database, uint32_t column, std::string_view directory,
                                          IndexAccess access, FileVariant variant = FileVariant::kLive);
[[nodiscard]] IndexPtr OpenAuxIndexHandle(uint32_t database, uint32_t column, std::string_view directory,
                                          IndexAccess access, FileVariant variant = FileVariant::kLive);
// Opens a document index's `aux`, unless it is open.
[[nodiscard]] bool AttachAuxIndex(ZKS_IndexHandle& index);
// For a reader whose reads are likely to be repeated: the handle's files, and its companion's, read through the
// process's read cache in place of read-ahead windows.
[[nodiscard]] bool ShareIndexReads(ZKS_IndexHandle& index);
// Creates and opens the `postings` of a value index or an .AIDX, unless it has them.
[[nodiscard]] bool EnsurePostingsFile(ZKS_IndexHandle& index);

// For a reader that keeps its handle while a writer of its own thread commits (the token keeps other threads' writers
// out). When the header's stamp has moved since the handle read it, the handle reads the header, its tree's and the
// postings file's bounds again and lets go of the pages it kept, so that no page of before the commit meets one of
// after it. When maintenance has put other files in the place of the handle's, or of its companion's, it opens those
// in place of its own; a file whose name names nothing any more (moved, or deleted) stays open as it is. Either way
// `changesFollowed` counts up, and the postings file and companion that objects made over the handle knew may be gone.
// The tree then stands on its first key. `changed` tells. While this process has written no index header since the
// last call, that costs a compare of a count; else a look at the header's page in the read cache and, when it has
// made index files since, at the files' names.
[[nodiscard]] bool FollowIndexCommits(ZKS_IndexHandle& index, bool& changed);

// Changing or looking up keys ends the search, and a step of it that failed.
inline void EndSearch(ZKS_IndexHandle& index) {
  index.onKey = false;
  index.brokenStep = BrokenStep::kNone;
}
// For a reader that shares its reads and has met damage, which a save of another process may have brought about, even
// one under way: what the read cache holds of the handle's files, and its companion's, is checked against the files.
// When a change of any file has been found since the handle last read its headers, or their stamps, free chains or
// ends are not those it read, it reads them again, and all that they bound, whatever the stamps say, since a save
// writes its chains and ends first and its stamps last. `changed` tells. Only this costs calls to the system, so a
// reader pays for it only once it has failed. With `keepOwnFiles`, files that another process put in the place of the
// handle's are not followed, as they are not by a reader that has met no damage.
[[nodiscard]] bool FollowOutsideCommits(ZKS_IndexHandle& index, bool& changed, bool keepOwnFiles = false);
constexpr bool kKeepOwnFiles = true;

// Takes back a change that a writer, of this process or another, left half done, killed or failed, before an open
// handle reads the files again, as an opening would.
[[nodiscard]] bool SettleIndexUndoOf(const ZKS_IndexHandle& index);

// For an opening that met damage, which a save of another process under way may have brought about: waits, as
// FollowOutsideCommits does, until no writer of another process is changing the index's files. The error stays.
void WaitForSavesOfIndex(uint32_t database, uint32_t column, std::string_view directory);
// A search's handle, a reader that shares its reads, of files that are one index. Where it may have opened files of
// before and of after a swap of another process, which read as one index with no sign of damage (some of them no
// longer lie under their names, or the swap's mark stands), the swap is waited out, as a save is, and the index is
// opened again. A mark that a swap of a killed process left keeps the index of before the swap, which the next writer
// puts back: that index is opened, once, as long as the mark stands.
[[nodiscard]] IndexPtr OpenIndexForSearch(uint32_t database, uint32_t column, std::string_view directory);

// While a positive `tree.cacheBudget` is not used up, the key file is not written and the handle stays dirty.
[[nodiscard]] bool SaveIndexHandle(ZKS_IndexHandle& index);
// The handle can only be closed afterwards, and that writes nothing.
void DiscardIndexChanges(ZKS_IndexHandle& index);
// For a caller whose own hold covers the handle from now on, saves included.
inline void ReleaseIndexTokens(ZKS_IndexHandle& index) { index.token.Release(); }
[[nodiscard]] bool HoldIndexTokens(ZKS_IndexHandle& index);

// Both include the parts that hang from the handle.
[[nodiscard]] bool HasUnsavedChanges(const ZKS_IndexHandle& index);
[[nodiscard]] bool HasIndexFailed(const ZKS_IndexHandle& index);

// The structure of the index's lists, as its header selects it; and their whole format.
uint8_t GetPostingsStructure(const ZKS_IndexHandle& index);
ListFormat GetListFormat(const ZKS_IndexHandle& index);

}  // namespace qmv
