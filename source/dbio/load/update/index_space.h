// Asking, before anything is written, whether there is room for a batch.
#pragma once

#include "load/context/index_work.h"

namespace qmv {

// By an estimate of what the queued values add to their indexes, and with `withStore` what waits in the store.
bool CheckIndexSpace(const IndexWork& work, bool withStore);

}  // namespace qmv
