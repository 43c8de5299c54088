// What the text files of a load share: data files, lists and control files.
#pragma once

#include <qmvkernel/raw_records.h>

#include <string>

namespace qmv {

// For UTF-8 input, steps over a signature at the start of `file`. Returns the offset at which the text begins.
uint64_t SkipUTF8Signature(const ZKS_RAWDesc& raw, HZFILE file);

// Reads a line of any length. False at the end of the file and on failure.
[[nodiscard]] bool ReadWholeLine(HZFILE file, std::string& line);

}  // namespace qmv
