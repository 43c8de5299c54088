// A batch's index update on a thread flow.
//
// A text column's queue is cut into five stretches, which the four workers and the calling thread parse at once. Then
// the workers share out the columns, each adding one column's terms or keys to its index and saving that. A column
// whose frame has elements encodes features into its index as it is parsed, so one worker does all of it.
#pragma once

#include <optional>

#include "load/parallel/stream_batch.h"

namespace qmv {

// What a column's index mark rises to; none when the column does not take the batch.
using MarkOfColumn = std::function<std::optional<uint32_t>(const ColumnWork& entry)>;

// A success finishes the batch. After a failure an index has either all of the batch or its old mark. The queues are
// empty in both cases.
//
// With `stream.defersTexts` the largest text column may be left in `stream.deferred`, its terms joined and its index
// open; the batch's records wait in the progress block's count until AddDeferredTerms has saved it.
[[nodiscard]] bool UpdateIndexesInParallel(StreamBatch& stream, bool toleratesFilterErrors, const MarkOfColumn& markOf);

// Adds and saves what the last update deferred, and counts its records as loaded. It ignores stops, so that a batch
// whose records are flushed gets its index whenever it can. A failure discards the changes and adds the records to
// `stream.lostCount`. It runs on the calling thread, also while the workers stream the next batch in.
[[nodiscard]] bool AddDeferredTerms(StreamBatch& stream);

}  // namespace qmv
