// Encoders and decoders of rows of 32-bit values. Packed rows carry no count: they end where their bytes end.
//
// An object serves any number of calls and owns all that it works with, so any one thread at a time may use or close
// it.
#pragma once

#include <optional>

#include "codec/int_array_io.h"
#include "codec/methods.h"

namespace qmv {

struct ZKS_IntCodec;

// Null for fewer than one column, without memory, or with kErrUnknownMethod.
[[nodiscard]] ZKS_IntCodec* OpenIntEncoder(std::string_view method, int32_t columns, RowOrder order);
[[nodiscard]] ZKS_IntCodec* OpenIntDecoder(std::string_view method, int32_t columns, RowOrder order);

// Null is harmless.
void CloseIntEncoder(ZKS_IntCodec* encoder);
void CloseIntDecoder(ZKS_IntCodec* decoder);

using IntEncoderPtr = std::unique_ptr<ZKS_IntCodec, Closer<CloseIntEncoder>>;
using IntDecoderPtr = std::unique_ptr<ZKS_IntCodec, Closer<CloseIntDecoder>>;

// The result of these two lies at the start of `room` when the caller gives one, and must fit there. Otherwise it lies
// in the object's own block, where the caller may change it, until the object's next call. Both clear the last error;
// a failure sets kErrEncodeInts or kErrDecodeInts, unless memory ran out.
//
// The result starts with `reserved` bytes that are left for the caller to fill.
[[nodiscard]] std::optional<std::span<uint8_t>> EncodeIntRows(ZKS_IntCodec& encoder, std::span<const uint32_t> values,
                                                              size_t reserved = 0, std::span<uint8_t> room = {});
[[nodiscard]] std::optional<std::span<uint32_t>> DecodeIntRows(ZKS_IntCodec& decoder, ByteSpan packed,
                                                               std::span<uint32_t> room = {});

// Decodes only the first value, and sets no last error. No bytes give 0, which NLZB and LZBC count as a failure.
[[nodiscard]] bool DecodeIntFirst(ZKS_IntCodec& decoder, ByteSpan packed, uint32_t& value);

}  // namespace qmv
