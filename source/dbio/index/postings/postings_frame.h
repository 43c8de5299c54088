// The frame of a postings file: looking its names up, and changing it.
#pragma once

#include "index/postings/postings_file.h"

namespace qmv {

// The frame's text in the long form.
[[nodiscard]] bool FrameToText(const ZKS_InvertFile& file, std::string& text);

// The rank of a unit or element, -1 when it is unknown. "REC" is a unit of rank 0, even without a file.
[[nodiscard]] int32_t LookupLimitUnit(const ZKS_InvertFile* file, const char* name, ElementKind* kind = nullptr);
// Null when the file, the element or the feature is missing.
[[nodiscard]] const ZKS_FrameFeature* LookupLimitFeature(const ZKS_InvertFile* file, const char* elementName,
                                                         const char* featureName);

// Stores `frame` in place of the file's, whose BRIEF width stays, and marks the file dirty.
[[nodiscard]] bool RewriteFrameText(ZKS_InvertFile& file, ZKS_IndexFrame frame);
// Gives a column's .INV the frame of that text, which may add elements and features and alter aliases. The caller
// holds the database's token and has dropped any cached handle.
[[nodiscard]] bool ReplaceIndexFrame(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                     const char* frameText);

}  // namespace qmv
