// Inserting with splits and deleting with merges. Each works at one level's position and keeps the levels above it
// pointing there. Growing the tree moves the path in memory, so no reference into it outlives an insertion.
#include "foundation/errors.h"
#include "index/tree/tree_path.h"

namespace qmv {
namespace {

constexpr uint32_t kUnderfull = kKeyPageRoom / 2;

KeyPage& PageToChange(ZKS_KeyTree& tree, uint32_t level) {
  tree.dirty = tree.path[level].dirty = true;
  return tree.path[level].page;
}

// The entries of a full page with one more among them.
class Overflow {
 public:
  Overflow(const KeyPage& page, uint32_t newIndex, ByteSpan newEntry)
      : page_(page), newIndex_(newIndex), newEntry_(newEntry) {}

  uint32_t count() const { return page_.count() + 1; }
  uint32_t newIndex() const { return newIndex_; }
  // Within the page and the one entry more, a few kilobytes.
  uint32_t Start(uint32_t i) const {
    return i <= newIndex_ ? page_.Start(i) : static_cast<uint32_t>(page_.Start(i - 1) + newEntry_.size());
  }
  ByteSpan Entry(uint32_t i) const { return i == newIndex_ ? newEntry_ : page_.Entry(i < newIndex_ ? i : i - 1); }

