/*
 * Builds edited copies of postings lists: one merged from a stored and a fresh list, or one
 * without a given set of records. Both edits check the shape of their input first, then walk the
 * entries in stored order and copy unbroken runs into the output buffer. That buffer must not be
 * the one behind an input list, because it is cleared before the entries are read.
 */
#include "index/postings/list_edits.h"

#include <zunkit/range.h>

#include "foundation/errors.h"
#include "kit/failure.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkRemovalStructure = 20;
constexpr uint32_t kMarkMergeStructure = 21;
constexpr uint32_t kMarkBrokenEntry = 26;
constexpr uint32_t kMarkStoredOffsets = 27;
constexpr uint32_t kMarkFreshOffsets = 28;

[[nodiscard]] bool CheckShape(ListFormat format, const ZKS_PostingsList& list, uint32_t offsetsMark) {
  if (IsListWellFormed(format, list)) return true;
  return FailWithMark(kErrIndexInvariant, list.values.size() % format.Stride() ? kMarkBrokenEntry : offsetsMark);
}

// One side of a merge. Its keys ascend in the order in which the entries lie.
struct MergeSide {
  ListFormat format;
  const ZKS_PostingsList& list;
  // `count` and `stride` are computed from `format` and `list`, so those must stay declared ahead
  // of them.
  size_t next = 0;
  size_t count = CountListItems(format, list);
  size_t stride = format.Stride();

  bool AtEnd() const { return next == count; }
  // Rows ascend by record but other lists descend, and the complement turns that round: for
  // records 9 and 4, ~9 is less than ~4.
  uint32_t key() const { return format.HasRows() ? list.values[next * stride] : ~list.values[next * stride]; }
};

void SkipBelow(MergeSide& side, uint64_t bound) {
  while (!side.AtEnd() && side.key() < bound) ++side.next;
}

void CopyBelow(MergeSide& side, uint64_t bound, PostingsBuffer& out) {
  const size_t first = side.next;
  SkipBelow(side, bound);
  AppendListEntries(side.format, side.list, first, side.next, out);
}

}  // namespace

[[nodiscard]] bool CheckFreshList(ListFormat format, const ZKS_PostingsList& list) {
  return CheckShape(format, list, kMarkFreshOffsets);
}

[[nodiscard]] bool MergeLists(ListFormat format, const ZKS_PostingsList& stored, const ZKS_PostingsList& fresh,
                              PostingsBuffer& merged) {
  if (!IsPostingsStructure(stored.structure) || stored.structure != fresh.structure) {
    return FailWithMark(kErrIndexInvariant, kMarkMergeStructure);
  }
  // The lists' own structure decides the stride and the direction, whatever the caller's format
  // says.
  format.structure = stored.structure;
  if (!CheckShape(format, stored, kMarkStoredOffsets) || !CheckFreshList(format, fresh)) return false;

  ClearList(merged);
  MergeSide kept{format, stored};
  MergeSide added{format, fresh};
  while (!kept.AtEnd() && !added.AtEnd()) {
    const uint64_t keptKey = kept.key();
    const uint64_t addedKey = added.key();
    if (keptKey < addedKey) {
      CopyBelow(kept, addedKey, merged);
    } else if (addedKey < keptKey) {
      CopyBelow(added, keptKey, merged);
    } else {
      // The stored list wins. All fresh entries of the record are passed over, and the stored ones
      // are copied in a later round or by the final copy. The sum is taken in 64 bits, so a key of
      // 0xFFFFFFFF does not wrap.
      SkipBelow(added, keptKey + 1);
    }
  }
  CopyBelow(kept, UINT64_MAX, merged);
  CopyBelow(added, UINT64_MAX, merged);
  return true;
}

[[nodiscard]] int RemoveListIDs(ListFormat format, const ZKS_PostingsList& list, std::span<const uint32_t> ids,
                                PostingsBuffer& rest) {
  format.structure = list.structure;
  if (!IsPostingsStructure(list.structure)) {
    FailWithMark(kErrIndexInvariant, kMarkRemovalStructure);
    return -1;
  }
  if (!CheckShape(format, list, kMarkStoredOffsets)) return -1;
  if (ids.empty()) return 0;

  ClearList(rest);
  const size_t count = CountListItems(format, list);
  const size_t stride = format.Stride();
  size_t firstKept = 0;
  const auto words = static_cast<uint32_t>(ids.size());  // A range set counts its words in 32 bits.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t id = list.values[i * stride];
    if (id < ids.front() || id > ids.back() || !Z_CheckSortedRangeNo(ids.data(), words, id)) continue;
    // Copies the run since the last removal, which may be empty. Removing 7 from 9, 7, 4, 2 copies
    // entry 0 here and entries 2 and 3 after the loop.
    AppendListEntries(format, list, firstKept, i, rest);
    firstKept = i + 1;
  }
  // A removal sets this to at least 1, so 0 means that nothing matched and `rest` holds no result.
  // If every entry goes, the answer is 1 with an empty `rest`.
  if (firstKept == 0) return 0;
  AppendListEntries(format, list, firstKept, count, rest);
  return 1;
}

}  // namespace qmv
