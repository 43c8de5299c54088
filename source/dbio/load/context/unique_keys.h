// The keys of an index-at-load column are unique, as the index will see them.
#pragma once

#include "load/context/load_context.h"

namespace qmv {

// Accepts the items unless one repeats among them, in the batch, or in the index for a live record that the operation
// does not replace. That one is then in `duplicate`, which stays empty after any other failure.
[[nodiscard]] bool CheckUniqueValue(ZKS_LoadContext& context, uint32_t columnID, std::string_view items,
                                    std::string& duplicate);

// Keeps the items of a record that was rewritten in place taken, until the edit has put them into the index.
void NoteRewrittenKeys(const IndexWork& work, ColumnWork& entry, std::string_view items);
void ForgetRewrittenKeys(const IndexWork& work, ColumnWork& entry, std::string_view items);

}  // namespace qmv
