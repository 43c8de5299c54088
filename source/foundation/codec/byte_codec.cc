/*
 * Runs a method chosen by name over bytes or a file and collects the result in a block of memory.
 * An encoder keeps its packed stream tied to that block and a decoder its plain stream, while the
 * other stream is attached to the input anew for each call. A call opens the input, starts the
 * output, runs the method and finishes the stream, then resets both streams whatever the outcome.
 * The result replaces the caller's data after success alone.
 */
#include "codec/byte_codec.h"

#include <optional>

namespace qmv {
namespace {

// The first guess at how much a value grows when it is unpacked.
constexpr size_t kExpectedExpansion = 2;

[[nodiscard]] ZKS_ByteCodec* OpenByteCodec(std::string_view name) {
  const ByteMethod* method = SelectByteMethod(name);
  ZKS_ByteCodec* codec = method ? NewObject<ZKS_ByteCodec>() : nullptr;
  if (!codec) return nullptr;
  codec->method = method->code;
  codec->routines = method;
  return codec;
}

// Points `source` at the input and returns its size.
[[nodiscard]] std::optional<uint64_t> OpenInput(ZKS_ByteIO& source, const ZKS_MethodData& data) {
  if (!data.isFile) {
    // Refused before the size turns unsigned, where a negative one would become huge.
    if (data.size < 0) return std::nullopt;
    LendInput(source, ByteSpan(static_cast<const uint8_t*>(data.data), data.size));
    return data.size;
  }
  uint64_t size = 0;
  const bool opened = data.data && AttachFile(source, kStreamRead, static_cast<const char*>(data.data)) &&
                      Z_GetOpenFileSize(source.file.get(), &size);
  return opened ? std::optional(size) : std::nullopt;
}

// Runs after success and failure alike, so that the next call starts without this one's file,
// flags or leftover bits.
void ResetStreams(ZKS_ByteCodec& codec) {
  codec.plain.file.reset();
  codec.packed.bytes.file.reset();
  ResetByteIO(codec.plain);
  ResetBitIO(codec.packed);
}

[[nodiscard]] bool AppendTerminator(OutputBlock& output) {
  if (!output.own.Reserve(output.length + 1)) return false;
  // The length stays as it is: a result of 5 bytes has its NUL at index 5 and is still reported as
  // 5.
  output.data()[output.length] = '\0';
  return true;
}

void HandOver(OutputBlock& output, ZKS_MethodData& data) {
  // The caller now owns the block. Assigning the whole struct also clears `isFile`, so the result
  // of a file input is described as memory.
  data = {.size = static_cast<int32_t>(output.length), .data = output.own.data.release()};
  output = {};
}

}  // namespace

[[nodiscard]] ZKS_ByteCodec* OpenByteEncoder(std::string_view method) {
  ZKS_ByteCodec* encoder = OpenByteCodec(method);
  // The callback keeps the address of `output`, so the codec must stay where it was allocated.
  if (encoder) AttachProc(encoder->packed.bytes, kStreamWrite, WriteByteMemory, &encoder->output);
  return encoder;
}

[[nodiscard]] ZKS_ByteCodec* OpenByteDecoder(std::string_view method) {
  ZKS_ByteCodec* decoder = OpenByteCodec(method);
  if (decoder) AttachProc(decoder->plain, kStreamWrite, WriteByteMemory, &decoder->output);
  return decoder;
}

void CloseByteEncoder(ZKS_ByteCodec* encoder) { DeleteObject(encoder); }
void CloseByteDecoder(ZKS_ByteCodec* decoder) { DeleteObject(decoder); }

[[nodiscard]] bool EncodeBytes(ZKS_ByteCodec* encoder, ZKS_MethodData* data) {
  Z_ClearError();
  const std::optional<uint64_t> size = OpenInput(encoder->plain, *data);
  const bool done = size && encoder->output.Start(0, *size) &&
                    encoder->routines->encode(encoder->plain, encoder->packed, &encoder->state) &&
                    FinishBitIO(encoder->packed);
  ResetStreams(*encoder);
  if (!done) return FailUnlessExplained(kErrEncodeBytes);
  HandOver(encoder->output, *data);
  return true;
}

[[nodiscard]] bool DecodeBytesWithin(ZKS_ByteCodec* decoder, ZKS_MethodData* data, size_t limit) {
  Z_ClearError();
  // Cleared ahead of OpenInput, because a failure there would otherwise leave the answer of an
  // earlier call for OutgrewLimit.
  decoder->output.passedLimit = false;
  const std::optional<uint64_t> size = OpenInput(decoder->packed.bytes, *data);
  // The order matters: finishing moves the last buffered bytes into the output, and only then is
  // its length right for the terminator. A packed input of 1000 bytes starts with a guess of 2000.
  const bool done = size && decoder->output.Start(0, kExpectedExpansion * *size, {}, limit) &&
                    decoder->routines->decode(decoder->packed, decoder->plain, &decoder->state) &&
                    FinishByteIO(decoder->plain) && AppendTerminator(decoder->output);
  ResetStreams(*decoder);
  if (!done) return FailUnlessExplained(kErrDecodeBytes);
  HandOver(decoder->output, *data);
  return true;
}

}  // namespace qmv
