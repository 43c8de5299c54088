// Converting the values of DATE, NUMBER and CHAR columns. That depends on the records before: on the serial, on the
// next identifier, and on the keys that are taken.
#pragma once

#include "load/context/load_context.h"

namespace qmv {

// With `keepEmpty`, an empty value leaves a placeholder. A blank one is no value at all.
[[nodiscard]] bool ConvertKeyValue(ZKS_LoadContext& context, RecordDraft& record, const RawText& text,
                                   const ZKS_ColumnEntry& column, bool keepEmpty);

}  // namespace qmv
