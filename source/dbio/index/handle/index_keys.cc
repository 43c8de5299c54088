/*
 * Changes the postings of one key at a time, and looks keys up. Each change runs through EditKey,
 * which finds the key's place in the tree, decodes what is stored there and hands both on as a
 * KeyEdit. The postings lie either in the tree entry itself or in the postings file, and a list
 * that the entry cannot take goes to the file. Storing and deleting act on the place where the
 * search left the tree, so no other search may come between. A change that breaks off leaves
 * `index.failed` set, and later changes are then refused.
 */
#include "index/handle/index_keys.h"

#include <zunkit/char_class.h>
#include <zunkit/text.h>

#include "index/postings/list_edits.h"
#include "index/postings/postings_update.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkLookupInAux = 2020;
constexpr uint8_t kAsciiEnd = 0x7F;

// Copies a text key of ASCII alone into `out` with its case lowered, as in every character set, and as CopyKeyValue
// would lay it out: cut at kMaxStringKeyText bytes, its tail clear. False for a text with other bytes, with `out` left
// half written.
[[nodiscard]] bool CopyLoweredAscii(const char* text, KeyBuffer& out) {
  size_t length = 0;
  for (; length < kMaxStringKeyText && text[length] != '\0'; ++length) {
    if (static_cast<uint8_t>(text[length]) > kAsciiEnd) return false;
    out[length] = AsciiLower(text[length]);
  }
  out[length] = out[length + 1] = '\0';
  return true;
}

// One key while its postings change.
struct KeyEdit {
  TreeEntry entry;
  bool exists = false;
  KeyPostings old;  // Empty for a new key.
};

// `positions` is the key's new total, not the difference: going from 10 to 14 adds 4, and deleting
// the key passes 0 and takes 10 away. The counts become doubles before the subtraction, because an
// unsigned difference would wrap when a key shrinks. `edit.old` must still describe the postings
// from before the change.
void NoteChange(ZKS_IndexHandle& index, const KeyEdit& edit, uint64_t positions) {
  index.header.totalPositions += static_cast<double>(positions) - static_cast<double>(edit.old.locator.positionCount);
  index.header.flags &= ~kIndexCompact;
  index.dirty = true;
}

[[nodiscard]] bool StoreEntry(ZKS_IndexHandle& index, const KeyEdit& edit, uint64_t positions) {
  NoteChange(index, edit, positions);
  return edit.exists ? ReplaceTreeEntry(index.tree, edit.entry) : InsertAbsentEntry(index.tree, edit.entry);
}

[[nodiscard]] bool DeleteKey(ZKS_IndexHandle& index, const KeyEdit& edit) {
  NoteChange(index, edit, 0);
  return DeleteTreeEntry(index.tree);
}

// Replaces whatever the entry held and merges nothing; the locator must already cover all of the
// key's postings.
[[nodiscard]] bool StoreLocator(ZKS_IndexHandle& index, KeyEdit& edit, const ZKS_PostingsLocator& locator) {
  EncodeKeyEntry(index, edit.entry, locator);
  return StoreEntry(index, edit, locator.positionCount);
}

// The list goes into the file before the entry that leads to it is encoded. `locator` is a copy
// for AddPostingsList to update, so `edit.old` keeps the count that NoteChange subtracts.
[[nodiscard]] bool AddToFile(ZKS_IndexHandle& index, KeyEdit& edit, const ZKS_PostingsList& list,
                             ZKS_PostingsLocator locator) {
  return EnsurePostingsFile(index) && AddPostingsList(*index.postings, list, locator) &&
         StoreLocator(index, edit, locator);
}

// Makes `list` all of the key's postings. One that is not the index's kind of list is left for the file to refuse.
[[nodiscard]] bool StoreList(ZKS_IndexHandle& index, KeyEdit& edit, ZKS_PostingsList list) {
  const ListFormat format = GetListFormat(index);
  // The structure is compared first, so a foreign list is never encoded into the entry. If the
  // entry was encoded but the list is then found malformed, StoreLocator encodes over it. The
  // empty locator stands for a key that has no list in the file yet.
  if (list.structure != format.structure || !EncodeKeyEntry(index, edit.entry, list) ||
      !IsListWellFormed(format, list)) {
    return AddToFile(index, edit, list, {});
  }
  CountListEntries(format, list);
  return StoreEntry(index, edit, list.positionCount);
}

[[nodiscard]] bool AddList(ZKS_IndexHandle& index, KeyEdit& edit, const ZKS_PostingsList& list) {
  if (!edit.exists) return StoreList(index, edit, list);
  if (edit.old.InFile()) return AddToFile(index, edit, list, edit.old.locator);
  const ListFormat format = GetListFormat(index);
  // The merged list is only a view of `index.scratch`, so it has to be stored before anything else
  // uses the scratch.
  return MergeLists(format, edit.old.list, list, index.scratch) &&
         StoreList(index, edit, ViewList(format, index.scratch));
}

