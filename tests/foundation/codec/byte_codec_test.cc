/*
 * Holds the byte codecs to exact packed bytes, round trips, damaged and cut input, size limits and
 * injected faults. Plain text goes through the encoder of a BytePair and comes back through its
 * decoder, and an empty optional stands for a refused call whose cause is then read from the last
 * error. Where a rule lies below that level, the tests read codes from the bit stream, split
 * packed data into blocks by their headers, or drive the thread's own method state. Codec objects
 * are often reused on purpose, so that anything left over from an earlier call would show in a
 * later result.
 */
#include <zunkit/fault.h>

#include <thread>

#include "codec/bytes/lzssv.h"
#include "codec/bytes/qlz_block.h"
#include "fixtures/temp_dir.h"
#include "fixtures/texts.h"
#include "samples.h"

namespace qmv::test {
namespace {

constexpr const char* kMethods[] = {"GZIP", "QLZ", "LZSS", "LZSSV12-4", "LZWV"};

// Writes codes as a decoder of LZWV expects them: 9 bits at first, one bit more after each 257,
// and 9 again after 258. A marker itself still has the width in force before it, so {257, 65}
// gives 257 in 9 bits and 65 in 10.
std::string LZWVCodes(std::initializer_list<uint32_t> codes) {
  std::string bits;
  for (int width = 9; const uint32_t code : codes) {
    bits += Binary(code, width);
    width = code == 257 ? width + 1 : code == 258 ? 9 : width;
  }
  return Bits(bits);
}

TEST(ByteMethods, WriteAndReadTheirExactBytes) {
  // The packed forms are fixed, so data stored earlier stays readable. In the LZWV case the 9-bit
  // codes are 65, 66, 259, 261 and the end code 256: 259 is "AB", and 261 is "ABA", which the
  // decoder must use before it has finished that entry.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"LZSS", "ABABABAB", Hex("03 41 42 EF F4")},
      {"LZSS", "abcdefghi",
       "\xFF"
       "abcdefgh\x01i"},
      {"LZSSV12-4", "A", Hex("A0 80 00")},
      {"LZSSV12-4", "ABABA", Bits("1 01000001 1 01000010 0 000000000001 0001 0 000000000000")},
      {"LZWV", "ABABABA", Hex("20 90 A0 70 58 00")},
      {"QLZ", "A", Hex("55 0C 01 00 00 00 80 41 00 00 00 00")},
      // Four literals, a match of 32 at distance 1 in slot 0x777, and the four literals that end every chunk.
      {"QLZ", std::string(40, 'a'), Hex("55 12 28 10 00 00 80 61 61 61 61 70 77 20 61 61 61 61")},
  };
  for (const auto& [method, plain, packed] : cases) {
    EXPECT_EQ(BytePair(method).Pack(plain), packed) << method;
    EXPECT_EQ(BytePair(method).Unpack(packed), plain) << method;
  }
  // A match may point at a part of the window that nothing has filled yet. The window starts as
  // spaces, and the length is the low four bits plus 2, so 3 yields five of them.
  EXPECT_EQ(BytePair("LZSS").Unpack(Hex("00 00 03")), "     ");
}

TEST(ByteMethods, RoundTripFromMemoryAndFilesOnReusedObjects) {
  std::vector<std::string> inputs = {
      Prose(600000, 1),         Noise(140000, 2),
      std::string(300000, 'a'), std::string(20, ' '),
      std::string(5000, '\0'),  Prose(25000, 3) + Noise(25000, 4) + Prose(90000, 3) + std::string(9000, 'z'),
  };
  for (const size_t size : {215, 216, 300, 4095, 4096, 4097, 10240, 10241, 102400, 262144})
    inputs.push_back(Prose(size, 5));
  // Odd sizes take prose and even ones a single repeated letter, so both kinds meet the short
  // lengths where end handling differs.
  for (size_t size = 1; size < 70; ++size) inputs.push_back(size % 2 ? Prose(size, 6) : std::string(size, 'b'));
  const TempDir dir;
  for (const char* method : kMethods) {
    const BytePair codec(method);
    for (const std::string& plain : inputs) {
      SCOPED_TRACE(testing::Message() << method << ' ' << plain.size());
      const std::string packed = codec.Pack(plain).value();
      EXPECT_TRUE(codec.Unpack(packed) == plain);
      // One stray byte after the packed data must be ignored, not decoded or refused.
      EXPECT_TRUE(codec.Unpack(packed + '\0') == plain);
      // What an object has packed before leaves no trace.
      std::string path = dir.Write("plain", plain);
      // The encoder here is new while the one above has packed all earlier inputs, so this one
      // comparison covers both reuse and reading from a file.
      EXPECT_TRUE(BytePair::Run(EncodeBytes, BytePair(method).encoder.get(), {.isFile = 1, .data = path.data()}) ==
                  packed);
      path = dir.Write("packed", packed);
      EXPECT_TRUE(BytePair::Run(DecodeBytes, codec.decoder.get(), {.isFile = 1, .data = path.data()}) == plain);
    }
    EXPECT_LT(codec.Pack(inputs[0])->size(), inputs[0].size() * 6 / 10) << method;
  }
}

TEST(ByteMethods, EmptyInputs) {
  for (const std::string_view method : kMethods) {
    const BytePair codec(method.data());
    const bool refuses = method == "LZWV" || method == "LZSSV12-4";
    EXPECT_EQ(codec.Pack(""), refuses ? std::nullopt : std::optional<std::string>("")) << method;
    EXPECT_EQ(Z_GetLastError(), refuses ? kErrEncodeBytes : 0);
    // Only GZIP needs bytes even for an empty value; to the other decoders no input is an empty
    // result.
    EXPECT_EQ(codec.Unpack(""), method == "GZIP" ? std::nullopt : std::optional<std::string>("")) << method;
  }
}

TEST(ByteMethods, DamagedDataNeverYieldsAnotherValuesBytes) {
  const std::string other = Noise(5000, 7), plain = Prose(400, 8) + std::string(40, 'x');
  for (const std::string_view method : kMethods) {
    const BytePair codec(method.data()), unspoilt(method.data());
    const std::string packedOther = codec.Pack(other).value(), packed = codec.Pack(plain).value();
    for (size_t bit = 0; bit < 8 * packed.size(); ++bit) {
      std::string damaged = packed;
      damaged[bit / 8] ^= 1 << bit % 8;
      // Fills the decoder's buffers with the other value first. If a damaged match then reached
      // stale bytes, the result would differ from that of `unspoilt`, which has never seen that
      // value.
      codec.Unpack(packedOther);
      const auto result = codec.Unpack(damaged);
      ASSERT_EQ(Z_GetLastError(), result ? 0 : kErrDecodeBytes);
      ASSERT_EQ(result, unspoilt.Unpack(damaged)) << method << ' ' << bit;
    }
    for (size_t size = 1; size < packed.size(); ++size) {
      const auto result = codec.Unpack(packed.substr(0, size));
      // GZIP notices any cut. QLZ does from 9 bytes on, where the header is whole but its block is
      // not; a shorter rest counts as no block. The other methods return what they could decode,
      // which must be a prefix of the value.
      const bool fails = method == "GZIP" || (method == "QLZ" && size >= 9);
      ASSERT_TRUE(fails ? !result : result && plain.starts_with(*result)) << method << ' ' << size;
    }
  }
}

TEST(LZWV, WidensAndRestartsAtFixedCounts) {
  const std::string packed = BytePair("LZWV").Pack(Noise(50000, 9)).value();
  ZKS_BitIO stream;
  LendInput(stream.bytes, AsBytes(packed));
  std::vector<uint32_t> marks;
  // Follows the encoder's count of table entries: 259 is the first free one, and each code but 257
  // adds one. The width thus grows at 512, 1024 and so on up to 15 bits at 16384, and at 32768
  // comes the restart, 258, which ends the loop.
  for (uint32_t width = 9, next = 259, code = 0; code != 258 && code != 256;) {
    code = GetIOBits(stream, width, 256);
    width += code == 257;
    if (code == 257 || code == 258) marks.push_back(next);
    next += code != 257;
  }
  EXPECT_THAT(marks, testing::ElementsAre(512, 1024, 2048, 4096, 8192, 16384, 32768));
}

TEST(LZWV, RefusesCodesThatNoEncoderWrites) {
  const BytePair codec("LZWV");
  // 65 is "A", and 259 is "AA", the entry still being made. 257 then widens to 10 bits, 258
  // returns to 9, and 66 adds "B".
  EXPECT_EQ(codec.Unpack(LZWVCodes({65, 259, 257, 258, 66, 256})), "AAAB");
  std::string endless;
  for (int i = 0; i < 41000; ++i) endless += Binary(65, 9);
  // In turn: an entry past the next free one, an entry with no code before it, a widening before
  // any code, an entry that the restart dropped, a width of 16 bits, and 41000 codes without a
  // restart. The missing end code is not what fails them, since cut data is accepted.
  for (const std::string& packed :
       {LZWVCodes({65, 260}), LZWVCodes({259}), LZWVCodes({257, 65}), LZWVCodes({65, 66, 258, 259}),
        LZWVCodes({65, 257, 257, 257, 257, 257, 257, 257, 65}), Bits(endless)}) {
    EXPECT_FALSE(codec.Unpack(packed));
    EXPECT_EQ(Z_GetLastError(), kErrDecodeBytes);
  }
}

TEST(QLZ, TheTenthChunkStandsAloneAndNoiseIsStored) {
  const BytePair codec("QLZ");
  // Chunks are 10240 bytes: eleven of prose, one of noise and one of a single byte, hence 13
  // blocks.
  const std::string plain = Prose(112640, 10) + Noise(10240, 11) + 'x', packed = codec.Pack(plain).value();
  std::vector<std::string> blocks;
  for (size_t at = 0; at < packed.size(); at += blocks.back().size()) {
    blocks.push_back(packed.substr(at, QLZHeader(&AsBytes(packed)[at]).blockSize));
  }
  ASSERT_EQ(blocks.size(), 13u);
  // The ninth block still refers back to earlier chunks, so it differs from the same text packed
  // alone; the tenth and eleventh do not.
  EXPECT_NE(blocks[8], codec.Pack(plain.substr(81920, 10240)));
  EXPECT_EQ(blocks[9], codec.Pack(plain.substr(92160, 10240)));
  EXPECT_EQ(blocks[10], codec.Pack(plain.substr(102400, 10240)));
  EXPECT_EQ(blocks[11], Hex("56 09 28 00 00 00 28 00 00") + Noise(10240, 11));
  // Eight bytes are too few for a header and are ignored; the ninth completes one, and its missing
  // block is then an error.
  EXPECT_EQ(codec.Unpack(blocks[0] + blocks[1].substr(0, 8)), plain.substr(0, 10240));
  EXPECT_FALSE(codec.Unpack(blocks[0] + blocks[1].substr(0, 9)));
}

TEST(QLZ, ReadsChunksOfAnySizeButTrustsNoHeader) {
  const BytePair codec("QLZ");
  const std::string plain = Prose(200000, 12);
  // One block of 200000 bytes, far above the 10240 that the encoder puts in a chunk. The buffer
  // needs the extra room because packing may grow the data.
  ByteVector block(plain.size() + kQLZMaxGrowth);
  const auto history = std::make_unique<QLZHistory>();
  history->Reset();
  block.resize(QLZCompressBlock(AsBytes(plain), block.data(), *history));
  EXPECT_TRUE(codec.Unpack(AsText(block)) == plain);

  // Block size and chunk size follow the first byte, in one byte each or in four with the low byte
  // first. The first case is thus a block of 13 bytes that claims to hold 2147483647.
  for (const char* damaged : {
           "57 0D 00 00 00 FF FF FF 7F 00 00 00 80",                 // More than the body can yield.
           "57 FF FF FF 7F FF FF FF 7F 00 00 00 80",                 // A block that is not there.
           "55 0C 00 00 00 00 80 41 00 00 00 00",                    // An empty chunk.
           "55 08 01 00 00 00 80 41 00 00 00 00",                    // A block too short.
           "54 09 07 41 41 41 41 41 41",                             // A stored body shorter than its chunk.
           "55 12 28 10 00 00 80 61 61 61 61 60 77 20 61 61 61 61",  // A slot never filled.
       }) {
    // Any allocation after that of the output would be the header's doing.
    const BytePair fresh("QLZ");
    // Takes the object's first use out of the count, so that the first allocation after arming is
    // that of the output.
    fresh.Unpack("");
    Z_ArmFault(kFaultAllocation, 2, kFaultFromThenOn);
    EXPECT_FALSE(fresh.Unpack(Hex(damaged))) << damaged;
    EXPECT_FALSE(Z_DisarmFault()) << damaged;
    EXPECT_EQ(Z_GetLastError(), kErrDecodeBytes);
  }
}

TEST(ByteCodec, AResultEndsInANulAndAFailureLeavesTheInput) {
  const BytePair codec("GZIP");
  // The text fills a page exactly, so its closing NUL needs room beyond that page.
  std::string packed = codec.Pack(std::string(Z_MemPagesize(), 'a')).value();
  ZKS_MethodData data = {.size = static_cast<int32_t>(packed.size()), .data = packed.data()};
  ASSERT_TRUE(DecodeBytes(codec.decoder.get(), &data));
  const MemPtr<char> text(static_cast<char*>(data.data));
  EXPECT_EQ(std::strlen(text.get()), Z_MemPagesize());

  const TempDir dir;
  std::string missing = dir.PathOf("missing");
  data = {.isFile = 1, .data = missing.data()};
  EXPECT_FALSE(EncodeBytes(codec.encoder.get(), &data));
  EXPECT_EQ(Z_GetLastError(), kErrNoSuchFile);
  EXPECT_TRUE(data.isFile && data.data == missing.data());
}

TEST(ByteCodec, AResultMayNotPassTheCallersLimit) {
  const std::string plain = std::string(1 << 20, 'a') + Prose(3000, 16);
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    const BytePair codec(method);
    const std::string packed = codec.Pack(plain).value();
    const auto unpack = [&](size_t limit) {
      // Binds the limit, since Run passes only the codec and its data.
      const auto within = [limit](ZKS_ByteCodec* decoder, ZKS_MethodData* data) {
        return DecodeBytesWithin(decoder, data, limit);
      };
      return BytePair::Run(within, codec.decoder.get(), packed);
    };
    EXPECT_TRUE(unpack(plain.size()) == plain);
    // Rising limits, since the block of a failed call stays with the object.
    for (const size_t limit : {size_t{0}, size_t{5000}, plain.size() - 1}) {
      EXPECT_FALSE(unpack(limit)) << limit;
      EXPECT_EQ(Z_GetLastError(), kErrDecodeBytes);
      EXPECT_TRUE(OutgrewLimit(*codec.decoder));
      // The buffer may pass the limit by rounding, but by no more than a page.
      EXPECT_LE(codec.decoder->output.own.capacity, limit + Z_MemPagesize());
    }
    // The mark tells of the last call only. GZIP refuses this empty input too, but for another
    // reason, so the mark must still go.
    codec.Unpack("");
    EXPECT_FALSE(OutgrewLimit(*codec.decoder));
  }
}

