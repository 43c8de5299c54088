// A key tree in its file: the header, page transfers, and the page cache.
#include <algorithm>

#include "foundation/errors.h"
#include "index/tree/tree_path.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr size_t kKeyCountField = 0, kRootField = 8, kHeightField = 16, kSentinelField = 24;
// Even at three entries a page, no file could hold a tree this high.
constexpr uint32_t kMaxHeight = 64;
// Leaves room in 64 bits to add the tree's base to a page offset.
constexpr uint64_t kMaxPageOffset = uint64_t{1} << 62;

using TreeHeaderImage = std::array<uint8_t, kTreeHeaderSize>;

// Places the header so that it ends on a multiple of the page size, which puts each page on such a
// multiple in the file. A start of kKeyPageSize - kTreeHeaderSize is its own base; one byte later,
// the base lies kKeyPageSize - 1 bytes after the start.
uint64_t TreeBase(uint64_t start) {
  const uint64_t firstPage = (start + kTreeHeaderSize + kKeyPageSize - 1) / kKeyPageSize * kKeyPageSize;
  return firstPage - kTreeHeaderSize;
}

// Offsets count from the tree's base, where the header comes first, so the remainder of a page's
// offset is the header's size. Zero never passes and can stand for no page.
[[nodiscard]] bool IsPageOffset(uint64_t offset) {
  return offset % kKeyPageSize == kTreeHeaderSize && offset < kMaxPageOffset;
}

// For a failure whose error is set already.
bool MarkFailed(ZKS_KeyTree& tree) {
  tree.failed = true;
  return false;
}

[[nodiscard]] bool WriteAtBase(ZKS_KeyTree& tree, uint64_t offset, ByteSpan bytes) {
  // The windows may hold the bytes about to be overwritten, and a later read through them would
  // return the old ones.
  if (tree.readAhead) InvalidateWindows(*tree.readAhead);
  return WriteAllAt(tree.file, tree.base + offset, bytes) || MarkFailed(tree);
}

TreeHeaderImage MakeTreeHeader(uint64_t keyCount, uint64_t root, uint32_t height, ByteSpan sentinel) {
  TreeHeaderImage image{};
  StoreLE<uint64_t>(&image[kKeyCountField], keyCount);
  StoreLE<uint64_t>(&image[kRootField], root);
  StoreLE<uint32_t>(&image[kHeightField], height);
  std::ranges::copy(sentinel, &image[kSentinelField]);
  return image;
}

[[nodiscard]] bool WriteTreeHeader(ZKS_KeyTree& tree) {
  const PackedEntry sentinel(tree.funcs, 0, tree.dummyKey);
  const auto height = static_cast<uint32_t>(tree.path.size());  // At most kMaxHeight.
  return WriteAtBase(tree, 0, MakeTreeHeader(tree.keyCount, tree.root, height, sentinel));
}

[[nodiscard]] bool ReadAhead(ZKS_KeyTree& tree, uint64_t offset, std::span<uint8_t> bytes) {
  size_t copied = 0;
  if (!CopyThroughWindows(*tree.readAhead, tree.file, tree.base + offset, bytes, copied)) return MarkFailed(tree);
  // A short copy is no error to the windows, so the end of the file is reported here.
  return copied == bytes.size() || FailKeyTree(tree, kErrReadPastEnd);
}

[[nodiscard]] bool ReadAtBase(ZKS_KeyTree& tree, uint64_t offset, std::span<uint8_t> bytes) {
  if (tree.readAhead) return ReadAhead(tree, offset, bytes);
  if (ReadExactAt(tree.file, tree.base + offset, bytes)) return true;
  return Z_GetLastError() == kErrUnexpectedEnd ? FailKeyTree(tree, kErrReadPastEnd) : MarkFailed(tree);
}

[[nodiscard]] bool ReadTreeHeader(ZKS_KeyTree& tree) {
  TreeHeaderImage image;
  if (!ReadAtBase(tree, 0, image)) return false;
  tree.keyCount = LoadLE<uint64_t>(&image[kKeyCountField]);
  tree.root = LoadLE<uint64_t>(&image[kRootField]);
  const uint32_t height = LoadLE<uint32_t>(&image[kHeightField]);
  // Checked before the resize, since the height comes from the file and decides how many levels
  // are allocated. The root is checked only when its page is read.
  if (height == 0 || height > kMaxHeight) return FailKeyTree(tree, kErrDamagedPage);
  tree.path.resize(height);

  // Another dummy key means another kind of keys than the owner believes.
  const PackedEntry sentinel(tree.funcs, 0, tree.dummyKey);
  return std::ranges::equal(ByteSpan(sentinel), std::span(image).subspan(kSentinelField, sentinel.size())) ||
         FailKeyTree(tree, kErrDamagedPage);
}

