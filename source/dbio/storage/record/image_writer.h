// Building a record's image and its column image, and storing them.
#pragma once

#include "storage/record/image_reader.h"
#include "storage/record/record_values.h"

namespace qmv {

struct ImageOrder {
  uint32_t recordID = 0;
  uint32_t sizeLimit = 0;                // 0: none.
  const ZKS_ImageReader* old = nullptr;  // The image to be replaced; what the new one does not keep is released.
  bool merge = false;                    // With it: what the record leaves out is taken from there.
};

enum class [[nodiscard]] WriteOutcome{
    kWritten,
    kEmpty,    // A replacement would hold no value, and nothing was done.
    kRefused,  // The error says what is wrong with the record; the store has taken no harm.
    kFailed,
};

// Gives `entry` the positions and the status that the record index must then get.
WriteOutcome WriteRecordImage(ZKS_DBStore& store, const ZKS_RecordHead& record, const ImageOrder& order,
                              ZKS_RecordEntry& entry);

}  // namespace qmv
