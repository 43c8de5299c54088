// How the values that a reader finds reach their columns.
#pragma once

#include "raw/raw_value.h"

namespace qmv {

// Finds the column that the value's name stands for, trims the value and attaches it under the rules for repeated
// columns; or drops it. A null value is the failure to make one.
[[nodiscard]] bool AttachRawValue(ZKS_RAWDesc& raw, RawValuePtr value);
// The same for a value read from input that is text, where a NUL is damage: every reader after this one would end the
// value at it, so the text behind it would be stored but neither indexed nor keyed, nor seen by a host that reads the
// value as a string. A value for a column that takes it, with text behind a NUL, is then refused with its record; NULs
// that only trail its text lose nothing, and it is attached as it stands.
[[nodiscard]] bool AttachInputValue(ZKS_RAWDesc& raw, RawValuePtr value);

// Counts `size` more bytes of the current record. False, once, when the record reaches its size limit.
[[nodiscard]] bool CountRecordBytes(ZKS_RAWDesc& raw, size_t size);

}  // namespace qmv
