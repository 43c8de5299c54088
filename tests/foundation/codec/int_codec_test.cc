/*
 * Checks the integer methods against slow models that spell each code as a string of '0' and '1',
 * and by round trips through IntPair, which keeps one encoder and one decoder open with the same
 * method, columns and row order. MixedValues supplies numbers that sit on the borders between code
 * lengths. Further tests feed cut, impossible and damaged codes and expect a refusal to set
 * kErrDecodeInts and to leave the decoder fit for the next call. The last ones cover blocks lent
 * by the caller, the limit on output size and the digit widths set by InitNS32Method.
 */
#include "codec/int_codec.h"

#include <bit>

#include "codec/ints/ns32.h"
#include "samples.h"

namespace qmv::test {
namespace {

using Values = std::vector<uint32_t>;
constexpr const char* kMethods[] = {"NS3-2", "DELTA", "NLZB", "LZBC"};

struct IntPair {
  explicit IntPair(const char* method, int columns = 1, RowOrder order = RowOrder::kPlain)
      : encoder(OpenIntEncoder(method, columns, order)), decoder(OpenIntDecoder(method, columns, order)) {}

  std::string Pack(const Values& values) const { return std::string(AsText(EncodeIntRows(*encoder, values).value())); }

  std::optional<Values> Unpack(std::string_view packed) const {
    const auto values = DecodeIntRows(*decoder, ByteVector(packed.begin(), packed.end()));
    return values ? std::optional(Values(values->begin(), values->end())) : std::nullopt;
  }

