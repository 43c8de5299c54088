// Turning stored DOCUMENT and BIT values into entries of a record set: bytes, a preview of them, or a file.
#pragma once

#include "storage/record/record_reader.h"

namespace qmv {

// Adds the column's entry, with its further values, unless the section has no value. The set is one of
// AllocDataRecordSet's, whose kept block the entry's value may take.
[[nodiscard]] bool DeliverDocuments(ZKS_DBStore& store, const ZKS_ColumnEntry& column, const ImageSection& section,
                                    const RecordRequest& request, ZKS_DATARecord& set);

}  // namespace qmv
