// Emptying indexes, or a whole database, by making their files anew. Frames are kept, and no stamp goes back.
//
// The caller may hold the database's token, but has none of its files open.
#pragma once

#include <cstdint>
#include <span>

namespace qmv {

// `columnIDs` is a range set, empty for all. A missing index stays missing.
[[nodiscard]] bool ResetColumnIndexes(uint32_t databaseID, std::span<const uint32_t> columnIDs);

// Identifiers start again at 1, the link and mirror maps go, and the change log holds only its <EMPTY> block. Returns
// how many live records there were (for a lexicon, what its definition says); -1 on failure.
[[nodiscard]] int32_t ResetDatabase(uint32_t databaseID);

}  // namespace qmv
