// Finding keys and moving from entry to entry.
#include "index/tree/tree_path.h"

#include <algorithm>

#include "foundation/errors.h"

namespace qmv {
namespace {

// The key that a search looks for, set against the keys of pages by the tree's compare.
struct KindSearchKey {
  int (*compare)(const void* left, const void* right);
  const void* key;

  [[nodiscard]] int Order(const char* pageKey) const { return compare(key, pageKey); }
};

// Steps of the word compare from a key buffer's start end at the buffer's end, so a text whose NUL lies anywhere in
// its buffer is read within it.
static_assert(sizeof(KeyBuffer) % (kTextKeyOverread + 1) == 0);

// A text key with room behind it, compared a word at a time as CompareTextKeyWords allows: in a key buffer, whose
// values are cut well before its end, or in a copy. A page's keys have room behind them already.
struct TextSearchKey {
  const char* key;

  [[nodiscard]] int Order(const char* pageKey) const { return CompareTextKeyWords(key, pageKey); }
};

[[nodiscard]] bool ComparesTexts(const ZKS_KeyTree& tree) { return tree.funcs.compare == StringKeyCompare; }

// Entries of a page, from `low` up to `high`, among which lies the first that is not below a key; past `high`, or at
// it where it is there, the key may be that entry's.
struct EntryRange {
  uint32_t low;
  uint32_t high;
  bool equalAtHigh = false;
};

// Sets the level's index to the first entry in the range that is not below `key`, by halving, and tells whether that
// one is equal. Each search has a copy of its own, in which the page's bytes and measures stay at hand between the
// compares: called, it costs a tenth as much again as the compares themselves.
template <typename SearchKey>
[[nodiscard, gnu::always_inline]] inline bool SearchRange(TreeLevel& level, const SearchKey& key, EntryRange range) {
  bool equal = range.equalAtHigh;
  while (range.low < range.high) {
    const uint32_t middle = (range.low + range.high) / 2;
    const int order = key.Order(level.page.Key(middle));
    if (order > 0) {
      range.low = middle + 1;
    } else {
      range.high = middle;
      equal = order == 0;
    }
  }
  level.index = range.low;
  return equal;
}

template <typename SearchKey>
[[nodiscard, gnu::always_inline]] inline bool SearchPage(TreeLevel& level, const SearchKey& key) {
  return SearchRange(level, key, {0, level.page.count()});
}

// From `from` on, where no entry before may be the key's place: the search steps out by doubling strides before it
// halves what is left, so that a place a few entries on takes a compare or two.
template <typename SearchKey>
[[nodiscard]] bool SearchPageFrom(TreeLevel& level, const SearchKey& key, uint32_t from) {
  EntryRange range{from, level.page.count()};
  for (uint32_t stride = 1; range.low + stride <= range.high; stride *= 2) {
    const uint32_t probe = range.low + stride - 1;
    const int order = key.Order(level.page.Key(probe));
    if (order <= 0) {
      range.high = probe;
      range.equalAtHigh = order == 0;
      break;
    }
    range.low = probe + 1;
  }
  return SearchRange(level, key, range);
}

// Whether each level's page is the one that the level above points to, from the root down.
[[nodiscard]] bool PathIsWhole(const ZKS_KeyTree& tree) {
  if (tree.path.back().page.offset() != tree.root) return false;
  for (uint32_t level = 0; level + 1 < tree.path.size(); ++level) {
    const TreeLevel& parent = tree.path[level + 1];
    if (parent.index >= parent.page.count() || parent.page.Value(parent.index) != tree.path[level].page.offset() ||
        tree.path[level].page.count() == 0)
      return false;
  }
  return true;
}

struct SearchStart {
  uint32_t level;
  uint32_t from;  // The first entry there that may be the key's place.
};

// Where a search for the key may begin on the path. A separator lies at or above every key under its entry and at or
// below every key under the entries after it, so a key that lies above the entry before a page's in the page above and
// not above the page's own entry is found under that page by a descent from the root too; where the page is its
// parent's first child, its own first key stands for the entry before. Keys looked up in order mostly stay in the
// leaf or go on under its parent, whose search then starts behind the leaf's entry; a key beyond either is looked for
// from the root, so that a search in no order pays a compare or two more at most.
template <typename SearchKey>
[[nodiscard]] SearchStart WhereToSearch(const ZKS_KeyTree& tree, const SearchKey& key) {
  const SearchStart fromRoot{RootLevel(tree), 0};
  if (RootLevel(tree) == 0 || !PathIsWhole(tree)) return fromRoot;
  const TreeLevel& parent = tree.path[1];
  if (key.Order(parent.page.Key(parent.index)) <= 0) {
    const char* below = parent.index > 0 ? parent.page.Key(parent.index - 1) : tree.path[0].page.Key(0);
    return key.Order(below) > 0 ? SearchStart{0, 0} : fromRoot;
  }
  const SearchStart fromParent{1, parent.index + 1};
  if (RootLevel(tree) == 1) return fromParent;
  const TreeLevel& grandparent = tree.path[2];
  return key.Order(grandparent.page.Key(grandparent.index)) <= 0 ? fromParent : fromRoot;
}

// Searches the level from where the search begins; behind the leaf's entry, the key mostly lies a step or two on.
template <typename SearchKey>
[[nodiscard]] bool SearchStartLevel(ZKS_KeyTree& tree, const SearchStart& start, const SearchKey& key) {
  TreeLevel& level = tree.path[start.level];
  return start.from > 0 ? SearchPageFrom(level, key, start.from) : SearchPage(level, key);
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
  for (auto level = static_cast<uint32_t>(tree.path.size()); level-- > 0;) {  // The height that ReadTreeHeader bounds.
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

// The dummy key of every kind has a value of all ones, and of each kind only a key that begins with such a byte sorts
// at or after it.
[[nodiscard]] bool IsNotBelowDummy(const ZKS_KeyTree& tree, const void* key) {
  return *static_cast<const uint8_t*>(key) == kDummyKeyByte && tree.funcs.compare(key, tree.dummyKey) >= 0;
}

}  // namespace

void CopyKeyValue(const ZKS_KeyTree& tree, KeyBuffer& out, const void* key) {
  const size_t size = tree.funcs.valueSize(key);
  std::memmove(out.data(), key, size);
  if (tree.funcs.shortenSeparator) out[size - 1] = '\0';
  out[size] = 0;
}

[[nodiscard]] bool PathHoldsPage(const ZKS_KeyTree& tree, uint64_t offset, uint32_t from) {
  const auto isThatPage = [offset](const TreeLevel& at) { return at.page.offset() == offset; };
  return std::any_of(tree.path.begin() + from, tree.path.end(), isThatPage);
}

[[nodiscard]] bool PinPage(ZKS_KeyTree& tree, uint32_t level) {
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

[[nodiscard]] bool StepLevelForward(ZKS_KeyTree& tree, uint32_t level) {
  TreeLevel& at = tree.path[level];
  if (at.index + 1 < at.page.count()) {
    ++at.index;
    return true;
  }
  return level < RootLevel(tree) && StepLevelForward(tree, level + 1) && PinAtEdge(tree, level, Edge::kFirst);
}

[[nodiscard]] bool StepLevelBack(ZKS_KeyTree& tree, uint32_t level) {
  TreeLevel& at = tree.path[level];
  if (at.index > 0) {
    --at.index;
    return true;
  }
  return level < RootLevel(tree) && StepLevelBack(tree, level + 1) && PinAtEdge(tree, level, Edge::kLast);
}

[[nodiscard]] bool SettleLevel(ZKS_KeyTree& tree, uint32_t level) {
  if (tree.failed) return false;
  if (tree.path[level].index < tree.path[level].page.count() || StepLevelForward(tree, level)) return true;
  // Only a tree that has lost its sentinel can be left at the end.
  return !tree.failed && FailKeyTree(tree, kErrDamagedPage);
}

namespace {

template <typename SearchKey>
KeyPlace FindKey(ZKS_KeyTree& tree, const SearchKey& searched) {
  if (tree.failed) return KeyPlace::kFailed;
  if (IsNotBelowDummy(tree, searched.key)) {
    return LastTreeEntry(tree) ? KeyPlace::kBeyond : KeyPlace::kFailed;
  }
  const SearchStart start = WhereToSearch(tree, searched);
  if (!PinPage(tree, start.level)) return KeyPlace::kFailed;
  bool equal = SearchStartLevel(tree, start, searched);
  for (uint32_t level = start.level; level-- > 0;) {
    if (!PinPage(tree, level)) return KeyPlace::kFailed;
    equal = SearchPage(tree.path[level], searched);
  }
  return equal ? KeyPlace::kFound : KeyPlace::kAbsent;
}

}  // namespace

KeyPlace FindTreeKey(ZKS_KeyTree& tree, const void* key) {
  // The caller's text may end at its NUL, so it is searched from a copy with room behind it.
  constexpr size_t kMaxCopiedText = kMaxStoredKey - kTextKeyOverread - 1;
  const size_t length = ComparesTexts(tree) ? strnlen(static_cast<const char*>(key), kMaxCopiedText) : kMaxCopiedText;
  if (length == kMaxCopiedText) return FindKey(tree, KindSearchKey{tree.funcs.compare, key});
  KeyBuffer copy;
  std::memcpy(copy.data(), key, length);
  std::memset(&copy[length], 0, kTextKeyOverread + 1);
  return FindKey(tree, TextSearchKey{copy.data()});
}

KeyPlace FindTreeKey(ZKS_KeyTree& tree, const KeyBuffer& key) {
  return ComparesTexts(tree) ? FindKey(tree, TextSearchKey{key.data()})
                             : FindKey(tree, KindSearchKey{tree.funcs.compare, key.data()});
}

KeyPlace FindTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry) {
  const KeyPlace place = FindTreeKey(tree, entry.key.data());  // An entry of a page may hold a longer text.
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

[[nodiscard]] bool FirstTreeEntry(ZKS_KeyTree& tree) { return DescendToEdge(tree, Edge::kFirst); }
[[nodiscard]] bool LastTreeEntry(ZKS_KeyTree& tree) { return DescendToEdge(tree, Edge::kLast); }

[[nodiscard]] bool CurrentTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry) {
  return SettleLevel(tree, 0) && CopyLeafEntry(tree, entry);
}

[[nodiscard]] bool NextTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry) {
  return !tree.failed && StepLevelForward(tree, 0) && CopyLeafEntry(tree, entry);
}

[[nodiscard]] bool PreviousTreeEntry(ZKS_KeyTree& tree, TreeEntry& entry) {
  return !tree.failed && StepLevelBack(tree, 0) && CopyLeafEntry(tree, entry);
}

}  // namespace qmv
