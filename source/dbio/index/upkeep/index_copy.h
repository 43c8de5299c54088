// A fresh copy of an index, which is written as the optimisation's variant in a work directory and then takes the
// place of the live files. Until then those stay as they are.
#pragma once

#include "index/upkeep/index_files.h"
#include "index/upkeep/key_walk.h"

namespace qmv {

struct CopyRequest {
  IndexLocation live;
  const char* workDirectory = nullptr;
  bool checkLiveSpace =
      false;  // The live files' device must have room as well, because the work directory is on another.
  IndexProgress progress;
  uint32_t generation = 0;  // Of the filter that the copy has applied, in the upper 16 bits.
};

// Fills an empty index like `source`, calling `copyKey(copy)` with the source's search on each key, and swaps it in.
// Without postings only the key file is replaced, and its entries go on pointing into the live postings file. Whatever
// happens, the source is closed and nothing is left in the work directory.
[[nodiscard]] bool ReplaceByCopy(IndexPtr source, const CopyRequest& request, bool withPostings,
                                 const std::function<bool(ZKS_IndexHandle& copy)>& copyKey);

// Rewrites only the key tree: into full pages when `packed`, else leaving a quarter of each for later keys.
[[nodiscard]] bool CopyIndexKeys(IndexPtr source, const CopyRequest& request, bool packed);

}  // namespace qmv
