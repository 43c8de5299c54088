// GZIP against zlib, as an independent reading of RFC 1951.

#include "codec/gzip/gzip.h"

#include <zlib.h>

#include "codec/gzip/huffman.h"
#include "samples.h"

namespace qmv::test {
namespace {

// zlib takes negative window bits as bare deflate data, with no header or checksum around it; 15
// stands for a window of 32768 bytes.
constexpr int kRawStream = -15;

std::string ZlibPack(std::string plain, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream = {};
  deflateInit2(&stream, level, Z_DEFLATED, kRawStream, 8, strategy);
  std::string packed(2 * plain.size() + 100, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(plain.data());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = packed.size();
  // At the low levels, an empty stored block in the middle.
  stream.avail_in = plain.size() / 2;
  ::deflate(&stream, level < 6 ? Z_SYNC_FLUSH : Z_NO_FLUSH);
  stream.avail_in = plain.size() - plain.size() / 2;
  ::deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

std::optional<std::string> ZlibUnpack(std::string packed, size_t room) {
  z_stream stream = {};
  inflateInit2(&stream, kRawStream);
  std::string plain(room, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_in = packed.size();
  stream.next_out = reinterpret_cast<Bytef*>(plain.data());
  stream.avail_out = plain.size();
  // With Z_FINISH, Z_STREAM_END comes back only when the final block has ended and its whole
  // output fitted, so data that is cut, damaged or longer than `room` gives nullopt.
  const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END;
  plain.resize(stream.total_out);
  inflateEnd(&stream);
  return ended ? std::optional(plain) : std::nullopt;
}

// Byte k is half as common as byte k - 8, which calls for the widest codes.
std::string Skewed(size_t size) {
  std::mt19937 random(1);
  std::string bytes(size, '\0');
  // Setting bit 31 holds the count of zeros to 31, so the largest byte is 8 * 31 + 7 = 255. Half
  // the draws end in a 1 and give 0 to 7, a quarter give 8 to 15.
  for (char& byte : bytes) byte = static_cast<char>(8 * std::countr_zero(random() | 1u << 31) + random() % 8);
  return bytes;
}

TEST(GZIP, EachReadsWhatTheOtherWritesAndPacksAsSmall) {
  const BytePair codec("GZIP");
  // Noise offers nothing to match except its own repetition, which lies 32000 bytes back and so
  // just within the window.
  const std::string far = Noise(32000, 2);
  for (const std::string& plain :
       {Prose(1, 3), Prose(300, 3), Prose(300000, 3), Noise(200000, 4), Skewed(100000), std::string(100000, 'a'),
        far + far + far, Prose(5000, 5) + far + far + Prose(99, 5)}) {
    SCOPED_TRACE(plain.size());
    const std::string packed = codec.Pack(plain).value();
    EXPECT_TRUE(ZlibUnpack(packed, plain.size()) == plain);
    EXPECT_LE(packed.size(), ZlibPack(plain, 9).size() * 102 / 100 + 1);
    // Between them these bring stored blocks, fixed codes, codes without any match
    // (Z_HUFFMAN_ONLY) and matches at distance 1 (Z_RLE).
    for (const auto& [level, strategy] : {std::pair(0, Z_DEFAULT_STRATEGY),
                                          {1, Z_DEFAULT_STRATEGY},
                                          {9, Z_DEFAULT_STRATEGY},
                                          {6, Z_FIXED},
                                          {6, Z_HUFFMAN_ONLY},
                                          {3, Z_RLE}}) {
      EXPECT_TRUE(codec.Unpack(ZlibPack(plain, level, strategy)) == plain) << level << ' ' << strategy;
    }
  }
}

TEST(GZIP, JudgesDamagedDataAsZlibDoes) {
  const BytePair codec("GZIP");
  for (const std::string& packed : {ZlibPack(Prose(500, 6), 9), ZlibPack(Prose(60, 7), 1), ZlibPack("stored", 0)}) {
    for (size_t bit = 0; bit < 8 * packed.size(); ++bit) {
      std::string damaged = packed;
      damaged[bit / 8] ^= 1 << bit % 8;
      // Both must refuse the data or both must give the same bytes. A flip in the padding after
      // the last code still has to decode.
      ASSERT_EQ(codec.Unpack(damaged), ZlibUnpack(damaged, 100000)) << bit;
    }
  }
}

// Bytes from bits in the order in which they are sent.
std::string SentBits(const std::string& bits) {
  std::string bytes = Bits(bits);
  // Deflate fills each byte from its lowest bit while Bits() fills from the highest: "1 01"
  // becomes A0 and then 05, a final block of type 2.
  for (char& byte : bytes) byte = static_cast<char>(deflate::kReversedBytes[static_cast<uint8_t>(byte)]);
  return bytes;
}

TEST(GZIP, ReadsOneDistanceCodeOrNoneButNothingBeforeTheValue) {
  // A final dynamic block of 258 + 1 widths, given in the code 0 = 00, 1 = 01, 2 = 10, many zeros = 11. The main code
  // is 'A' = 0, end = 10, length 3 = 11.
  const std::string header = "1 01 10000 00000 0111  000 000 010 010" + std::string(33, '0') + "010 000 010" +
                             "11 0110110  01  11 1111111  11 1001010  10 10";
  const BytePair codec("GZIP");
  EXPECT_EQ(codec.Unpack(SentBits(header + "01  0 11 0 10")), "AAAA");
  EXPECT_EQ(codec.Unpack(SentBits(header + "00  0 0 10")), "AA");
  // In turn: the unused one of two distance codes, a length where no distance code exists, a lone
  // distance code of width 2, and a copy before any byte is written.
  for (const char* invalid : {"01  0 11 1 10", "00  0 11 0 10", "10  0 10", "01  11 0 10"}) {
    EXPECT_FALSE(codec.Unpack(SentBits(header + invalid))) << invalid;
  }
}

TEST(GZIP, TheMethodItselfPacksNothingToAnEmptyBlock) {
  Collector packed;
  ZKS_ByteIO source;
  ZKS_BitIO sink;
  AttachProc(sink.bytes, kStreamWrite, Collector::Write, &packed);
  EXPECT_TRUE(GZIPEncode(source, sink) && FinishBitIO(sink));
  // Final bit 1, type 1 for fixed codes and the seven zero bits of the end code make ten bits,
  // padded to two bytes.
  EXPECT_EQ(packed.bytes, Hex("03 00"));
  EXPECT_EQ(BytePair("GZIP").Unpack(packed.bytes), "");
}

TEST(GZIP, CodesOfTooDeepATreeAreShortenedAndStayComplete) {
  // Fibonacci counts give the deepest Huffman tree: 25 symbols reach depth 24, past both limits
  // below.
  std::vector<uint32_t> counts = {1, 1};
  while (counts.size() < 25) counts.push_back(counts.end()[-1] + counts.end()[-2]);
  for (const uint32_t maxWidth : {7, 15}) {
    std::vector<uint8_t> widths(counts.size());
    deflate::ChooseCodeWidths(counts, maxWidth, widths);
    ASSERT_EQ(std::ranges::max(widths), maxWidth);
    uint32_t space = 0;
    // A code of width w fills 2^(maxWidth - w) of the 2^maxWidth places: at limit 7, width 1 takes
    // 64 of 128. A smaller sum means unused codes, a larger one codes that clash.
    for (const uint8_t width : widths) space += 1 << (maxWidth - width);
    EXPECT_EQ(space, 1u << maxWidth);
  }
}

}  // namespace
}  // namespace qmv::test