TEST(ByteCodec, EveryFailedAllocationOrReadIsReported) {
  const TempDir dir;
  const std::string plain = Prose(5000, 13) + std::string(300000, 'a');
  std::string path = dir.Write("plain", plain);
  for (const char* method : kMethods) {
    bool struck = true;
    for (uint64_t nth = 1; struck; ++nth) {
      Z_ArmFault(kFaultAllocation | kFaultRead, nth, kFaultOnce);
      // Opened while the fault is armed, so failures in opening count too; either half may then be
      // null.
      const BytePair codec(method);
      std::optional<std::string> result;
      if (codec.encoder && codec.decoder)
        result = BytePair::Run(EncodeBytes, codec.encoder.get(), {.isFile = 1, .data = path.data()});
      if (result) result = codec.Unpack(*result);
      struck = Z_DisarmFault();
      // A fault may be overcome, but then the result must be right. The loop ends with the first
      // run that no fault strikes, and that run has to succeed.
      EXPECT_TRUE(result ? result == plain : struck && Z_ExistError()) << method << ' ' << nth;
    }
  }
}

TEST(Methods, NamesAndCodes) {
  EXPECT_EQ(GetByteMethodCode("Gzip"), 14);
  EXPECT_EQ(GetIntMethodCode("lzbc"), 4);
  EXPECT_EQ(GetIntMethodCode("GZIP"), 0);
  char name[kIntMethodNameSize];
  // Codes outside 1 to 4 still get a method: 7 becomes 1 and -5 becomes 4, and the name agrees
  // with the code returned.
  for (const auto& [asked, code, text] :
       {std::tuple(7, 1, "NS3-2"), {-5, 4, "LZBC"}, {2, 2, "DELTA"}, {3, 3, "NLZB"}}) {
    EXPECT_EQ(GetIntMethodName(name, asked), code);
    EXPECT_STREQ(name, text);
  }
  EXPECT_FALSE(OpenByteEncoder("DELTA"));
  EXPECT_EQ(Z_GetLastError(), kErrUnknownMethod);
  EXPECT_FALSE(InitMethodByName("ZIP"));
  EXPECT_EQ(LastErrorPrompt(), "ZIP");
  EXPECT_TRUE(InitByteMethod(99) && InitIntMethod(-1) && InitMethodByName("delta"));
}

