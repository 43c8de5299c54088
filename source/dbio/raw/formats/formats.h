// The readers of the input kinds.
//
// `Start` goes to the first record of a data file just opened. `Read` attaches one record's values and fills the head
// at raw.record; `Skip` passes over one record. Both succeed at the end of the file, and both leave the file at the
// next record whenever that can be found, failing or not.
#pragma once

#include <qmvkernel/raw_records.h>

namespace qmv {

// STANDARD, IDENTISTD, SIMPLESTD; SEQUENCE and FULLTEXT.
[[nodiscard]] bool StartTextFile(ZKS_RAWDesc& raw);
[[nodiscard]] bool ReadTaggedRecord(ZKS_RAWDesc& raw);
[[nodiscard]] bool ReadSequenceRecord(ZKS_RAWDesc& raw, uint32_t columnCount);
[[nodiscard]] bool SkipRawTextRecord(ZKS_RAWDesc& raw);

[[nodiscard]] bool StartTransFile(ZKS_RAWDesc& raw);
[[nodiscard]] bool ReadTransRecord(ZKS_RAWDesc& raw, bool skip);

[[nodiscard]] bool ReadISO2709Record(ZKS_RAWDesc& raw, bool skip);

[[nodiscard]] bool StartXMLFile(ZKS_RAWDesc& raw);
[[nodiscard]] bool ReadXMLRecord(ZKS_RAWDesc& raw, bool skip);
void EndXMLFile(ZKS_RAWDesc& raw);

// For damage after which no record can be found: reading the file ends here. Returns false.
bool AbandonDataFile(HZFILE file, int32_t code, const char* text);

}  // namespace qmv
