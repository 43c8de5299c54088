// A frame as a postings file stores it: a record for each unit and element. Texts end in a NUL, and numbers are
// decimal texts.
//
//   unit     name, u8 kind
//   element  name, u8 kind, alias, rank, number of features, the features
//   feature  name, alias, rank, u8 flags (1: digital, 2: sensitive)
//
// The frame's structure and flags are in the file's header.
#pragma once

#include "index/frame/index_frame.h"
#include "kit/bytes.h"

namespace qmv {

ByteVector PackFrame(const ZKS_IndexFrame& frame);
// Fills in `count` records, which without `hasHoloindex` are all units. False, and no error set, for damaged bytes.
[[nodiscard]] bool UnpackFrame(ByteSpan bytes, uint32_t count, bool hasHoloindex, ZKS_IndexFrame& frame);

uint32_t CountFrameFeatures(const ZKS_IndexFrame& frame);

}  // namespace qmv
