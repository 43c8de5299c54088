// What the weight bytes of postings stand for.
#pragma once

#include <cstdint>

namespace qmv {

struct ZKS_IndexHandle;

// How a record's total weight is flattened.
enum WeightScale : uint32_t {
  kWeightScaleRoot = 0x10000000,
  kWeightScaleLog = 0x20000000,
  kWeightScaleDampedRoot = 0x40000000,  // Also every other value.
  kWeightScaleFourthRoot = 0x80000000,
};

float ScaleWeightValue(double total, uint32_t scale);

// 256 floats each, built on first use and kept for good; null where the postings have no such bytes.
struct WeightTables {
  const float* plain = nullptr;
  const float* scaled = nullptr;
};

WeightTables GetWeightTables(const ZKS_IndexHandle& index);

}  // namespace qmv