TEST(Methods, TheThreadsStateLastsUntilItsLastRelease) {
  // Two initialisations, so two releases are due. The second changes the parameters, which is why
  // the packed bytes differ below from those of 12-4.
  ASSERT_TRUE(InitMethodByName("lzssv12-4") && InitLZSSVMethod(10, 6));
  const std::string plain = Prose(5000, 14);
  Collector packed, unpacked;
  ZKS_ByteIO source, sink;
  ZKS_BitIO out, in;
  LendInput(source, AsBytes(plain));
  AttachProc(out.bytes, kStreamWrite, Collector::Write, &packed);
  ASSERT_TRUE(LZSSVEncode(source, out) && FinishBitIO(out));
  EXPECT_NE(packed.bytes, BytePair("LZSSV12-4").Pack(plain));

  // The first of the two releases. The state and its parameters must outlive it, or the decoding
  // below would fail.
  ReleaseLZSSVMethod();
  LendInput(in.bytes, AsBytes(packed.bytes));
  AttachProc(sink, kStreamWrite, Collector::Write, &unpacked);
  ASSERT_TRUE(LZSSVDecode(in, sink) && FinishByteIO(sink));
  EXPECT_EQ(unpacked.bytes, plain);
  ReleaseMethodByName("LZSSV12-4");
  EXPECT_FALSE(FindThreadState(kMethodLZSSV));
}

TEST(CodecThreads, ObjectsAreUsedAndClosedAwayFromTheirThread) {
  // Declared before the threads, so that they are joined before the text they refer to is
  // destroyed.
  const std::string plain = Prose(30000, 15);
  std::vector<std::jthread> threads;
  for (const char* method : {"GZIP", "GZIP", "QLZ", "LZSS", "LZSSV12-4", "LZWV"}) {
    threads.emplace_back([&plain, method, moved = BytePair(method)]() mutable {
      EXPECT_TRUE(InitMethodByName(method));
      {
        // Moved into an inner scope so that the codec closes on this thread before the check
        // below: closing it must not take away the state that the thread set up for itself.
        const BytePair codec = std::move(moved);
        EXPECT_TRUE(codec.Unpack(codec.Pack(plain).value()) == plain);
      }
      EXPECT_TRUE(FindThreadState(GetByteMethodCode(method)));
    });
  }
}

}  // namespace
}  // namespace qmv::test
