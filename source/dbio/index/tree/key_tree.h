// A key tree: a paged B-tree of typed keys, each with an 8-byte value.
//
// The tree lies in its owner's file behind a start offset. Its header is placed so that it ends on a page boundary, and
// pages are named by their offset from the header (the base):
//
//    0  u64  number of keys
//    8  u64  offset of the root
//   16  i32  height, at least 1; it never shrinks
//   24       the sentinel entry: value 0 and the dummy key, which sorts after all others; zeros up to 320
//
// The sentinel is stored as the last entry of the last leaf, and its key ends the last page of every level, so a
// search always ends on an entry.
//
// The tree has one position. Operations that return false have either reached an end or failed; `failed` tells which.
#pragma once

#include <zunkit/file.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/keys.h"
#include "index/tree/key_page.h"
#include "storage/read_window.h"

namespace qmv {

constexpr uint32_t kTreeHeaderSize = 320;
constexpr int32_t kNoPageCache = -1;
constexpr uint32_t kCachedPageCost = 1064;  // What a page counts against the budget.

// Room for any stored key: its value part, a tail byte, and as many extra bytes as the tail's low six bits say.
using KeyBuffer = std::array<char, kMaxStoredKey>;

struct TreeEntry {
  uint64_t value;
  KeyBuffer key;
};

// How a tree gets pages from the owner of its file.
struct KeyPageSource {
  uint64_t (*allocPage)(void* owner, uint32_t size) = nullptr;  // A position in the file; 0 on failure.
  bool (*freePage)(void* owner, uint64_t position, uint32_t size) = nullptr;
  void* owner = nullptr;
};

enum class SplitMode {
  kThreeQuarters = -1,  // Ascending keys leave room for later ones.
  kMiddle = 0,
  kAtInsertion = 1,  // Ascending keys fill their pages.
};

// The page that the position lies in or under, at one level.
struct TreeLevel {
  KeyPage page;
  uint32_t index = 0;  // In a leaf it may be one past the last entry.
  bool dirty = false;
};

struct CachedKeyPage {
  KeyPage page;
  bool dirty = false;
};

// Pages as the file held them when they were read, one image after another in one run of bytes, so that keeping one
// costs a copy and no allocation. A page read again keeps its first image, which is found first.
struct ReadImages {
  std::vector<uint64_t> offsets;
  ByteVector bytes;
};

constexpr size_t kKeptReadImages = 256;
constexpr size_t kFirstReadImages = 64;  // Room made at once: an edit reads a few dozen pages.

void KeepReadImage(ReadImages& images, uint64_t offset, ByteSpan image);
// Empty when the page was not kept.
ByteSpan FindReadImage(const ReadImages& images, uint64_t offset);
// Their room stays for the next change.
inline void ForgetReadImages(ReadImages& images) {
  images.offsets.clear();
  images.bytes.clear();
}

struct ZKS_KeyTree {
  HZFILE file = nullptr;
  uint64_t base = 0;
  KeyKindFuncs funcs{};
  KeyPageSource pages;
  bool dirty = false;
  bool failed = false;  // Everything is refused while it is set. Only a tree without changes may have it cleared.

  // For the owner to set.
  uint32_t charset = 0;
  SplitMode splitMode = SplitMode::kMiddle;
  // kNoPageCache: a changed page is written when the position leaves it. 0: changed pages wait for the next flush.
  // Positive: pages that were read are kept too, and flushes write nothing until so many bytes are in use.
  int32_t cacheBudget = kNoPageCache;
  uint32_t minCachedLevel = 0;  // Lower pages are not kept for having been read.
  // Where nothing but the tree and its owner write the file while it is open: pages are read ahead, since neighbours in
  // key order often lie side by side. Each write of the tree empties the windows; the owner writes only its header and
  // the heads of free pages, which the tree does not read.
  std::unique_ptr<ReadWindowSet> readAhead;

