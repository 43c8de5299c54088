// Adding and removing a key's postings. A key is a stored value or a text; only a text's first 255 bytes count.
#pragma once

#include <span>

#include "index/handle/index_handle.h"

namespace qmv {

// Merges the list into the key's postings. The key keeps its case. A blank term, and a key that is not below the dummy
// key, are skipped.
[[nodiscard]] bool AddIndexKey(ZKS_IndexHandle& index, const void* key, const ZKS_PostingsList& list);
// Gives the key a list that is in the postings file already.
[[nodiscard]] bool AddIndexKey(ZKS_IndexHandle& index, const void* key, const ZKS_PostingsLocator& locator);
// `ids` is a sorted range set. A key that is left without postings is deleted.
[[nodiscard]] bool RemoveIndexKey(ZKS_IndexHandle& index, const void* key, std::span<const uint32_t> ids);

// Whether the key is there, after folding its case; `index.tree.failed` tells a failure from an absent key. `recordID`
// is that of a key stored as a single posting, else 0.
[[nodiscard]] bool LookupIndexKey(ZKS_IndexHandle& index, const void* key, uint32_t& recordID);

// A copy of the key to search with: cut, terminated and, for a text, folded as the index asks.
void MakeSearchKey(const ZKS_IndexHandle& index, KeyBuffer& out, const void* key);

}  // namespace qmv
