// The codes that stand for elements and feature values in positions, and the keys of the .AIDX.
//
//   "E.F"        the records that carry feature F of element E (ranks, in hexadecimal)
//   "E.F=value"  the code of a symbol
//   "E.F#"       the last code given out
#pragma once

#include <string_view>

#include "index/handle/index_handle.h"

namespace qmv {

struct FeatureRanks {
  uint16_t element = 0;
  uint16_t feature = 0;  // 0 for the element itself.
};

struct FeatureValue {
  std::string_view text;
  ElementKind kind{};
  bool digital = false;    // A feature's value is a number, not a symbol.
  bool sensitive = false;  // A symbol keeps its case.
};

// Without a value, the key of the records; with one, of that symbol.
void FormatAuxKey(const ZKS_IndexHandle& index, KeyBuffer& key, FeatureRanks ranks,
                  const FeatureValue* value = nullptr);

// Sets `code` as the document index's frame encodes the value, which may be null; with `add`, a new symbol is entered
// in the .AIDX. Returns the element's rank; 0 for a frame without structure or an unknown symbol; -1 on failure.
[[nodiscard]] int32_t EncodeFeatureValue(ZKS_IndexHandle& index, FeatureRanks ranks, const FeatureValue* value,
                                         bool add, uint32_t& code);

}  // namespace qmv
