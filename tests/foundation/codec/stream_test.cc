/*
 * Drives the byte, bit, word and row streams through files, callbacks and lent memory. A writer
 * may hold data back until it is finished or closed, so the tests look at the result only after
 * that step, and a failed delivery is reported there. Readers signal the end by a short count, -1
 * or the caller's default value. AppendWords and TakeWords let one vector serve as sink and then
 * as source, so that what was written can be read back.
 */
#include <zunkit/fault.h>

#include "codec/int_array_io.h"
#include "fixtures/temp_dir.h"
#include "samples.h"

namespace qmv::test {
namespace {

using Words = std::vector<uint32_t>;

size_t AppendWords(void* buffer, size_t count, void* context, int* /*error*/) {
  auto& words = *static_cast<Words*>(context);
  words.insert(words.end(), static_cast<uint32_t*>(buffer), static_cast<uint32_t*>(buffer) + count);
  return count;
}

// Counts are in words, not bytes. Words handed out are erased from the front, so the vector is its
// own read position, and 0 comes back once it is empty.
size_t TakeWords(void* buffer, size_t count, void* context, int* /*error*/) {
  auto& words = *static_cast<Words*>(context);
  count = std::min(count, words.size());
  std::copy_n(words.begin(), count, static_cast<uint32_t*>(buffer));
  words.erase(words.begin(), words.begin() + count);
  return count;
}

TEST(ByteStream, CarriesAFileAcrossBuffersAndRestarts) {
  const TempDir dir;
  const std::string path = dir.PathOf("bytes"), bytes = Noise(10000, 1);
  ByteIOPtr stream(OpenByteIOFile(kStreamWrite, path.c_str()));
  for (size_t i = 0; i < 5000; ++i) PutIOByte(*stream, bytes[i]);
  // FinishByteIO has to bring the buffered rest to the file, which is read next while the stream
  // is still open.
  EXPECT_TRUE(PutIOBytes(*stream, &bytes[5000], 5000) && FinishByteIO(*stream));
  EXPECT_EQ(dir.Read("bytes"), bytes);

  stream.reset(OpenByteIOFile(kStreamRead, path.c_str()));
  std::string read(20000, '\0');
  // Twice the file's size is asked for; the count returned shows where the data ended.
  read.resize(GetIOBytes(*stream, read.data(), read.size()));
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(GetIOByte(*stream), -1);
  EXPECT_FALSE(stream->error);
  // The stream has met its end by now, so it must be reset as well as the file moved back before
  // it reads again.
  ResetByteIO(*stream);
  EXPECT_TRUE(Z_SeekFile(stream->file.get(), 0));
  // Bytes come back as 0 to 255, leaving -1 free for the end; a plain char could be negative.
  EXPECT_EQ(GetIOByte(*stream), static_cast<uint8_t>(bytes[0]));
  EXPECT_FALSE(OpenByteIOFile(kStreamRead, dir.PathOf("missing").c_str()));
}

TEST(ByteStream, AnEmptyOrOversizedRefillEndsTheDataForGood) {
  // Static, because a lambda passed as a plain function pointer cannot capture.
  static size_t answer, calls;
  for (const size_t delivered : {0, 5000}) {
    answer = delivered, calls = 0;
    const ByteIOPtr stream(OpenByteIOProc(
        kStreamRead, [](void*, size_t, void*, int*) { return ++calls, answer; }, nullptr));
    EXPECT_EQ(GetIOByte(*stream), -1);
    EXPECT_EQ(GetIOByte(*stream), -1);
    // Two reads but one call: the end is remembered and the callback not asked again.
    EXPECT_EQ(calls, 1u);
  }
}

TEST(ByteStream, ClosingReportsWhatAWriterLost) {
  const auto close = [](Collector& sink, bool abort) {
    ZKS_ByteIO* stream = OpenByteIOProc(kStreamWrite, Collector::Write, &sink);
    PutIOBytes(*stream, "abcdef", 6);
    // Starts at -1 so that a 0 must come from CloseByteIO.
    int error = -1;
    CloseByteIO(stream, abort, &error);
    return error;
  };
  Collector whole, aborted, small{.room = 3};
  EXPECT_EQ(close(whole, false), 0);
  EXPECT_EQ(whole.bytes, "abcdef");
  EXPECT_EQ(close(aborted, true), 0);
  EXPECT_EQ(aborted.bytes, "");
  EXPECT_NE(close(small, false), 0);

  const TempDir dir;
  ZKS_BitIO* bits = OpenBitIOFile(kStreamWrite, dir.PathOf("bits").c_str());
  PutIOBit(*bits, true);
  int error = 0;
  // Armed after the bit is put, so the write that fails is the one made by the close.
  Z_ArmFault(kFaultWrite, 1, kFaultFromThenOn);
  CloseBitIO(bits, false, &error);
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_NE(error, 0);
}

TEST(BitStream, FieldsOfEveryWidthMatchAStringOfBits) {
  for (const char fill : {'0', '1'}) {
    std::mt19937 random(2);
    std::vector<std::pair<uint32_t, uint32_t>> fields(5001);
    std::string model;
    const TempDir dir;
    ZKS_BitIO* stream = OpenBitIOFile(kStreamWrite, dir.PathOf("bits").c_str());
    SetBitIOFill(*stream, fill == '1');
    for (auto& [value, width] : fields) {
      value = random(), width = random() % 33;
      PutIOBits(*stream, value, width);
      // Binary() takes just the low `width` bits, so PutIOBits must ignore the higher bits of the
      // random value.
      model += Binary(value, width);
    }
    CloseBitIO(stream, false, nullptr);
    // With whole bytes there would be no padding, and the fill would go untested.
    ASSERT_NE(model.size() % 8, 0u);
    EXPECT_EQ(dir.Read("bits"), Bits(model, fill));

    stream = OpenBitIOFile(kStreamRead, dir.PathOf("bits").c_str());
    // The 64-bit shift keeps the mask right at width 32; at width 0 the mask and the expected
    // value are 0.
    for (const auto& [value, width] : fields) ASSERT_EQ(GetIOBits(*stream, width, 7), value & ((1ull << width) - 1));
    // Fewer than eight fill bits are left, so the default comes back, and afterwards not even a
    // single bit can be read.
    EXPECT_EQ(GetIOBits(*stream, 8, 777), 777u);
    EXPECT_EQ(GetIOBit(*stream), -1);
    CloseBitIO(stream, false, nullptr);
  }
}

TEST(BitStream, RunsAndDigitsStopAtTheirLimitsAndAtTheEnd) {
  ZKS_BitIO stream;
  std::string bytes;
  const auto over = [&](const char* bits) -> ZKS_BitIO& {
    // The string lives outside the lambda because the stream reads from this memory after the
    // lambda returns.
    bytes = Bits(bits);
    ResetBitIO(stream);
    LendInput(stream.bytes, AsBytes(bytes));
    return stream;
  };
  EXPECT_EQ(GetIOUnary(over("11111110"), 65), 7);
  EXPECT_EQ(GetIOUnary(over("11111111"), 65), -1);
  EXPECT_EQ(GetIOUnary(over("11101"), 3), 3);
  // At its limit of three the run leaves the following 0 unread; had it been consumed, this bit
  // would be 1.
  EXPECT_EQ(GetIOBit(stream), 0);

  constexpr DigitCode kCode = {3, 3, 2};
  uint8_t digits[3] = {};
  EXPECT_EQ(GetIODigits(over("010 101 11"), digits, kCode), 2);
  EXPECT_THAT(digits, testing::ElementsAre(2, 5, 0));
  EXPECT_EQ(GetIODigits(over("010 11 101"), digits, kCode), 1);
  // Only the digit 010 and the mark 11 are consumed, so the next three bits are 101. In the case
  // after this one the data ends in 10, neither a mark nor a full digit.
  EXPECT_EQ(GetIOBits(stream, 3, 0), 5u);
  EXPECT_EQ(GetIODigits(over("010 101 10"), digits, kCode), -1);
  EXPECT_EQ(GetIODigits(over("001 001 001 11"), digits, kCode), 3);
}

TEST(WordStream, BufferedAndDirectTransfersKeepTheirOrder) {
  Words words(6000), moved;
  std::ranges::generate(words, std::mt19937(3));
  const size_t pieces[] = {300, 5, 2000, 255, 1024, 2416};
  ZKS_WordIO* stream = OpenWordIOProc(kStreamWrite, AppendWords, &moved);
  for (size_t done = 0; const size_t piece : pieces)
    PutIOWords(*stream, &words[std::exchange(done, done + piece)], piece);
  CloseWordIO(stream, false, nullptr);
  EXPECT_EQ(moved, words);

  Words read(words.size());
  stream = OpenWordIOProc(kStreamRead, TakeWords, &moved);
  for (size_t done = 0; const size_t piece : pieces) done += GetIOWords(*stream, &read[done], piece);
  CloseWordIO(stream, false, nullptr);
  EXPECT_EQ(read, words);
}

TEST(RowStream, RowsBecomeDifferencesUpToTheFirstColumnThatDiffers) {
  // In the first case the row 7 12 after 5 12 becomes 2 12: 7 - 5 in the column that differs, and
  // what follows it as it stands. Differences wrap, so 3 after 5 is 0xFFFFFFFE, and descending
  // order subtracts the other way, 9 - 4 = 5. An incomplete last row is lost in the ascending
  // round trip but kept in plain order.
  const struct {
    RowOrder order;
    int columns;
    Words rows, words, restored = rows;
  } cases[] = {
      {RowOrder::kAscending, 2, {5, 10, 5, 12, 7, 12, 7, 12}, {5, 10, 0, 2, 2, 12, 0, 0}},
      {RowOrder::kAscending, 1, {5, 3, 3}, {5, 0xFFFFFFFE, 0}},
      {RowOrder::kDescending, 2, {9, 1, 4, 7}, {9, 1, 5, 7}},
      {RowOrder::kAscending, 2, {1, 2, 4}, {1, 2, 3}, {1, 2}},
      {RowOrder::kPlain, 2, {1, 2, 4}, {1, 2, 4}},
  };
  for (const auto& one : cases) {
    // A copy, because TakeWords empties it; the writer below then fills the same vector again.
    Words rows = one.rows, words(100);
    ZKS_IntArrayIO* stream = OpenIntArrayIO(kStreamRead, one.order, TakeWords, &rows, one.columns);
    words.resize(GetIOWords(stream->words, words.data(), words.size()));
    CloseIntArrayIO(stream, false, nullptr);
    EXPECT_EQ(words, one.words);

    stream = OpenIntArrayIO(kStreamWrite, one.order, AppendWords, &rows, one.columns);
    PutIOWords(stream->words, words.data(), words.size());
    CloseIntArrayIO(stream, false, nullptr);
    EXPECT_EQ(rows, one.restored);
  }
  EXPECT_FALSE(OpenIntArrayIO(kStreamRead, RowOrder::kPlain, TakeWords, nullptr, 0));
}

}  // namespace
}  // namespace qmv::test
