// Changing a list in the postings file. The locator is the key's, and afterwards describes the changed list.
//
// Success marks the file dirty and no longer compact; a failure marks it failed.
#pragma once

#include "index/postings/postings_file.h"
#include "index/postings/postings_list.h"

namespace qmv {

// Records above all stored ones become a new head block, and nothing is read; others are merged into their blocks. An
// empty locator starts a list.
[[nodiscard]] bool AddPostingsList(ZKS_InvertFile& file, const ZKS_PostingsList& list, ZKS_PostingsLocator& locator);

// `ids` is a sorted range set (<zunkit/range.h>). A list left without records clears the locator.
[[nodiscard]] bool RemovePostingsIDs(ZKS_InvertFile& file, std::span<const uint32_t> ids, ZKS_PostingsLocator& locator);

}  // namespace qmv
