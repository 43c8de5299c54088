// Encoders and decoders of byte strings, held in memory or in a file.
//
// An object serves any number of calls and owns all that it works with, so any one thread at a time may use or close
// it.
#pragma once

#include "codec/methods.h"
#include "codec/output_block.h"

// The input of a call and, after a successful one, its result: a block that the caller frees with Z_MemFree.
struct ZKS_MethodData {
  uint32_t isFile = 0;
  int32_t size = 0;      // Ignored for a file.
  void* data = nullptr;  // The bytes, or the file's path. An input is only read.
};

struct ZKS_ByteCodec {
  qmv::MethodCode method = qmv::kNoMethod;
  const qmv::ByteMethod* routines = nullptr;
  qmv::MethodState state;
  qmv::OutputBlock output;
  qmv::ZKS_ByteIO plain;
  qmv::ZKS_BitIO packed;
};

namespace qmv {

// Null without memory, or with kErrUnknownMethod.
[[nodiscard]] ZKS_ByteCodec* OpenByteEncoder(std::string_view method);
[[nodiscard]] ZKS_ByteCodec* OpenByteDecoder(std::string_view method);

// Null is harmless.
void CloseByteEncoder(ZKS_ByteCodec* encoder);
void CloseByteDecoder(ZKS_ByteCodec* decoder);

using ByteEncoderPtr = std::unique_ptr<ZKS_ByteCodec, Closer<CloseByteEncoder>>;
using ByteDecoderPtr = std::unique_ptr<ZKS_ByteCodec, Closer<CloseByteDecoder>>;

// Both clear the last error. A failure leaves `*data` as it was and sets kErrEncodeBytes or kErrDecodeBytes, unless a
// file or memory error explains it.
//
// An empty input packs to no bytes and a null block, except that LZWV and LZSSV12-4 refuse it.
[[nodiscard]] bool EncodeBytes(ZKS_ByteCodec* encoder, ZKS_MethodData* data);
// The result is followed by a NUL that its size does not count. A result that would be longer than `limit` fails as
// damaged data does, so that a small packed value cannot claim much memory; OutgrewLimit then tells the cause.
[[nodiscard]] bool DecodeBytesWithin(ZKS_ByteCodec* decoder, ZKS_MethodData* data, size_t limit);
[[nodiscard]] inline bool DecodeBytes(ZKS_ByteCodec* decoder, ZKS_MethodData* data) {
  return DecodeBytesWithin(decoder, data, kMaxCodecOutput);
}
[[nodiscard]] inline bool OutgrewLimit(const ZKS_ByteCodec& decoder) { return decoder.output.passedLimit; }

}  // namespace qmv