  IntEncoderPtr encoder;
  IntDecoderPtr decoder;
};

// Of every width, with runs of small ones, and on both sides of each power of two and each digit count.
Values MixedValues(size_t count, uint32_t seed) {
  Values edges = {UINT32_MAX, UINT32_MAX - 1};
  // The counter has 64 bits because a 32-bit one would wrap from 2^31 to 0 and never leave the
  // loop.
  for (uint64_t power = 2; power <= UINT32_MAX; power *= 2)
    edges.insert(edges.end(), {uint32_t(power - 2), uint32_t(power - 1), uint32_t(power)});
  // `first` runs through 1, 7, 43, 259 and so on, the smallest numbers with one, two, three and
  // four digits in bijective base 6.
  for (uint64_t first = 1; first <= UINT32_MAX; first = 6 * first + 1)
    edges.insert(edges.end(), {uint32_t(first - 1), uint32_t(first)});
  std::mt19937 random(seed);
  Values values(count);
  for (size_t i = 0; i < count; ++i) {
    // In every 150 values the first 50 are below 64; the rest alternate between edges and random
    // numbers of varying width.
    values[i] = i / 50 % 3 == 0 ? random() % 64 : i % 2 ? edges[random() % edges.size()] : random() >> random() % 32;
  }
  return values;
}

std::string ModelDelta(uint32_t value) {
  // Here value + 1 would wrap to 0, so the largest value has a code of its own.
  if (value == UINT32_MAX) return std::string(64, '1') + '0';
  // Value 2 is coded as 3, which is two bits wide: length 2, one leading 1, then 0, the low bit of
  // the length (0) and the low bit of 3 (1), together 1001.
  const uint32_t length = std::bit_width(value + 1), ones = std::bit_width(length) - 1;
  return std::string(ones, '1') + '0' + Binary(length, ones) + Binary(value + 1, length - 1);
}

// Bijective base 6.
std::string ModelNS32(uint32_t value) {
  // Sixty-four zero digits cannot be mistaken for a number, since 32-bit values need 13 digits at
  // most.
  if (value == UINT32_MAX) return std::string(192, '0') + "11";
  std::string bits;
  // Digits go lowest first as 000 to 101, so none begins with the closing 11. Value 6 gives 101,
  // value 7 gives 000 000.
  for (; value > 0; value = (value - 1) / 6) bits += Binary((value - 1) % 6, 3);
  return bits + "11";
}

std::string ModelNLZB(uint32_t value) {
  constexpr struct {
    uint64_t below;
    const char* tag;
    int width;
  } kForms[] = {{1 << 6, "00", 6},   {1 << 8, "11100001", 8},   {1 << 14, "01", 14},  {1 << 16, "11100010", 16},
                {1 << 22, "10", 22}, {1 << 24, "11100011", 24}, {1 << 29, "110", 29}, {1ull << 32, "11100100", 32}};
  // The first form that fits wins, so the order of kForms matters: 100 takes E1 64, though the
  // 14-bit form would also need two bytes. The last bound, 2^32, catches whatever is left.
  const auto form = std::ranges::find_if(kForms, [&](const auto& one) { return value < one.below; });
  return form->tag + Binary(value, form->width);
}

TEST(IntMethods, WriteTheirExactBytes) {
  EXPECT_EQ(IntPair("DELTA").Pack({0, 1, 2}), Hex("44 FF"));
  EXPECT_EQ(IntPair("NS3-2").Pack({0, 1, 6}), Hex("C7 70"));
  EXPECT_EQ(IntPair("NLZB").Pack({100, 300, 20000}), Hex("E1 64 41 2C E2 4E 20"));

  const Values values = MixedValues(6000, 1);
  // The fill must not read as another value: a 0 bit is a whole DELTA code for 0, and 11 is a
  // whole NS3-2 code for 0.
  for (const auto& [method, model, fill] : {std::tuple("DELTA", &ModelDelta, '1'),
                                            {"NS3-2", &ModelNS32, '0'},
                                            {"NLZB", &ModelNLZB, '0'},
                                            {"LZBC", &ModelNLZB, '0'}}) {
    std::string bits;
    for (const uint32_t value : values) bits += model(value);
    EXPECT_TRUE(IntPair(method).Pack(values) == Bits(bits, fill)) << method;
  }
}

TEST(IntMethods, RoundTripInEveryRowOrderOnReusedObjects) {
  for (const char* method : kMethods) {
    for (const RowOrder order : {RowOrder::kPlain, RowOrder::kAscending, RowOrder::kDescending}) {
      for (const int columns : {1, 3}) {
        const IntPair codec(method, columns, order);
        // Large, small and empty inputs alternate, so anything left in the objects by a longer
        // call would show in a shorter one.
        for (const uint32_t rows : {0, 1, 4097, 2, 255, 2048, 0, 9}) {
          SCOPED_TRACE(testing::Message() << method << ' ' << int(order) << ' ' << columns << ' ' << rows);
          Values values = MixedValues(rows * columns, rows);
          // Repeats the value one row up in the same column, which gives the row orders equal
          // columns to work on.
          for (size_t i = columns; i < values.size(); i += 2) values[i] = values[i - columns];
          const std::string packed = codec.Pack(values);
          EXPECT_TRUE(codec.Unpack(packed) == values);
          // Starts at 1 so that the 0 expected for no rows must have been written by the call,
          // even where it returns false.
          uint32_t first = 1;
          EXPECT_EQ(DecodeIntFirst(*codec.decoder, AsBytes(packed), first),
                    rows > 0 || GetIntMethodCode(method) < kMethodNLZB);
          EXPECT_EQ(first, rows > 0 ? values[0] : 0);
        }
      }
    }
  }
}

TEST(IntMethods, CutCodesEndTheDataAndImpossibleOnesFail) {
  const std::string padding(20, '\0');
  // Cases without values must be refused. A cut DELTA code still yields a number, its missing bits
  // read as 0: 1110 001 announces nine bits, hence 256 - 1 = 255. A cut NS3-2 code is dropped.
  const struct {
    const char* method;
    std::string packed;
    std::optional<Values> values;
  } cases[] = {
      {"DELTA", Bits("0 1110 001"), Values{0, 255}},
      {"DELTA", Bits("0 0 0 0 1110"), Values{0, 0, 0, 0, 127}},
      {"DELTA", Bits("111111 0") + padding},
      {"DELTA", Bits("11111 0 00001") + padding},
      {"DELTA", Bits(std::string(63, '1')) + padding},
      {"DELTA", std::string(9, '\xFF')},
      {"NS3-2", Bits("11 001 010"), Values{0}},
      {"NS3-2", Bits(std::string(195, '0') + "11")},
      {"NLZB", Hex("05 E2 4E")},
      {"NLZB", Hex("E0") + padding},
      {"NLZB", Hex("01 E5") + padding},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(&one - cases);
    EXPECT_EQ(IntPair(one.method).Unpack(one.packed), one.values);
    // The NS3-2 success follows refused DELTA cases, so the 0 also shows that their error does not
    // linger.
    EXPECT_EQ(Z_GetLastError(), one.values ? 0 : kErrDecodeInts);
  }
}

TEST(IntMethods, DamagedDataLeavesTheDecoderUsable) {
  const Values values = MixedValues(90, 4);
  for (const char* method : kMethods) {
    const IntPair codec(method, 3, RowOrder::kAscending);
    const std::string packed = codec.Pack(values);
    for (size_t bit = 0; bit < 8 * packed.size(); ++bit) {
      std::string damaged = packed;
      damaged[bit / 8] ^= 1 << bit % 8;
      // At the first bit of each byte the data is cut there instead, beginning with empty data.
      if (bit % 8 == 0) damaged.resize(bit / 8);
      ASSERT_TRUE(codec.Unpack(damaged) || Z_GetLastError() == kErrDecodeInts);
      ASSERT_EQ(codec.Unpack(packed), values) << method << ' ' << bit;
    }
  }
}

TEST(IntCodec, ACallersBlockIsUsedAndBounded) {
  const IntPair codec("NLZB");
  const Values values(3000, 300);
  // Each 300 packs to the two bytes 41 2C, so this is an exact fit behind eight bytes kept free;
  // asking for nine below is one too many.
  ByteVector room(8 + 6000, 0xAA);
  const std::span<uint8_t> packed = EncodeIntRows(*codec.encoder, values, 8, room).value();
  EXPECT_EQ(packed.data(), room.data());
  EXPECT_EQ(packed.size(), room.size());
  EXPECT_EQ(AsText(packed.first(10)), std::string(8, '\xAA') + Hex("41 2C"));

  Values decoded(values.size());
  EXPECT_TRUE(DecodeIntRows(*codec.decoder, packed.subspan(8), decoded));
  EXPECT_EQ(decoded, values);
  EXPECT_FALSE(DecodeIntRows(*codec.decoder, packed.subspan(8), std::span(decoded).subspan(1)));
  EXPECT_EQ(Z_GetLastError(), kErrDecodeInts);
  EXPECT_FALSE(EncodeIntRows(*codec.encoder, values, 9, room));
  EXPECT_EQ(Z_GetLastError(), kErrEncodeInts);
  EXPECT_FALSE(EncodeIntRows(*codec.encoder, values, size_t{INT32_MAX} + 1));
  EXPECT_EQ(Z_GetLastError(), kErrEncodeInts);
  EXPECT_EQ(EncodeIntRows(*codec.encoder, values, 8).value().size(), room.size());
}

TEST(IntCodec, OutputNeverPassesTheLargestSize) {
  uint8_t byte = 0;
  OutputBlock block;
  ASSERT_TRUE(block.Start(0, 1));
  // Setting the length by hand reaches the limit without filling that much memory.
  block.length = kMaxCodecOutput;
  int error = 0;
  EXPECT_EQ(WriteByteMemory(&byte, 1, &block, &error), 0u);
  EXPECT_NE(error, 0);
}

TEST(IntMethods, TheThreadsWidthsServeOnlyCallsWithoutAnObject) {
  EXPECT_FALSE(InitNS32Method(2, 2));
  ASSERT_TRUE(InitNS32Method(4, 1));
  const Values values = {0, 8, 9};
  Collector packed;
  ZKS_WordIO source;
  ZKS_BitIO sink;
  LendInput(source, std::span(values));
  AttachProc(sink.bytes, kStreamWrite, Collector::Write, &packed);
  EXPECT_TRUE(NS32Encode(source, sink) && FinishBitIO(sink));
  // Four-bit digits closed by a single 1 leave 0000 to 0111, base 8: 8 is the digit 0111, and 9 is
  // 0000 0000.
  EXPECT_EQ(packed.bytes, Bits("1 0111 1 0000 0000 1"));
  // Has to run before the release, while the other widths are still set, to show that an opened
  // encoder ignores them.
  EXPECT_EQ(IntPair("NS3-2").Pack({0, 1, 6}), Hex("C7 70"));
  ReleaseNS32Method();
}

}  // namespace
}  // namespace qmv::test