// In place where the read cache has the page at hand, or has it once it is read: copies of the page, such as the inner
// pages that the tree keeps, then cost no copy of its bytes either.
[[nodiscard]] bool ReadPageBytes(ZKS_KeyTree& tree, uint64_t offset, KeyPage& page) {
  const uint64_t position = tree.base + offset;
  // Positive means that the page now shows the cached bytes, zero that they must be read, negative
  // that the view failed.
  const int64_t viewed = tree.readAhead ? 0 : page.View(tree.file, position);
  if (viewed != 0) return viewed > 0 || MarkFailed(tree);
  if (!ReadAtBase(tree, offset, page.RawImage())) return false;
  // The read may have brought the page into the read cache, so the view is tried again. Zero is
  // fine here: the page keeps the bytes just read.
  return tree.readAhead || page.View(tree.file, position) >= 0 || MarkFailed(tree);
}

[[nodiscard]] bool ReadPageFromFile(ZKS_KeyTree& tree, uint64_t offset, uint32_t level, KeyPage& page) {
  if (!IsPageOffset(offset)) return FailKeyTree(tree, kErrDamagedPage);
  if (!ReadPageBytes(tree, offset, page)) return false;
  // As the file holds it: the page's taking sets its own offset and level, which the file may hold otherwise.
  if (tree.keepsReadImages) KeepReadImage(tree.readImages, offset, page.Image());
  return page.Adopt(offset, level, tree.funcs.storedSize) || FailKeyTree(tree, kErrDamagedPage);
}

// A budget of zero or less never remains, and the sign is tested before the cast, which would turn
// a negative budget into a huge one.
[[nodiscard]] bool BudgetRemains(const ZKS_KeyTree& tree) {
  return tree.cacheBudget > 0 && KeyTreeCacheUsage(tree) < static_cast<uint64_t>(tree.cacheBudget);
}

// Writes the changed pages and empties the cache. It has filled up, so from now on it serves one level less.
[[nodiscard]] bool DrainCache(ZKS_KeyTree& tree) {
  if (tree.cache.empty()) return true;
  std::vector<std::pair<uint64_t, const KeyPage*>> changed;
  for (const auto& [offset, cached] : tree.cache) {
    if (cached.dirty) changed.emplace_back(offset, &cached.page);
  }
  // Offsets are unique in the cache, so this sorts by offset alone and the pages are written in
  // ascending file order.
  std::ranges::sort(changed);
  for (const auto& [offset, page] : changed) {
    if (!WriteAtBase(tree, offset, page->Image())) return false;
  }
  tree.cache.clear();
  // With three levels and a minimum of 0, three drains raise it to 3, above the top level 2, and
  // pages are then no longer cached for being read.
  if (tree.minCachedLevel < tree.path.size()) ++tree.minCachedLevel;
  return true;
}

}  // namespace

// The image at position n in `bytes` belongs to the offset at position n, so each image must be
// exactly one page long. Once the limit is reached, further images are dropped silently.
void KeepReadImage(ReadImages& images, uint64_t offset, ByteSpan image) {
  if (images.offsets.size() >= kKeptReadImages) return;
  if (images.offsets.empty()) images.bytes.reserve(kFirstReadImages * kKeyPageSize);
  images.offsets.push_back(offset);
  AppendBytes(images.bytes, image);
}

// Empty when no image was kept. For a page read more than once, the earliest image is returned.
ByteSpan FindReadImage(const ReadImages& images, uint64_t offset) {
  const auto found = std::ranges::find(images.offsets, offset);
  if (found == images.offsets.end()) return {};
  const auto index = static_cast<size_t>(found - images.offsets.begin());
  return ByteSpan(images.bytes).subspan(index * kKeyPageSize, kKeyPageSize);
}

bool FailKeyTree(ZKS_KeyTree& tree, int32_t code) {
  FailOnFile(code, tree.file);
  return MarkFailed(tree);
}

[[nodiscard]] bool ReadKeyPage(ZKS_KeyTree& tree, uint64_t offset, uint32_t level, KeyPage& page) {
  // Pages below the levels kept for having been read are in the cache only for having been changed.
  const bool mayBeCached = level >= tree.minCachedLevel || tree.dirty;
  if (const auto cached = mayBeCached ? tree.cache.find(offset) : tree.cache.end(); cached != tree.cache.end()) {
    page = cached->second.page;
    return true;
  }
  if (!ReadPageFromFile(tree, offset, level, page)) {
    // An empty page at offset 0 keeps PinPage from taking the level for already loaded on a later
    // call.
    page.Reset(0, level);
    return false;
  }
  if (BudgetRemains(tree) && tree.splitMode == SplitMode::kMiddle && level >= tree.minCachedLevel) {
    tree.cache.try_emplace(offset, page, false);
  }
  return true;
}

