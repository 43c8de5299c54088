// Merging lists in memory, and removing records from them.
#pragma once

#include "index/postings/postings_list.h"

namespace qmv {

// Refuses a new list that is not well formed.
[[nodiscard]] bool CheckFreshList(ListFormat format, const ZKS_PostingsList& list);

// Of a record that both have, the stored entry stays. `merged` must not be the memory of either.
[[nodiscard]] bool MergeLists(ListFormat format, const ZKS_PostingsList& stored, const ZKS_PostingsList& fresh,
                              PostingsBuffer& merged);

// `ids` is a sorted range set (<zunkit/range.h>). Returns 1 with what is left in `rest`, 0 when the list has none of
// them, -1 on failure.
[[nodiscard]] int RemoveListIDs(ListFormat format, const ZKS_PostingsList& list, std::span<const uint32_t> ids,
                                PostingsBuffer& rest);

}  // namespace qmv