 private:
  const KeyPage& page_;
  uint32_t newIndex_;
  ByteSpan newEntry_;
};

// How many entries go to the left page: as the mode asks, but so that both parts fit and neither is empty.
uint32_t ChooseSplit(const Overflow& entries, SplitMode mode) {
  const uint32_t total = entries.Start(entries.count());
  const uint32_t wanted = mode == SplitMode::kMiddle          ? total / 2
                          : mode == SplitMode::kThreeQuarters ? total * 3 / 4
                                                              : entries.Start(entries.newIndex());
  uint32_t left = 1;
  while (left + 1 < entries.count() && (entries.Start(left) < wanted || total - entries.Start(left) > kKeyPageRoom)) {
    ++left;
  }
  while (entries.Start(left) > kKeyPageRoom) --left;
  return left;
}

[[nodiscard]] bool GrowRoot(ZKS_KeyTree& tree) {
  const uint64_t offset = AllocKeyPage(tree);
  if (offset == 0) return false;
  tree.path.emplace_back();
  KeyPage& root = PageToChange(tree, RootLevel(tree));
  root.Reset(offset, RootLevel(tree));
  root.Append(PackedEntry(tree.funcs, tree.root, tree.dummyKey));
  tree.root = offset;
  return true;
}

// The parent's entry for `left`. Between leaves of texts, the shortest text that divides them will do.
PackedEntry MakeSeparator(const ZKS_KeyTree& tree, uint32_t level, const KeyPage& left, const KeyPage& right) {
  KeyBuffer separator;
  CopyKeyValue(tree, separator, left.Key(left.count() - 1));
  if (level == 0 && tree.funcs.shortenSeparator) {
    const TreeLevel& parent = tree.path[1];
    tree.funcs.shortenSeparator(tree.charset, separator.data(), right.Key(0),
                                parent.index > 0 ? parent.page.Key(parent.index - 1) : "");
  }
  return {tree.funcs, left.offset(), separator.data()};
}

[[nodiscard]] bool InsertAtLevel(ZKS_KeyTree& tree, uint32_t level, ByteSpan entry);

// The full page keeps the right part, so its entry in the parent stays as it is.
[[nodiscard]] bool SplitAndInsert(ZKS_KeyTree& tree, uint32_t level, ByteSpan entry) {
  if (level == RootLevel(tree) && !GrowRoot(tree)) return false;
  const uint64_t leftOffset = AllocKeyPage(tree);
  if (leftOffset == 0) return false;

  TreeLevel& at = tree.path[level];
  const Overflow entries(at.page, at.index, entry);
  const uint32_t leftCount = ChooseSplit(entries, tree.splitMode);
  KeyPage left, right;
  left.Reset(leftOffset, level);
  right.Reset(at.page.offset(), level);
  for (uint32_t i = 0; i < entries.count(); ++i) (i < leftCount ? left : right).Append(entries.Entry(i));

  const bool wentRight = at.index >= leftCount;
  if (wentRight) at.index -= leftCount;
  PageToChange(tree, level) = wentRight ? right : left;
  return WriteKeyPage(tree, wentRight ? left : right) &&
         InsertAtLevel(tree, level + 1, MakeSeparator(tree, level, left, right)) &&
         (!wentRight || StepLevelForward(tree, level + 1));
}

// Afterwards the level stands on the new entry.
[[nodiscard]] bool InsertAtLevel(ZKS_KeyTree& tree, uint32_t level, ByteSpan entry) {
  if (!tree.path[level].page.HasRoomFor(entry.size())) return SplitAndInsert(tree, level, entry);
  PageToChange(tree, level).Insert(tree.path[level].index, entry);
  return true;
}

// The level's page now ends with `lastKey`.
[[nodiscard]] bool UpdateSeparator(ZKS_KeyTree& tree, uint32_t level, const KeyBuffer& lastKey) {
  if (level == RootLevel(tree)) return true;
  const uint32_t parent = level + 1;
  const bool endsParent = tree.path[parent].index + 1 == tree.path[parent].page.count();
  if (endsParent && !UpdateSeparator(tree, parent, lastKey)) return false;
  PageToChange(tree, parent).Remove(tree.path[parent].index);
  return InsertAtLevel(tree, parent, PackedEntry(tree.funcs, tree.path[level].page.offset(), lastKey.data()));
}

[[nodiscard]] bool DeleteAtLevel(ZKS_KeyTree& tree, uint32_t level);

// Reads the page under another entry of the level's parent, and tells whether it and the level's page fit in one.
[[nodiscard]] bool FitsWithSibling(ZKS_KeyTree& tree, uint32_t level, uint32_t parentIndex, KeyPage& sibling) {
  const KeyPage& page = tree.path[level].page;
  const uint64_t offset = tree.path[level + 1].page.Value(parentIndex);
  // Each page lies under one parent, so a neighbour is no page of the path. Merging one would free that page.
  if (PathHoldsPage(tree, offset)) return FailKeyTree(tree, kErrDamagedPage);
  return ReadKeyPage(tree, offset, level, sibling) && page.HasRoomFor(sibling.used());
}

// Joins an underfull page with a neighbour under the same parent. The right one of the two survives, because its
// separator covers both. Entries are never moved otherwise, so a page may stay underfull.
[[nodiscard]] bool MergeWithSibling(ZKS_KeyTree& tree, uint32_t level) {
  TreeLevel& at = tree.path[level];
  TreeLevel& parent = tree.path[level + 1];
  KeyPage sibling;
  uint64_t vacated = 0;
  if (parent.index > 0 && FitsWithSibling(tree, level, parent.index - 1, sibling)) {
    vacated = sibling.offset();
    PageToChange(tree, level).InsertAllOf(0, sibling);
    at.index += sibling.count();
    --parent.index;
  } else if (!tree.failed && parent.index + 1 < parent.page.count() &&
             FitsWithSibling(tree, level, parent.index + 1, sibling)) {
    vacated = at.page.offset();
    sibling.InsertAllOf(0, at.page);
    PageToChange(tree, level) = sibling;
  } else {
    return !tree.failed;
  }
  return FreeKeyPage(tree, vacated) && DeleteAtLevel(tree, level + 1);
}

// Afterwards the level stands on the entry that followed.
[[nodiscard]] bool DeleteAtLevel(ZKS_KeyTree& tree, uint32_t level) {
  KeyPage& page = PageToChange(tree, level);
  const uint32_t index = tree.path[level].index;
  page.Remove(index);
  if (page.count() == 0) {
    if (level == RootLevel(tree)) return FailKeyTree(tree, kErrDamagedPage);
    return FreeKeyPage(tree, page.offset()) && DeleteAtLevel(tree, level + 1) && PinPage(tree, level);
  }

  const bool underfull = page.used() < kUnderfull && level < RootLevel(tree);
  if (index == page.count()) {
    KeyBuffer lastKey;
    CopyKeyValue(tree, lastKey, page.Key(index - 1));
    if (!UpdateSeparator(tree, level, lastKey)) return false;
  }
  return (!underfull || MergeWithSibling(tree, level)) && SettleLevel(tree, level);
}

int CompareWithCurrent(const ZKS_KeyTree& tree, const void* key) {
  const TreeLevel& leaf = tree.path.front();
  return tree.funcs.compare(key, leaf.page.Key(leaf.index));
}

}  // namespace

[[nodiscard]] bool InsertAbsentEntry(ZKS_KeyTree& tree, const TreeEntry& entry) {
  if (tree.failed || !InsertAtLevel(tree, 0, PackedEntry(tree.funcs, entry.value, entry.key.data()))) return false;
  ++tree.keyCount;
  return true;
}

[[nodiscard]] bool InsertTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry) {
  if (FindTreeEntry(tree, entry) == KeyPlace::kAbsent && InsertAbsentEntry(tree, entry))
    (void)StepLevelForward(tree, 0);
  return !tree.failed;  // A step that fails marks the tree.
}

[[nodiscard]] bool DeleteTreeEntry(ZKS_KeyTree& tree) {
  if (!SettleLevel(tree, 0)) return false;
  if (CompareWithCurrent(tree, tree.dummyKey) == 0) return true;
  if (!DeleteAtLevel(tree, 0)) return false;
  --tree.keyCount;
  return true;
}

[[nodiscard]] bool ReplaceTreeEntry(ZKS_KeyTree& tree, const TreeEntry& entry) {
  if (!SettleLevel(tree, 0)) return false;
  if (CompareWithCurrent(tree, entry.key.data()) != 0) return true;

  const TreeLevel& leaf = tree.path.front();
  const PackedEntry packed(tree.funcs, entry.value, entry.key.data());
  const size_t used = leaf.page.used() - leaf.page.Entry(leaf.index).size() + packed.size();
  const bool turnsUnderfull = used < leaf.page.used() && used < kUnderfull;
  if (used > kKeyPageRoom || turnsUnderfull) return DeleteTreeEntry(tree) && InsertTreeEntry(tree, entry);
  PageToChange(tree, 0).Replace(leaf.index, packed);
  return true;
}

}  // namespace qmv
