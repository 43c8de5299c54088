/*
 * Joins an integer method to memory on both sides. An encoder's values go from `input` through the
 * row stream to the method, and its bits through `packed` to `output`; a decoder runs from
 * `packed` through the method and the row stream to `output`. Each step of a call runs only if the
 * one before succeeded. The streams are reset after success and failure alike, so one object can
 * serve call after call.
 */
#include "codec/int_codec.h"

#include "codec/output_block.h"

namespace qmv {

// The streams' callbacks are given the address of the codec or of its `output`, so an open codec
// must stay where it is.
struct ZKS_IntCodec {
  const IntMethod* method = nullptr;
  MethodState state;
  std::span<const uint32_t> input;  // What an encoder has yet to read.
  OutputBlock output;
  std::unique_ptr<ZKS_IntArrayIO, Closer<DeleteObject<ZKS_IntArrayIO>>> rows;
  ZKS_BitIO packed;
};

namespace {

size_t ReadIntMemory(void* values, size_t count, void* context, int* /*error*/) {
  auto& input = static_cast<ZKS_IntCodec*>(context)->input;
  count = std::min(count, input.size());
  std::copy_n(input.data(), count, static_cast<uint32_t*>(values));
  // What was read is cut off the front, so an exhausted input returns 0, which the row stream
  // takes for the end.
  input = input.subspan(count);
  return count;
}

[[nodiscard]] ZKS_IntCodec* NewIntCodec(std::string_view name) {
  const IntMethod* method = SelectIntMethod(name);
  ZKS_IntCodec* codec = method ? NewObject<ZKS_IntCodec>() : nullptr;
  if (codec) codec->method = method;
  return codec;
}

// Makes the streams ready for the next call and reports a failure of this one.
[[nodiscard]] bool EndCall(ZKS_IntCodec& codec, bool done, int32_t error) {
  // Without this, a failure or a half-finished row would carry over, and the next call's first row
  // would be treated as a difference.
  ResetIntArrayIO(*codec.rows);
  ResetBitIO(codec.packed);
  return done || FailUnlessExplained(error);
}

}  // namespace

[[nodiscard]] ZKS_IntCodec* OpenIntEncoder(std::string_view method, int32_t columns, RowOrder order) {
  IntEncoderPtr encoder(NewIntCodec(method));
  if (!encoder) return nullptr;
  AttachProc(encoder->packed.bytes, kStreamWrite, WriteByteMemory, &encoder->output);
  encoder->rows.reset(OpenIntArrayIO(kStreamRead, order, ReadIntMemory, encoder.get(), columns));
  // Too few columns show up only here; the smart pointer then frees the codec.
  return encoder->rows ? encoder.release() : nullptr;
}

[[nodiscard]] ZKS_IntCodec* OpenIntDecoder(std::string_view method, int32_t columns, RowOrder order) {
  IntDecoderPtr decoder(NewIntCodec(method));
  if (!decoder) return nullptr;
  decoder->rows.reset(OpenIntArrayIO(kStreamWrite, order, WriteIntMemory, &decoder->output, columns));
  return decoder->rows ? decoder.release() : nullptr;
}

void CloseIntEncoder(ZKS_IntCodec* encoder) { DeleteObject(encoder); }
void CloseIntDecoder(ZKS_IntCodec* decoder) { DeleteObject(decoder); }

[[nodiscard]] std::optional<std::span<uint8_t>> EncodeIntRows(ZKS_IntCodec& encoder, std::span<const uint32_t> values,
                                                              size_t reserved, std::span<uint8_t> room) {
  Z_ClearError();
  encoder.input = values;
  const bool done = encoder.output.Start(reserved, values.size_bytes(), room) &&
                    encoder.method->encode(encoder.rows->words, encoder.packed, &encoder.state) &&
                    FinishBitIO(encoder.packed);
  if (!EndCall(encoder, done, kErrEncodeInts)) return std::nullopt;
  return std::span(encoder.output.data(), encoder.output.length);
}

[[nodiscard]] std::optional<std::span<uint32_t>> DecodeIntRows(ZKS_IntCodec& decoder, ByteSpan packed,
                                                               std::span<uint32_t> room) {
  Z_ClearError();
  LendInput(decoder.packed.bytes, packed);
  const std::span roomBytes(reinterpret_cast<uint8_t*>(room.data()), room.size_bytes());
  // Start is given four bytes of output for each packed byte, so 100 packed bytes ask for 400.
  // Finishing belongs to the chain because the last rows may still wait in the row stream.
  const bool done = decoder.output.Start(0, packed.size() * sizeof(uint32_t), roomBytes) &&
                    decoder.method->decode(decoder.packed, decoder.rows->words, &decoder.state) &&
                    FinishIntArrayIO(*decoder.rows);
  if (!EndCall(decoder, done, kErrDecodeInts)) return std::nullopt;
  return std::span(reinterpret_cast<uint32_t*>(decoder.output.data()), decoder.output.length / sizeof(uint32_t));
}

[[nodiscard]] bool DecodeIntFirst(ZKS_IntCodec& decoder, ByteSpan packed, uint32_t& value) {
  // Some methods leave `value` alone when there are no bytes.
  value = 0;
  LendInput(decoder.packed.bytes, packed);
  // The row stream can be bypassed: a first row passes unchanged, so the first code is the first
  // value itself.
  const bool done = decoder.method->decodeFirst(decoder.packed, value, &decoder.state);
  ResetBitIO(decoder.packed);
  return done;
}

}  // namespace qmv
