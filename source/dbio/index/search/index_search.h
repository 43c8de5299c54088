// Searching an index's keys.
//
// Each function returns the key that the search then stands on, in its stored form, with its postings in
// `index.keyPostings` and their counts in `index.keyStats`. Null is the end or, when `index.tree.failed` is set, a
// failure.
#pragma once

#include "index/handle/index_handle.h"

namespace qmv {

// A key is a stored date or number, a text, or for an .AIDX a FeatureRanks. A null key is the first one. The modes are
// those of ZKF_FindDBIndexFirst.
[[nodiscard]] const char* FindIndexKey(ZKS_IndexHandle& index, const void* key, int32_t mode);

struct IndexRange {
  const void* low = nullptr;  // Null leaves that end open.
  bool includeLow = false;
  const void* high = nullptr;
  bool includeHigh = false;
  bool inside = true;
};

[[nodiscard]] const char* FindIndexRange(ZKS_IndexHandle& index, const IndexRange& range);
[[nodiscard]] const char* NextIndexKey(ZKS_IndexHandle& index);

// Before each call of a search that a reader keeps: after a commit it stands on its key as the commit left it, or, when
// the key has gone, where the key was, with no key and no list, until its next step takes the first key after it that
// its rule accepts. Where reads of this process have found a file changed by another process since, a save of that
// process under way is waited out, as FollowOutsideCommits does, and the index's files are read again, but files put in
// the place of the search's are not followed. `changed` tells that there was a commit.
[[nodiscard]] bool FollowSearchCommits(ZKS_IndexHandle& index, bool& changed);
// After a read of the search, or of an object made from it, found a file changed by another process: the search reads
// the index's files again as FollowOutsideCommits does, files put in the place of its own aside, and stands on its key
// as it does after a commit. `changed` tells whether the index's files had changed.
[[nodiscard]] bool FollowCommitsMet(ZKS_IndexHandle& index, bool& changed);
// Whether the thread's last error is one that a reader meets in bytes that disagree with what it read before.
[[nodiscard]] bool FailedOnDamage();
// After a call of the search failed on damage: whether another process has committed to the index's files since the
// search read their headers, the damage being what it met of that commit beside what it kept of before. The search
// then reads them as they are, stands on its key as it does after a commit, and the call may be made again. Damage in
// files that did not change is theirs, and stays the thread's error.
[[nodiscard]] bool FollowCommitBehindDamage(ZKS_IndexHandle& index);
// The postings of `key` as the index has them now, for a reader made before a commit; `found` tells whether the key is
// still there. The search stays on its own key.
[[nodiscard]] bool FindKeyPostingsAgain(ZKS_IndexHandle& index, const KeyBuffer& key, KeyPostings& postings,
                                        bool& found);

// Whether a commit has taken away the key that the search stood on, which then has no records.
[[nodiscard]] inline bool HasLostKey(const ZKS_IndexHandle& index) {
  return !index.onKey && index.brokenStep == BrokenStep::kPastKey;
}

[[nodiscard]] inline const char* CurrentIndexKey(const ZKS_IndexHandle& index) {
  return index.onKey ? index.cursor.entry.key.data() : nullptr;
}

}  // namespace qmv