[[nodiscard]] bool RemoveIDs(ZKS_IndexHandle& index, KeyEdit& edit, std::span<const uint32_t> ids) {
  if (!edit.exists) return true;
  if (edit.old.InFile()) {
    ZKS_PostingsLocator locator = edit.old.locator;
    if (!EnsurePostingsFile(index) || !RemovePostingsIDs(*index.postings, ids, locator)) return false;
    // Position 0 means that no list is left, and the key goes with its last posting.
    return locator.position != 0 ? StoreLocator(index, edit, locator) : DeleteKey(index, edit);
  }
  const ListFormat format = GetListFormat(index);
  const int removed = RemoveListIDs(format, edit.old.list, ids, index.scratch);
  // A negative count is a failure and returns false; 0 means that none of the ids was there, which
  // succeeds without marking the index as changed.
  if (removed <= 0) return removed == 0;
  return index.scratch.values.empty() ? DeleteKey(index, edit)
                                      : StoreList(index, edit, ViewList(format, index.scratch));
}

// Finds the key and lets `change(KeyEdit&)` work on it, unless it is one that no index holds.
template <typename Change>
[[nodiscard]] bool EditKey(ZKS_IndexHandle& index, const void* key, Change change) {
  // A failed change may have left the tree and the postings out of step, so nothing more is built
  // on them.
  if (index.failed) return false;
  KeyEdit edit;
  CopyKeyValue(index.tree, edit.entry.key, key);
  const char* const copy = edit.entry.key.data();
  // A term without valid text counts as done. This comes before `failed` is set and before the
  // tree is searched, so the skip leaves the index untouched.
  if (index.header.kind == IndexKind::kDocument && Z_GetValidStrOffset(copy, -1, nullptr) < 0) return true;

  EndSearch(index);
  index.failed = true;  // Until the change is whole.
  const KeyPlace place = FindTreeKey(index.tree, edit.entry.key);
  if (place == KeyPlace::kFailed) return false;
  edit.exists = place == KeyPlace::kFound;
  if (edit.exists && !(CurrentTreeEntry(index.tree, edit.entry) && DecodeKeyEntry(index, edit.entry, edit.old))) {
    return false;
  }
  // For kBeyond the left side is false, so `change` is not called, `failed` is cleared and the
  // skipped key reports success. Otherwise `failed` is cleared only if the whole change succeeded;
  // an early return or an exception leaves it set.
  index.failed = place != KeyPlace::kBeyond && !change(edit);
  return !index.failed;
}

}  // namespace

[[nodiscard]] bool AddIndexKey(ZKS_IndexHandle& index, const void* key, const ZKS_PostingsList& list) {
  return EditKey(index, key, [&](KeyEdit& edit) { return AddList(index, edit, list); });
}

[[nodiscard]] bool AddIndexKey(ZKS_IndexHandle& index, const void* key, const ZKS_PostingsLocator& locator) {
  return EditKey(index, key, [&](KeyEdit& edit) { return StoreLocator(index, edit, locator); });
}

[[nodiscard]] bool RemoveIndexKey(ZKS_IndexHandle& index, const void* key, std::span<const uint32_t> ids) {
  return EditKey(index, key, [&](KeyEdit& edit) { return RemoveIDs(index, edit, ids); });
}

void MakeSearchKey(const ZKS_IndexHandle& index, KeyBuffer& out, const void* key) {
  const bool folds = !index.caseSensitive && HasTextKeys(index.header);
  // Plain ASCII needs no character set. On any other byte the half-written `out` is filled again
  // from the start by CopyKeyValue.
  if (folds && CopyLoweredAscii(static_cast<const char*>(key), out)) return;
  CopyKeyValue(index.tree, out, key);
  if (!folds) return;
  Z_ToLowerStr(out.data(), static_cast<int32_t>(out.size()), index.tree.charset);
  // The lowering was given the whole buffer, not just the text, so the tail is cleared again; both
  // paths must give the same bytes for equal keys.
  index.tree.funcs.clearTail(out.data());
}

[[nodiscard]] bool LookupIndexKey(ZKS_IndexHandle& index, const void* key, uint32_t& recordID) {
  recordID = 0;
  if (index.header.kind == IndexKind::kAux) return FailWithMark(kErrAccessCheck, kMarkLookupInAux);
  TreeEntry entry;
  MakeSearchKey(index, entry.key, key);
  EndSearch(index);
  if (FindTreeKey(index.tree, entry.key) != KeyPlace::kFound || !CurrentTreeEntry(index.tree, entry)) return false;
  // Only an entry with no tail holds the record's identifier in `value`; for others the key is
  // reported as found and `recordID` stays 0.
  if (KeyEntryTail(index.tree, entry) == 0) recordID = static_cast<uint32_t>(entry.value);
  return true;
}

}  // namespace qmv