[[nodiscard]] bool WriteKeyPage(ZKS_KeyTree& tree, const KeyPage& page) {
  tree.dirty = true;
  // A cached copy must be replaced whatever the budget is, or ReadKeyPage would go on returning
  // the old page.
  if (const auto cached = tree.cache.find(page.offset()); cached != tree.cache.end()) {
    cached->second.page = page;
    cached->second.dirty = true;
    return true;
  }
  // A negative budget writes straight to the file. Otherwise changed pages gather in the cache,
  // even beyond the budget, until a flush drains it.
  if (tree.cacheBudget < 0) return WriteAtBase(tree, page.offset(), page.Image());
  tree.cache.try_emplace(page.offset(), page, true);
  return true;
}

uint64_t AllocKeyPage(ZKS_KeyTree& tree) {
  const uint64_t position = tree.pages.allocPage(tree.pages.owner, kKeyPageSize);
  // The allocator gives positions in the file, while the tree keeps offsets from its base. The
  // first test keeps the subtraction from wrapping.
  if (position > tree.base && IsPageOffset(position - tree.base)) return position - tree.base;
  if (position != 0) {
    tree.pages.freePage(tree.pages.owner, position, kKeyPageSize);
    FailKeyTree(tree, kErrDamagedPage);
  }
  // The false becomes offset 0, which callers test for.
  return MarkFailed(tree);
}

[[nodiscard]] bool FreeKeyPage(ZKS_KeyTree& tree, uint64_t offset) {
  for (TreeLevel& level : tree.path) {
    // Clearing the level also clears its dirty flag, so PinPage won't write the freed page when it
    // loads another one there.
    if (level.page.offset() == offset) level = {};
  }
  tree.cache.erase(offset);
  return tree.pages.freePage(tree.pages.owner, tree.base + offset, kKeyPageSize) || MarkFailed(tree);
}

// Writes padding up to the base, the header and one leaf that holds only the sentinel, which the
// key count leaves out. Returns the bytes written, padding included, or 0 on failure.
uint64_t CreateKeyTree(HZFILE file, uint64_t start, KeyKind kind) {
  const KeyKindFuncs& funcs = FuncsOfKeyKind(kind);
  const PackedEntry sentinel(funcs, 0, funcs.dummy(nullptr));
  KeyPage first;
  first.Append(sentinel);

  ByteVector image(TreeBase(start) - start);
  AppendBytes(image, MakeTreeHeader(0, kTreeHeaderSize, 1, sentinel));
  AppendBytes(image, first.Image());
  return WriteAllAt(file, start, image) ? image.size() : 0;
}

[[nodiscard]] bool OpenKeyTree(HZFILE file, uint64_t start, ZKS_KeyTree& tree, KeyKind kind, KeyPageSource pages) {
  // Replaces everything in `tree`, so settings such as the cache budget have to be made after
  // opening.
  tree = {.file = file, .base = TreeBase(start), .funcs = FuncsOfKeyKind(kind), .pages = pages};
  tree.dummyKey = tree.funcs.dummy(nullptr);
  if (ReadTreeHeader(tree) && FirstTreeEntry(tree)) return true;
  tree = {};
  return false;
}

[[nodiscard]] bool KeyTreeWritesAtFlush(const ZKS_KeyTree& tree) { return tree.dirty && !BudgetRemains(tree); }

// Success doesn't mean that the file is up to date: while budget remains, changes stay in memory
// and the tree stays dirty.
[[nodiscard]] bool FlushKeyTree(ZKS_KeyTree& tree) {
  if (tree.failed) return false;
  if (!KeyTreeWritesAtFlush(tree)) return true;
  for (TreeLevel& level : tree.path) {
    if (level.dirty && !WriteKeyPage(tree, level.page)) return false;
    level.dirty = false;
  }
  // The header goes last, so that the root it names is in the file before it.
  if (!DrainCache(tree) || !WriteTreeHeader(tree)) return false;
  tree.dirty = false;
  return true;
}

[[nodiscard]] bool CloseKeyTree(ZKS_KeyTree& tree) {
  // With no budget left, the flush can't put off writing a dirty tree. A failed tree is not
  // written, and its changes are dropped with it.
  tree.cacheBudget = 0;
  const bool flushed = FlushKeyTree(tree);
  tree = {};
  return flushed;
}

}  // namespace qmv
