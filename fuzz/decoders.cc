// Every decoder on arbitrary bytes; and every method must give back what it packed.

#include <algorithm>
#include <cstdlib>

#include "codec/byte_codec.h"
#include "codec/int_codec.h"
#include "fuzz_input.h"
#include "kit/bytes.h"

using namespace qmv;

namespace {

// The bytes read as little-endian words, each packed and unpacked again.
void CheckIntRoundTrip(const char* method, std::string_view bytes) {
  // Bytes beyond the last whole word are dropped: 10 bytes give 2 words.
  std::vector<uint32_t> values(bytes.size() / sizeof(uint32_t));
  for (size_t i = 0; i < values.size(); ++i) values[i] = LoadLE<uint32_t>(bytes.data() + i * sizeof(uint32_t));
  const IntEncoderPtr encoder(OpenIntEncoder(method, 1, RowOrder{}));
  const auto packed = EncodeIntRows(*encoder, values);
  // An encoder may decline the values; only a packed result that does not come back the same is a
  // failure.
  if (!packed) return;
  const IntDecoderPtr decoder(OpenIntDecoder(method, 1, RowOrder{}));
  const auto unpacked = DecodeIntRows(*decoder, *packed);
  if (!unpacked || !std::ranges::equal(*unpacked, values)) std::abort();
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FuzzInput input(data, size);
  const char* byteMethod = input.Choose({"GZIP", "QLZ", "LZWV", "LZSS", "LZSSV12-4"});
  const char* intMethod = input.Choose({"NS3-2", "DELTA", "NLZB", "LZBC"});
  const IntDecoderPtr rows(OpenIntDecoder(intMethod, 1, RowOrder{}));
  (void)DecodeIntRows(*rows, AsBytes(input.rest));
  CheckIntRoundTrip(intMethod, input.rest);

  const ByteEncoderPtr encoder(OpenByteEncoder(byteMethod));
  const ByteDecoderPtr decoder(OpenByteDecoder(byteMethod));
  const ZKS_MethodData original = {.size = static_cast<int32_t>(input.rest.size()), .data = input.rest.data()};
  // The codecs replace size and data in the record they are given, so each run starts from a copy.
  // The original points into the input's own string, which must not be freed here.
  ZKS_MethodData bytes = original;
  if (DecodeBytes(decoder.get(), &bytes)) Z_MemFree(bytes.data);

  bytes = original;
  if (input.rest.empty() || !EncodeBytes(encoder.get(), &bytes)) return 0;
  // Takes hold of the packed buffer before decoding puts another pointer into bytes.data; without
  // it the packed one would leak.
  const MemPtr<void> packed(bytes.data);
  // Size and content must both match, as the view compares them together.
  if (!DecodeBytes(decoder.get(), &bytes) || input.rest != std::string_view(static_cast<char*>(bytes.data), bytes.size))
    std::abort();
  Z_MemFree(bytes.data);
  return 0;
}
