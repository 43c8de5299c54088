// The fields of a record's head, as tagged text and XML name them.
#pragma once

#include <qmvkernel/raw_records.h>

#include <optional>
#include <string_view>

namespace qmv {

enum class HeadField { kNone, kDocumentNumber, kSecurityCode, kGroup, kPassword };

// Without regard to case.
HeadField HeadFieldNamed(std::string_view name);

// The number that the whole of `text` spells in decimal, if it lies within the bounds.
[[nodiscard]] std::optional<uint32_t> WholeNumber(std::string_view text, uint32_t minimum = 0,
                                                  uint32_t maximum = UINT32_MAX);

// Applies IGNORE_RECORD_CRYPT to the record being read.
void IgnoreRecordCryptIfAsked(ZKS_RAWDesc& raw);

// The pseudo-column that carries a record's document number.
constexpr std::string_view kDocumentNumberColumn = "DOCID";

}  // namespace qmv
