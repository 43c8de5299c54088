// Writing TRANS files.

#include <zunkit/clock.h>

#include <atomic>
#include <cinttypes>
#include <string>

#include "codec/byte_codec.h"
#include "kit/ascii.h"
#include "kit/bytes.h"
#include "kit/files.h"
#include "raw/formats/trans_format.h"
#include "raw/raw_value.h"
#include "raw/record_head.h"
#include "raw/refusals.h"

namespace qmv::trans {
namespace {

// Writes TRANS data to an open file, at its current position: a record header, then one tagged
// block for each column. WriteRecord must come before the columns of its record, and nothing is
// written to close a record: the end mark comes with the next one. WriteColumn lets PrepareData
// choose between memory, file and compressed bytes, then writes the block header and, through
// WriteData, the scrambled data. The header goes first and states the size, so the size must be
// final before a byte is written. A failure leaves in the file whatever was written before it.
constexpr size_t kLongestUncompressed = 192;
constexpr size_t kPieceSize = size_t{16} * 1024;
constexpr std::string_view kCompressibleFormats[] = {"WORD", "XCL", "WPS", "BMP", "RTF", "TAR"};
// The check word, the nonce and the method, in hexadecimal.
constexpr size_t kEncryptTextSize = sizeof "FFFFFFFF.FFFFFFFF.FFFFFFFF";
// A block header's texts: the column's name and the format and storage names, each at most its field with a NUL
// behind, and the encryption text. Their length is a u16.
constexpr size_t kLongestBlockTexts = 3 * (size_t{kRawNameSize} + 1) + kFormatAttribute.size() +
                                      kStorageAttribute.size() + kEncryptAttribute.size() + kEncryptTextSize;
// The length of the texts is narrowed to a u16 without a check at run time, so a longer name or
// attribute must fail here.
static_assert(kLongestBlockTexts <= UINT16_MAX);

// The data of a block: `size` bytes in memory or in a file, and perhaps a NUL that is added.
struct BlockData {
  // Borrowed: points at the column's own data or into `compressed`, and is null while the data
  // comes from `file`.
  const char* memory = nullptr;
  FilePtr file;
  uint64_t size = 0;
  // Not counted in `size`, so the size in the block header has to add it.
  bool addsNul = false;
  uint32_t method = 0;
  MemPtr<void> compressed;
};

void AppendFileHeader(ByteVector& out) {
  char charsetName[kCharsetNameSize] = {};
  for (const auto& [charset, name] : kCharsetNames) {
    // With no match the field stays all NULs, and it is written at its full size either way.
    if (charset == Z_LocaleCharset()) SetFieldText(charsetName, name);
  }
  for (int word = 0; word < 4; ++word) AppendLE<uint32_t>(out, kFileHeaderWord);
  AppendLE<uint16_t>(out, kExtensionSize);
  AppendLE<uint16_t>(out, kExtensionKind);
  AppendBytes(out, AsBytes({charsetName, sizeof charsetName}));
  AppendLE<float>(out, kVersion);
}

void AppendText(ByteVector& out, std::string_view text) {
  AppendBytes(out, AsBytes(text));
  out.push_back('\0');
}

void AppendRecordHeader(ByteVector& out, const ZKS_RawRecordData& record) {
  const std::string_view password = FieldText(record.password).substr(0, kRawPasswordSize - 1);
  // Only the low 32 bits of the offset fit here. WriteDocumentNumber stores the high half.
  for (const uint32_t word :
       {static_cast<uint32_t>(record.sourceOffset), record.sourceLength, record.securityCode, record.groupCode}) {
    AppendLE<uint32_t>(out, word);
  }
  AppendLE<uint16_t>(out, password.size() + 1);
  if (!password.empty()) AppendText(out, password);
}

[[nodiscard]] bool WriteBlockHeader(HZFILE file, const ZKS_RawColumnData& column, std::string_view encryptText,
                                    uint64_t dataSize) {
  // The size field is a u32. The check stands before the first write, so a refused column leaves
  // no partial block.
  if (dataSize > UINT32_MAX) return Fail(kErrFileTooLarge, std::string(FieldText(column.name)));
  ByteVector texts;
  AppendText(texts, FieldText(column.name));
  for (const auto& [attribute, value] :
       {std::pair(kFormatAttribute, FieldText(column.formatName)),
        std::pair(kStorageAttribute, FieldText(column.storageName)), std::pair(kEncryptAttribute, encryptText)}) {
    // An attribute without a value is left out whole, and a block without data carries the
    // column's name alone.
    if (value.empty() || dataSize == 0) continue;
    AppendBytes(texts, AsBytes(attribute));
    AppendText(texts, value);
  }
  ByteVector header = {kColumnTag};
  AppendLE<uint16_t>(header, texts.size());                     // At most kLongestBlockTexts.
  AppendLE<uint32_t>(header, static_cast<uint32_t>(dataSize));  // Refused above when larger.
  AppendBytes(header, texts);
  return WriteAll(file, header);
}

[[nodiscard]] bool IsWorthCompressing(std::string_view format) {
  return IsTextKindFormat(format) ||
         std::ranges::any_of(kCompressibleFormats, [&](std::string_view known) { return EqualsNoCase(format, known); });
}

[[nodiscard]] bool Compress(const ZKS_RawColumnData& column, ZKS_TXTEncodeDesc& encoder, BlockData& data) {
  ZKS_MethodData packed = {
      .isFile = data.file != nullptr, .size = static_cast<int32_t>(column.length), .data = column.data};
  if (!EncodeBytes(&encoder, &packed)) return false;
  // WriteData reads from the file whenever one is set, which would overwrite the packed bytes, so
  // the file has to go.
  data.file.reset();
  data.compressed.reset(packed.data);
  data.memory = static_cast<const char*>(packed.data);
  data.size = packed.size;
  data.method = encoder.method;
  return true;
}

// A size of 0 means an empty file.
[[nodiscard]] bool PrepareData(const ZKS_RawColumnData& column, bool dataIsFile, ZKS_TXTEncodeDesc* encoder,
                               BlockData& data) {
  if (dataIsFile) {
    data.file.reset(Z_OpenFile(column.data, kOpenRead));
    if (!data.file || !Z_GetOpenFileSize(data.file.get(), &data.size)) return false;
    // Such a column gets no block at all, unlike one of length 0, for which WriteColumn writes a
    // header.
    if (data.size == 0) return true;
  } else {
    data.memory = column.data;
    data.size = column.length;
  }
  const std::string_view format = FieldText(column.formatName);
  // The size limit holds for values in memory only: 192 bytes stay as they are, 193 are
  // compressed. If the compression then fails, the column fails too; it is not stored plain
  // instead.
  const bool compresses = encoder && MethodName(encoder->method) && IsWorthCompressing(format) &&
                          (dataIsFile || data.size > kLongestUncompressed);
  if (compresses && !Compress(column, *encoder, data)) return false;
  // Compressed text gets its NUL too; the decoders ignore it.
  data.addsNul = IsTextKindFormat(format) && (data.file || data.memory[data.size - 1] != '\0');
  return true;
}

// Each piece is copied to a local buffer and scrambled there, so the caller's data is not changed.
// One scrambler serves all the pieces in file order, the added NUL last.
[[nodiscard]] bool WriteData(HZFILE file, const BlockData& data, Scrambler scrambler) {
  char piece[kPieceSize];
  const auto writePiece = [&](size_t count) {
    scrambler.Apply({piece, count});
    return WriteAll(file, std::string_view(piece, count));
  };
  for (uint64_t done = 0; done < data.size; done += sizeof piece) {
    // 40000 bytes go out as 16384, 16384 and 7232.
    const size_t count = std::min<uint64_t>(data.size - done, sizeof piece);
    if (data.memory) std::memcpy(piece, data.memory + done, count);
    // A short read fails, as the header has already promised the full size.
    if ((data.file && Z_ReadFile(data.file.get(), piece, count, 1) != count) || !writePiece(count)) return false;
  }
  piece[0] = '\0';
  return !data.addsNul || writePiece(1);
}

// Varies from column to column, and is never 0.
uint32_t NextNonce() {
  constexpr uint32_t kGoldenStep = 0x9E3779B9;
  static std::atomic<uint32_t> count;
  // The atomic count gives concurrent callers different values, and as the step is odd, its
  // multiples repeat only after 2^32 calls. A sum that wraps to 0 becomes 1, since a nonce of 0 is
  // what a column without a key gets.
  return std::max(static_cast<uint32_t>(z_time()) + ++count * kGoldenStep, 1u);
}

[[nodiscard]] bool WriteColumn(const ZKS_RawColumnData& column, HZFILE file, bool dataIsFile, uint32_t columnKey,
                               ZKS_TXTEncodeDesc* encoder) {
  // A column without a name is passed over as a success.
  if (column.name[0] == '\0') return true;
  // This holds for a file as well: with a length of 0 it is not even opened.
  if (column.length == 0) return WriteBlockHeader(file, column, "", 0);
  BlockData data;
  if (!PrepareData(column, dataIsFile, encoder, data)) return false;
  if (data.size == 0) return true;

  const uint32_t nonce = columnKey ? NextNonce() : 0;
  const uint32_t checkWord = columnKey ? CheckWord(columnKey, nonce) : 0;
  char encryptText[kEncryptTextSize] = "";
  // Compression without a key needs the text too, as it carries the method: method 2 gives
  // "0.0.2". With neither, the text stays empty and the attribute is left out.
  if (columnKey || data.method) {
    std::snprintf(encryptText, sizeof encryptText, "%" PRIX32 ".%" PRIX32 ".%" PRIX32, checkWord, nonce, data.method);
  }
  // A text value "abc" without a NUL is announced as 4 bytes.
  return WriteBlockHeader(file, column, encryptText, data.size + data.addsNul) &&
         WriteData(file, data, columnKey ? MakeScrambler(checkWord, nonce, encryptText) : Scrambler{});
}

[[nodiscard]] bool WriteDocumentNumber(const ZKS_RawRecordData& record, HZFILE file) {
  const auto highOffset = static_cast<uint32_t>(record.sourceOffset >> 32);
  // A high half alone is enough to need the column, which then holds the number "0".
  if (record.documentNumber == 0 && highOffset == 0) return true;
  const RawValuePtr column = MakeRawText(kDocumentNumberColumn, std::to_string(record.documentNumber));
  // The storage name carries the high half: offset 0x100000005 puts 5 in the record header and "1"
  // here.
  if (column && highOffset != 0) SetFieldText(column->storageName, std::to_string(highOffset));
  return column && WriteColumn(*column, file, false, 0, nullptr);
}

[[nodiscard]] bool WriteRecord(const ZKS_RawRecordData& record, HZFILE file, bool withFileHeader) {
  ByteVector bytes;
  const bool isFirst = Z_GetFileOffset(file) == 0;
  if (isFirst && withFileHeader) AppendFileHeader(bytes);
  // The mark ends what stands before it, the file header or the previous record. Only a first
  // record without a file header has nothing to end.
  if (!isFirst || withFileHeader) bytes.push_back(kRecordEnd);
  AppendRecordHeader(bytes, record);
  return WriteAll(file, bytes) && WriteDocumentNumber(record, file);
}

}  // namespace
}  // namespace qmv::trans

using namespace qmv;

ZKF_NODISCARD int ZKF_WriteTRANSRecord(const ZKS_RawRecordData* record, HZFILE file, int withFileHeader) {
  if (!record || !file) return RefuseCall(RawCall::kWriteTransRecord, 0);
  return Guarded(false, [&] { return trans::WriteRecord(*record, file, withFileHeader); });
}

// With `dataIsFile`, the column's data is the path of the file to read. A key of 0 writes the data
// unscrambled, and a null encoder leaves it uncompressed.
ZKF_NODISCARD int ZKF_WriteTRANSColumn(const ZKS_RawColumnData* column, HZFILE file, int dataIsFile, uint32_t columnKey,
                                       ZKS_TXTEncodeDesc* encoder) {
  if (!column || !file) return RefuseCall(RawCall::kWriteTransColumn, 0);
  return Guarded(false, [&] { return trans::WriteColumn(*column, file, dataIsFile, columnKey, encoder); });
}
