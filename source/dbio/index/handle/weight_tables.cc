/*
 * Supplies the 256-entry float tables for the weight bytes of an index's postings, chosen by the
 * flags of its postings file. GetWeightTables gives the plain table and at most one scaled table,
 * each filled on first use through Z_ByteToFloatEx, with ScaleWeightValue as the conversion for
 * the scaled ones. The tables are static, so the pointers outlive the index handle.
 */
#include "index/handle/weight_tables.h"

#include <cmath>

#include "index/handle/index_handle.h"

namespace qmv {
namespace {

using WeightTable = std::array<float, 256>;

// A postings file's flags have the bit of a scale this much lower.
constexpr int kScaleFlagShift = 20;

WeightTable BuildTable(Z_WeightProc convert, uint32_t scale) {
  WeightTable table;
  for (size_t byte = 0; byte < table.size(); ++byte) table[byte] = Z_ByteToFloatEx(byte, convert, scale);
  return table;
}

[[nodiscard]] const float* PlainTable() {
  static const WeightTable table = BuildTable(nullptr, 0);
  return table.data();
}

template <WeightScale kScale>
[[nodiscard]] const float* ScaledTable() {
  // Each scale instantiates its own function, and with it a table of its own.
  static const WeightTable table = BuildTable(ScaleWeightValue, kScale);
  return table.data();
}

[[nodiscard]] const float* ScaledTableOf(uint32_t scale) {
  switch (scale) {
    case kWeightScaleRoot: return ScaledTable<kWeightScaleRoot>();
    case kWeightScaleLog: return ScaledTable<kWeightScaleLog>();
    case kWeightScaleDampedRoot: return ScaledTable<kWeightScaleDampedRoot>();
    case kWeightScaleFourthRoot: return ScaledTable<kWeightScaleFourthRoot>();
    // No scale bit, or several at once, gives no scaled table.
    default: return nullptr;
  }
}

}  // namespace

float ScaleWeightValue(double total, uint32_t scale) {
  constexpr double kRootBias = 0.000009;
  // The fraction is dropped before any scale applies.
  const double x = std::floor(total);
  switch (scale) {
    case kWeightScaleRoot: return static_cast<float>(std::sqrt(x) - kRootBias);
    case kWeightScaleLog: return static_cast<float>(std::log2(2 * x));
    case kWeightScaleFourthRoot: return static_cast<float>(std::sqrt(std::sqrt(x + 1)));
    // A total of 16 gives the root of 16 - 4 + 2 = 14, about 3.74.
    default: return static_cast<float>(std::sqrt(x - std::floor(x / 4) + 2));
  }
}

WeightTables GetWeightTables(const ZKS_IndexHandle& index) {
  const uint32_t flags = index.postings ? index.postings->flags() : 0;
  // Flag 0x100 is shifted up to 0x10000000, the root scale.
  return {flags & kPostingsWeights ? PlainTable() : nullptr,
          ScaledTableOf((flags & kPostingsWeightScale) << kScaleFlagShift)};
}

}  // namespace qmv
