// Asking, before anything is written, whether there is room for a batch.
#pragma once

#include "load/context/index_work.h"

namespace qmv {

// By an estimate of what the queued values add to their indexes, and with `withStore` what waits in the store.
[[nodiscard]] bool CheckIndexSpace(const IndexWork& work, bool withStore);

// By what waits in the store, or in an index with its companion: twice the growth of their files.
[[nodiscard]] bool CheckBatchSpace(const ZKS_DBStore& store);
[[nodiscard]] bool CheckBatchSpace(const ZKS_IndexHandle& index, std::string_view directory);

}  // namespace qmv
