// Finding keys and moving from entry to entry.
#include "index/tree/tree_path.h"

#include <algorithm>

#include "foundation/errors.h"

namespace qmv {
namespace {

// Sets the level's index to the first entry that is not below `key`, and tells whether that one is equal.
[[nodiscard]] bool SearchPage(const ZKS_KeyTree& tree, TreeLevel& level, const void* key) {
  uint32_t low = 0;
  uint32_t high = level.page.count();
  bool equal = false;
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    const int order = tree.funcs.compare(key, level.page.Key(middle));
    if (order > 0) {
      low = middle + 1;
    } else {
      high = middle;
      equal = order == 0;
    }
  }
  level.index = low;
  return equal;
}

// Keys added in ascending order mostly land in the leaf of the one before. When the path still leads from the root to
// that leaf and the key lies above its first key and not above its last, a descent would choose the same entries on
// every level, so the leaf alone is searched. At its first key an equal one may end the leaf before, so that is left
// to the descent.
[[nodiscard]] bool SearchCurrentLeaf(ZKS_KeyTree& tree, const void* key, bool& equal) {
  TreeLevel& leaf = tree.path.front();
  const uint32_t count = leaf.page.count();
  if (count == 0 || tree.path.back().page.offset() != tree.root) return false;
  for (uint32_t level = 0; level + 1 < tree.path.size(); ++level) {
    const TreeLevel& parent = tree.path[level + 1];
    if (parent.index >= parent.page.count() || parent.page.Value(parent.index) != tree.path[level].page.offset())
      return false;
  }
  if (tree.funcs.compare(key, leaf.page.Key(0)) <= 0 || tree.funcs.compare(key, leaf.page.Key(count - 1)) > 0)
    return false;
  equal = SearchPage(tree, leaf, key);
  return true;
}

enum class Edge { kFirst, kLast };

[[nodiscard]] bool PinAtEdge(ZKS_KeyTree& tree, uint32_t level, Edge edge) {
  if (!PinPage(tree, level)) return false;
  TreeLevel& at = tree.path[level];
  at.index = edge == Edge::kFirst ? 0 : at.page.count() - 1;
  return true;
}

[[nodiscard]] bool DescendToEdge(ZKS_KeyTree& tree, Edge edge) {
  if (tree.failed) return false;
  for (uint32_t level = tree.path.size(); level-- > 0;) {
    if (!PinAtEdge(tree, level, edge)) return false;
  }
  return true;
}

// False for the sentinel.
[[nodiscard]] bool CopyLeafEntry(const ZKS_KeyTree& tree, TreeEntry& entry) {
  const TreeLevel& leaf = tree.path.front();
  const ByteSpan key = leaf.page.Entry(leaf.index).subspan(kEntryValueSize);
  entry.value = leaf.page.Value(leaf.index);
  std::memcpy(entry.key.data(), key.data(), key.size());
  return entry.value != 0 || tree.funcs.compare(entry.key.data(), tree.dummyKey) != 0;
}

}  // namespace

void CopyKeyValue(const ZKS_KeyTree& tree, KeyBuffer& out, const void* key) {
  const size_t size = tree.funcs.valueSize(key);
  std::memmove(out.data(), key, size);
  if (tree.funcs.shortenSeparator) out[size - 1] = '\0';
  out[size] = 0;
}

bool PathHoldsPage(const ZKS_KeyTree& tree, uint64_t offset, uint32_t from) {
  const auto isThatPage = [offset](const TreeLevel& at) { return at.page.offset() == offset; };
  return std::any_of(tree.path.begin() + from, tree.path.end(), isThatPage);
}

bool PinPage(ZKS_KeyTree& tree, uint32_t level) {
  TreeLevel& at = tree.path[level];
  uint64_t offset = tree.root;
  if (level < RootLevel(tree)) {
    const TreeLevel& parent = tree.path[level + 1];
    if (parent.index >= parent.page.count()) return FailKeyTree(tree, kErrDamagedPage);
    offset = parent.page.Value(parent.index);
  }
  if (offset == at.page.offset() && at.page.count() > 0) return true;

  if (PathHoldsPage(tree, offset, level + 1)) return FailKeyTree(tree, kErrDamagedPage);
  if (at.dirty && !WriteKeyPage(tree, at.page)) return false;
  at.dirty = false;
  at.index = 0;
  return ReadKeyPage(tree, offset, level, at.page);
}

bool StepLevelForward(ZKS_KeyTree& tree, uint32_t level) {
  TreeLevel& at = tree.path[level];
  if (at.index + 1 < at.page.count()) {
    ++at.index;
    return true;
  }
  return level < RootLevel(tree) && StepLevelForward(tree, level + 1) && PinAtEdge(tree, level, Edge::kFirst);
}

bool StepLevelBack(ZKS_KeyTree& tree, uint32_t level) {
  TreeLevel& at = tree.path[level];
  if (at.index > 0) {
    --at.index;
    return true;
  }
  return level < RootLevel(tree) && StepLevelBack(tree, level + 1) && PinAtEdge(tree, level, Edge::kLast);
}

bool SettleLevel(ZKS_KeyTree& tree, uint32_t level) {
  if (tree.failed) return false;
  if (tree.path[level].index < tree.path[level].page.count() || StepLevelForward(tree, level)) return true;
  // Only a tree that has lost its sentinel can be left at the end.
  return !tree.failed && FailKeyTree(tree, kErrDamagedPage);
}

KeyPlace FindTreeKey(ZKS_KeyTree& tree, const void* key) {
  if (tree.failed) return KeyPlace::kFailed;
  if (tree.funcs.compare(key, tree.dummyKey) >= 0) {
    return LastTreeEntry(tree) ? KeyPlace::kBeyond : KeyPlace::kFailed;
  }
  bool equal = false;
  if (SearchCurrentLeaf(tree, key, equal)) return equal ? KeyPlace::kFound : KeyPlace::kAbsent;
  for (uint32_t level = tree.path.size(); level-- > 0;) {
    if (!PinPage(tree, level)) return KeyPlace::kFailed;
    equal = SearchPage(tree, tree.path[level], key);
  }
  return equal ? KeyPlace::kFound : KeyPlace::kAbsent;
}

KeyPlace FindTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry) {
  const KeyPlace place = FindTreeKey(tree, entry.key.data());
  if (place != KeyPlace::kFound) return place;
  TreeLevel& leaf = tree.path.front();
  do {
    if (leaf.page.Value(leaf.index) == entry.value) return KeyPlace::kFound;
    ++leaf.index;
    if (!SettleLevel(tree, 0)) return KeyPlace::kFailed;
  } while (tree.funcs.compare(entry.key.data(), leaf.page.Key(leaf.index)) == 0);

  // The place is in the leaf of the last equal key: the next leaf may hold only keys above a greater separator.
  if (!StepLevelBack(tree, 0)) return KeyPlace::kFailed;
  ++leaf.index;
  return KeyPlace::kAbsent;
}

bool FirstTreeEntry(ZKS_KeyTree& tree) { return DescendToEdge(tree, Edge::kFirst); }
bool LastTreeEntry(ZKS_KeyTree& tree) { return DescendToEdge(tree, Edge::kLast); }

bool CurrentTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry) {
  return SettleLevel(tree, 0) && CopyLeafEntry(tree, entry);
}

bool NextTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry) {
  return !tree.failed && StepLevelForward(tree, 0) && CopyLeafEntry(tree, entry);
}

bool PreviousTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry) {
  return !tree.failed && StepLevelBack(tree, 0) && CopyLeafEntry(tree, entry);
}

}  // namespace qmv
