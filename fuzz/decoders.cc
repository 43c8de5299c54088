// Every decoder on arbitrary bytes; and every byte method must give back what it packed.

#include "codec/byte_codec.h"
#include "codec/int_codec.h"
#include "fuzz_input.h"
#include "kit/bytes.h"

using namespace qmv;

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FuzzInput input(data, size);
  const char* byteMethod = input.Choose({"GZIP", "QLZ", "LZWV", "LZSS", "LZSSV12-4"});
  const IntDecoderPtr rows(OpenIntDecoder(input.Choose({"NS3-2", "DELTA", "NLZB", "LZBC"}), 1, RowOrder{}));
  (void)DecodeIntRows(*rows, AsBytes(input.rest));

  const ByteEncoderPtr encoder(OpenByteEncoder(byteMethod));
  const ByteDecoderPtr decoder(OpenByteDecoder(byteMethod));
  const ZKS_MethodData original = {.size = static_cast<int32_t>(input.rest.size()), .data = input.rest.data()};
  ZKS_MethodData bytes = original;
  if (DecodeBytes(decoder.get(), &bytes)) Z_MemFree(bytes.data);

  bytes = original;
  if (input.rest.empty() || !EncodeBytes(encoder.get(), &bytes)) return 0;
  const MemPtr<void> packed(bytes.data);
  if (!DecodeBytes(decoder.get(), &bytes) || input.rest != std::string_view(static_cast<char*>(bytes.data), bytes.size))
    std::abort();
  Z_MemFree(bytes.data);
  return 0;
}