  uint64_t keyCount = 0;
  uint64_t root = 0;
  const void* dummyKey = nullptr;
  std::vector<TreeLevel> path;  // One for each level, the leaf first.
  std::unordered_map<uint64_t, CachedKeyPage> cache;

  // For an owner that copies what a change overwrites: the bytes of pages as read from the file since it last emptied
  // them, up to kKeptReadImages, so that the copies of the pages that the change rewrites cost no reading again.
  bool keepsReadImages = false;
  ReadImages readImages;
};

// Writes an empty tree behind `start` and returns how far it reaches from there; 0 on failure.
uint64_t CreateKeyTree(HZFILE file, uint64_t start, KeyKind kind);
// The position is the first entry. A failure leaves the tree closed.
[[nodiscard]] bool OpenKeyTree(HZFILE file, uint64_t start, ZKS_KeyTree& tree, KeyKind kind, KeyPageSource pages);
// Writes pages by ascending offset, then the header. Under a budget that is not used up the tree stays dirty.
[[nodiscard]] bool FlushKeyTree(ZKS_KeyTree& tree);
// Whether a flush would write pages now.
[[nodiscard]] bool KeyTreeWritesAtFlush(const ZKS_KeyTree& tree);
// Flushes whatever the budget, and forgets the tree. The file stays open.
[[nodiscard]] bool CloseKeyTree(ZKS_KeyTree& tree);

// Sets the last error, with the file's name, and the tree's failed flag. Returns false.
bool FailKeyTree(ZKS_KeyTree& tree, int32_t code);

inline uint64_t KeyTreeCacheUsage(const ZKS_KeyTree& tree) { return tree.cache.size() * kCachedPageCost; }

// Copies the value part of a key and gives it an empty tail. A text is cut to 255 bytes.
void CopyKeyValue(const ZKS_KeyTree& tree, KeyBuffer& out, const void* key);

// Moving

enum class [[nodiscard]] KeyPlace{
    kFound,
    kAbsent,  // The position is where the key would go.
    kBeyond,  // The key is not below the dummy key; the position is the sentinel.
    kFailed,
};

// Moves to the first entry that is not below `key`, or just behind the leaf before it.
KeyPlace FindTreeKey(ZKS_KeyTree& tree, const void* key);
// The same for a key whose text is cut to kMaxStringKeyText bytes, as CopyKeyValue leaves one, so that its buffer has
// room behind it: it is searched without a copy.
KeyPlace FindTreeKey(ZKS_KeyTree& tree, const KeyBuffer& key);
// The same for a key with a certain value. An absent one would go behind all entries with an equal key.
KeyPlace FindTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry);
[[nodiscard]] bool FirstTreeEntry(ZKS_KeyTree& tree);
[[nodiscard]] bool LastTreeEntry(ZKS_KeyTree& tree);

// These copy the entry that they arrive at. The sentinel counts as the end.
[[nodiscard]] bool CurrentTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry);
[[nodiscard]] bool NextTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry);
[[nodiscard]] bool PreviousTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry);

// Tells the entries of an unchanged tree apart: the leaf's offset plus the entry's start.
inline uint64_t TreeEntryIdentity(const ZKS_KeyTree& tree) {
  const TreeLevel& leaf = tree.path.front();
  return leaf.page.offset() + leaf.page.Start(leaf.index);
}

// Changing

// Changes nothing when the key is there with this value, or is not below the dummy key. Moves behind the new entry.
[[nodiscard]] bool InsertTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry);
// Inserts where a search for the entry has just ended with kAbsent, and stays on it.
[[nodiscard]] bool InsertAbsentEntry(ZKS_KeyTree& tree, const TreeEntry& entry);
// Deletes the current entry, unless that is the sentinel, and moves to the next.
[[nodiscard]] bool DeleteTreeEntry(ZKS_KeyTree& tree);
// Gives the current entry another value, tail and extra bytes; does nothing when its key is another.
[[nodiscard]] bool ReplaceTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry);

}  // namespace qmv
