// Removing records for good, batch by batch: first their postings, then their contents.
#pragma once

#include "edit/change_notes.h"
#include "load/context/indexing_context.h"

namespace qmv {

// The context was opened for removing. A record whose postings cannot be found, because its document is no longer to be
// had or the database has a format string, is only deleted.
[[nodiscard]] bool RemoveSelection(ZKS_IndexingContext& context, const RecordSelection& selection, ChangeNotes& notes);

}  // namespace qmv
