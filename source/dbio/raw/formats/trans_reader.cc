// Reading TRANS files. A block's lengths are trusted only as far as the file reaches; and a block that is refused is
// still read to its end, so that the next one can be found. Damage to the frame itself (a tag that is neither 0 nor 1,
// an empty header, a part that runs past the file's end) leaves no length to trust: the damaged record then reaches to
// the next record that holds up, where reading goes on.

#include <bitset>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "codec/byte_codec.h"
#include "foundation/errors.h"
#include "kit/ascii.h"
#include "kit/bytes.h"
#include "kit/files.h"
#include "raw/attach_values.h"
#include "raw/column_controls.h"
#include "raw/formats/formats.h"
#include "raw/formats/record_search.h"
#include "raw/formats/trans_format.h"
#include "raw/record_head.h"
#include "raw/refusals.h"

namespace qmv::trans {
namespace {

// The results of the exported readers.
enum [[nodiscard]] Outcome{kFailed = -1, kEnded = 0, kRead = 1};

constexpr size_t kMaxBlockTexts = 320;
constexpr size_t kMaxHexDigits = 8;
// Up to this size, data is simply read to see whether it is there.
constexpr uint32_t kTrustedDataSize = 64 * 1024;

struct RecordHeader {
  uint32_t sourceOffset, sourceLength, securityCode, groupCode;
  char password[kRawPasswordSize];
};

// Where a reader wants to hear of the file header; each may be null.
struct FileFacts {
  uint32_t* charset;
  float* version;
};

struct BlockHeader {
  ZKS_RawColumnData column;  // name, format, storage and the length of the data
  char encryptText[64];
};

struct Encoding {
  uint32_t method = 0;
  Scrambler scrambler;
};

// What a record may follow: the byte that ends the columns of the one before.
constexpr std::string_view kRecordBoundary("\0", 1);
constexpr std::string_view kColumnData = "the data of column ";
// A record header's four words come before it.
constexpr size_t kPasswordSizeAt = 4 * sizeof(uint32_t);

// Sets the error unless the file has one of its own, and leaves the file at its end. `what` says what was wrong.
bool FailDamaged(HZFILE file, const std::string& what) {
  return !Z_FileError(file) && AbandonDataFile(file, kErrBadTransFile, what.c_str());
}

// `part`, followed by `name`, is what the file's end cut short.
bool FailCut(HZFILE file, std::string_view part, std::string_view name = {}) {
  return FailDamaged(file, "the file ends inside " + std::string(part).append(name));
}

Outcome EndOrFailure(HZFILE file) { return Z_FileError(file) ? kFailed : kEnded; }

Outcome Damaged(HZFILE file, const std::string& what) {
  FailDamaged(file, what);
  return kFailed;
}

Outcome CutShort(HZFILE file, std::string_view part, std::string_view name = {}) {
  FailCut(file, part, name);
  return kFailed;
}

[[nodiscard]] bool SkipBytes(HZFILE file, size_t count, std::string_view part, std::string_view name = {}) {
  return count == 0 || (Z_SeekFileFore(file, count - 1) && Z_ReadFileChar(file) >= 0) || FailCut(file, part, name);
}

// Reads as much of `count` bytes as the buffer takes, and passes over the rest.
[[nodiscard]] bool ReadStartOf(HZFILE file, size_t count, void* buffer, size_t size, std::string_view part,
                               std::string_view name = {}) {
  const size_t taken = std::min(count, size);
  return Z_ReadFile(file, buffer, taken, 0) == taken ? SkipBytes(file, count - taken, part, name)
                                                     : FailCut(file, part, name);
}

// --- Headers ---

// Reads the rest of the file header, and the byte that parts it from the first record.
Outcome ReadFileHeaderExtension(HZFILE file, size_t size, FileFacts facts) {
  uint8_t bytes[kExtensionSize];
  if (!ReadStartOf(file, size, bytes, sizeof bytes, "the file header")) return kFailed;
  ByteReader extension(bytes);
  if (extension.Read<uint16_t>() == kExtensionKind) {
    const std::string_view charsetName = FieldText(AsText(extension.Take(kCharsetNameSize)));
    for (const auto& [charset, name] : kCharsetNames) {
      if (facts.charset && EqualsNoCase(charsetName, name)) *facts.charset = charset;
    }
    if (facts.version) *facts.version = extension.Read<float>();
  }
  const int separator = Z_ReadFileChar(file);
  if (separator < 0) return EndOrFailure(file);
  if (separator == kRecordEnd) return kRead;
  return Damaged(file, "the file header is followed by the byte " + std::to_string(separator) + ", not by 0");
}

Outcome ReadRecordHeader(HZFILE file, RecordHeader& header, FileFacts facts, bool stopsAfterFileHeader) {
  if (Z_EndOfFile(file)) return kEnded;
  const bool isFirst = Z_GetFileOffset(file) == 0;
  uint8_t bytes[kRecordHeaderSize];
  if (Z_ReadFile(file, bytes, sizeof bytes, 0) != sizeof bytes) return CutShort(file, "a record's header");
  ByteReader fields(bytes);
  header = {fields.Read<uint32_t>(), fields.Read<uint32_t>(), fields.Read<uint32_t>(), fields.Read<uint32_t>()};
  const size_t passwordSize = fields.Read<uint16_t>();

  const bool isAllOnes =
      (header.sourceOffset & header.sourceLength & header.securityCode & header.groupCode) == kFileHeaderWord;
  if (isFirst && isAllOnes && passwordSize >= kExtensionSize) {
    const Outcome outcome = ReadFileHeaderExtension(file, passwordSize, facts);
    return outcome != kRead || stopsAfterFileHeader ? outcome : ReadRecordHeader(file, header, {}, false);
  }
  if (passwordSize <= 1) return kRead;
  return ReadStartOf(file, passwordSize, header.password, sizeof header.password - 1, "a password") ? kRead : kFailed;
}

void ParseBlockTexts(std::string_view texts, BlockHeader& block) {
  const auto takeText = [&] {
    const std::string_view text = FieldText(texts);
    texts.remove_prefix(std::min(text.size() + 1, texts.size()));
    return text;
  };
  SetFieldText(block.column.name, takeText());
  const std::pair<std::string_view, std::span<char>> attributes[] = {{kFormatAttribute, block.column.formatName},
                                                                     {kStorageAttribute, block.column.storageName},
                                                                     {kEncryptAttribute, block.encryptText}};
  while (!texts.empty()) {
    const std::string_view text = takeText();
    for (const auto& [name, field] : attributes) {
      if (StartsWithNoCase(text, name)) SetFieldText(field, text.substr(name.size()));
    }
  }
}

[[nodiscard]] bool FileHolds(HZFILE file, uint32_t count) {
  uint64_t size = 0;
  return count <= kTrustedDataSize || (Z_GetOpenFileSize(file, &size) && Z_GetFileOffset(file) + count <= size);
}

// Afterwards the file stands at the block's data.
Outcome ReadBlockHeader(HZFILE file, BlockHeader& block) {
  const int tag = Z_ReadFileChar(file);
  if (tag < 0 || tag == kRecordEnd) return EndOrFailure(file);
  if (tag != kColumnTag)
    return Damaged(file, "the byte " + std::to_string(tag) + " stands where a column should begin");
  uint8_t lengths[kBlockLengthsSize] = {};
  if (Z_ReadFile(file, lengths, sizeof lengths, 0) != sizeof lengths) return CutShort(file, "a column's header");
  ByteReader fields(lengths);
  const size_t textsSize = fields.Read<uint16_t>();
  block = {.column = {.length = fields.Read<uint32_t>()}};
  if (textsSize == 0) return Damaged(file, "a column's header is empty");
  char texts[kMaxBlockTexts];
  if (!ReadStartOf(file, textsSize, texts, sizeof texts, "a column's header")) return kFailed;
  ParseBlockTexts({texts, std::min(textsSize, sizeof texts) - 1}, block);
  return FileHolds(file, block.column.length) ? kRead : CutShort(file, kColumnData, block.column.name);
}

// --- Damage ---

// Column starts from which the walk of an earlier candidate went on to fail. The walk from a column on depends on
// nothing before it, so a later candidate that reaches one fails as well; without them, a long stretch of columns that
// leads to damage would be walked again from every zero byte in it, in a time that grows with the square of its length.
// A walk that holds up marks its columns too, harmlessly: it ends the search. One bit a byte, for the parts walks
// reach.
class DeadEnds {
 public:
  // Adds the offset; whether it was not there before.
  [[nodiscard]] bool Claim(uint64_t offset) {
    std::bitset<kPageSize>& page = pages_[offset / kPageSize];
    if (page.test(offset % kPageSize)) return false;
    page.set(offset % kPageSize);
    return true;
  }

 private:
  static constexpr uint64_t kPageSize = uint64_t{1} << 15;

  std::unordered_map<uint64_t, std::bitset<kPageSize>> pages_;
};

// Whether the `count` bytes at `offset` end in a NUL.
[[nodiscard]] bool EndsInNul(FileSearch& search, uint64_t offset, size_t count) {
  char last = 1;
  return search.ReadAt(offset + count - 1, {&last, 1}) == 1 && last == '\0';
}

// Whether the column whose tag stands at `offset` is whole: a name and texts that end in a NUL, and data within the
// file. Gives the offset after it.
[[nodiscard]] std::optional<uint64_t> ColumnAfter(FileSearch& search, uint64_t offset) {
  char lengths[kBlockLengthsSize];
  if (search.ReadAt(offset + 1, lengths) != sizeof lengths) return std::nullopt;
  const size_t textsSize = LoadLE<uint16_t>(lengths);
  const uint64_t texts = offset + 1 + sizeof lengths;
  char name = '\0';
  if (textsSize == 0 || search.ReadAt(texts, {&name, 1}) != 1 || name == '\0' || !EndsInNul(search, texts, textsSize))
    return std::nullopt;
  const uint64_t after = texts + textsSize + LoadLE<uint32_t>(lengths + sizeof(uint16_t));
  return after <= search.size() ? std::optional(after) : std::nullopt;
}

// Where the columns of the record at `offset` begin, when its header fits the file and a password it has ends in a
// NUL.
[[nodiscard]] std::optional<uint64_t> ColumnsOfRecordAt(FileSearch& search, uint64_t offset) {
  char header[kRecordHeaderSize];
  if (search.ReadAt(offset, header) != sizeof header) return std::nullopt;
  const size_t passwordSize = LoadLE<uint16_t>(header + kPasswordSizeAt);
  const uint64_t columns = offset + sizeof header;
  if (passwordSize <= 1) return columns;
  if (!EndsInNul(search, columns, passwordSize)) return std::nullopt;
  return columns + passwordSize;
}

// Whether one column or more follow from `position`, each whole, up to a 0 byte or the file's end.
[[nodiscard]] bool ColumnsHoldUp(FileSearch& search, uint64_t position, DeadEnds& deadEnds) {
  for (size_t columns = 0;; ++columns) {
    if (columns > 0 && !deadEnds.Claim(position)) return false;
    char tag = 0;
    if (search.ReadAt(position, {&tag, 1}) != 1) return columns > 0 && position == search.size();
    if (tag == kRecordEnd) return columns > 0;
    const std::optional<uint64_t> next = tag == kColumnTag ? ColumnAfter(search, position) : std::nullopt;
    if (!next) return false;
    position = *next;
  }
}

// A record holds up at `offset` when its header fits the file, a password it has ends in a NUL, and one column or more
// follow, each whole, up to a 0 byte or the file's end. The writer makes every record so; one without columns, which
// it also makes, carries nothing to miss, and a run of zeros in a value would pass for many of them.
[[nodiscard]] bool RecordHoldsUp(FileSearch& search, uint64_t offset, DeadEnds& deadEnds) {
  const std::optional<uint64_t> columns = ColumnsOfRecordAt(search, offset);
  return columns && ColumnsHoldUp(search, *columns, deadEnds);
}

// --- Data ---

[[nodiscard]] bool ParseEncryptText(std::string_view text, std::array<uint32_t, 3>& words) {
  for (uint32_t& word : words) {
    const size_t end = &word == &words.back() ? text.size() : text.find('.');
    if (end > kMaxHexDigits || end == 0 ||
        std::from_chars(text.data(), text.data() + end, word, 16).ptr != text.data() + end)
      return false;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return true;
}

[[nodiscard]] bool FindEncoding(const BlockHeader& block, uint32_t columnKey, Encoding& encoding) {
  if (block.encryptText[0] == '\0' || block.column.length == 0) return true;
  std::array<uint32_t, 3> words;
  if (!ParseEncryptText(block.encryptText, words)) return Fail(kErrBadEncryptText, "#1");
  const auto [checkWord, nonce, method] = words;
  if (checkWord != 0 || nonce != 0) {
    if (checkWord != CheckWord(columnKey, nonce)) return Fail(kErrBadEncryptText, "#2");
    encoding.scrambler = MakeScrambler(checkWord, nonce, block.encryptText);
  }
  encoding.method = method;
  return method == 0 || MethodName(method) || Fail(kErrBadEncryptText, "#3");
}

// A packed value takes as much of its record's memory as it unpacks to. Its packed bytes count before it is read, and
// what it grows by as it unpacks counts as well: it may not take the record to its size limit.
class Unpacking {
 public:
  // `raw` (may be null) holds the record that the value belongs to.
  Unpacking(ZKS_RAWDesc* raw, uint32_t packedSize)
      : raw_(raw && raw->checksSize ? raw : nullptr), packed_(packedSize) {}

  size_t Limit() const { return raw_ ? packed_ + Room() - 1 : kMaxCodecOutput; }

  // After a value has outgrown the limit.
  void Refuse() const {
    if (raw_) (void)CountRecordBytes(*raw_, Room());  // Reaches the limit on purpose, which sets its error.
  }

  // After a value has unpacked within the limit.
  void Count(size_t unpackedSize) const {
    if (raw_ && unpackedSize > packed_) (void)CountRecordBytes(*raw_, unpackedSize - packed_);  // Within Limit().
  }

 private:
  // Some is left, or the packed bytes would have been refused.
  size_t Room() const { return raw_->recordSizeLimit - raw_->recordSize; }

  ZKS_RAWDesc* raw_;
  size_t packed_;
};

[[nodiscard]] RawValuePtr Decompress(const ZKS_RawColumnData& packed, uint32_t method, ZKS_TXTDecodeDesc*& decoder,
                                     const Unpacking& unpacking) {
  if (!decoder || decoder->method != method)
    CloseByteDecoder(std::exchange(decoder, OpenByteDecoder(MethodName(method))));
  ZKS_MethodData data = {.size = static_cast<int32_t>(packed.length), .data = packed.data};
  if (!decoder) return nullptr;
  if (!DecodeBytesWithin(decoder, &data, unpacking.Limit())) {
    if (OutgrewLimit(*decoder)) unpacking.Refuse();
    return nullptr;
  }
  const MemPtr<void> owner(data.data);
  unpacking.Count(data.size);
  const std::string_view bytes(static_cast<const char*>(data.data), data.size);
  RawValuePtr value = MakeRawText(packed.name, bytes);
  if (!value) return nullptr;
  // Text that came from a file was compressed without its NUL.
  if (bytes.ends_with('\0') || !IsTextKindFormat(packed.formatName)) --value->length;
  std::ranges::copy(packed.formatName, value->formatName);
  std::ranges::copy(packed.storageName, value->storageName);
  return value;
}

// Passes over the data of a block that has been refused, keeping the reason unless the file is cut short too.
[[nodiscard]] RawValuePtr RefuseBlock(HZFILE file, const BlockHeader& block) {
  (void)SkipBytes(file, block.column.length, kColumnData, block.column.name);
  return nullptr;
}

[[nodiscard]] RawValuePtr ReadBlockData(HZFILE file, const BlockHeader& block, uint32_t columnKey,
                                        ZKS_TXTDecodeDesc*& decoder, ZKS_RAWDesc* record = nullptr) {
  const uint32_t size = block.column.length;
  Encoding encoding;
  RawValuePtr value = FindEncoding(block, columnKey, encoding) ? AllocRawValue(size) : nullptr;
  if (!value) return RefuseBlock(file, block);
  char* data = value->data;
  *value = block.column;
  value->data = data;
  if (!ReadStartOf(file, size, data, size, kColumnData, block.column.name)) return nullptr;
  encoding.scrambler.Apply({data, size});
  return encoding.method ? Decompress(*value, encoding.method, decoder, Unpacking(record, size)) : std::move(value);
}

// Documents that will be stored in files of their own do not count towards a record's size. `column` (may be null)
// learns what the value is, but not its bytes.
[[nodiscard]] bool AttachBlock(HZFILE file, const BlockHeader& block, ZKS_RAWDesc& raw, ZKS_RawColumnData* column,
                               uint32_t columnKey, ZKS_TXTDecodeDesc*& decoder) {
  const bool isAlone = EqualsNoCase(block.column.storageName, "ALONE");
  const bool fits = isAlone || CountRecordBytes(raw, block.column.length);
  RawValuePtr value =
      fits ? ReadBlockData(file, block, columnKey, decoder, isAlone ? nullptr : &raw) : RefuseBlock(file, block);
  if (value && column) {
    *column = {.length = value->length};
    std::ranges::copy(value->name, column->name);
    std::ranges::copy(value->formatName, column->formatName);
    std::ranges::copy(value->storageName, column->storageName);
  }
  return AttachRawValue(raw, std::move(value));
}

// The caller gets the bytes in a block of their own.
[[nodiscard]] bool HandOver(RawValuePtr value, ZKS_RawColumnData& column) {
  MemPtr<char> data = value ? AllocZeroed<char>(size_t{value->length} + 1) : nullptr;
  if (!data) return false;
  std::copy_n(value->data, value->length, data.get());
  column = *value;
  column.data = data.release();
  return true;
}

Outcome ReadColumn(HZFILE file, ZKS_RAWDesc* raw, ZKS_RawColumnData* column, uint32_t columnKey,
                   ZKS_TXTDecodeDesc*& decoder) {
  if (column) *column = {};
  BlockHeader block;
  if (const Outcome outcome = ReadBlockHeader(file, block); outcome != kRead) return outcome;
  const bool succeeded = raw      ? AttachBlock(file, block, *raw, column, columnKey, decoder)
                         : column ? HandOver(ReadBlockData(file, block, columnKey, decoder), *column)
                                  : SkipBytes(file, block.column.length, kColumnData, block.column.name);
  return succeeded ? kRead : kFailed;
}

// Reads the columns into the current record of `raw`, or with `skip` past them.
[[nodiscard]] bool ReadColumns(ZKS_RAWDesc& raw, bool skip) {
  Outcome outcome = kRead;
  while (outcome == kRead)
    outcome = ReadColumn(raw.dataFile, skip ? nullptr : &raw, nullptr, raw.columnKey, raw.decoder);
  return outcome == kEnded;
}

// Leaves the file at the next record after the one at `start`, which has failed with the last error. One refused for
// its values is passed by its own frame; one whose frame is damaged, there or further on, reaches to the next record
// that holds up. False when the file cannot be read.
[[nodiscard]] bool PassFailedRecord(ZKS_RAWDesc& raw, uint64_t start) {
  bool isDamaged = Z_GetLastError() == kErrBadTransFile;
  const ErrorLock keepsTheCause;
  if (!isDamaged) isDamaged = !ReadColumns(raw, true);
  if (Z_FileError(raw.dataFile)) return false;
  DeadEnds deadEnds;
  return !isDamaged || ResumeAfterDamage(raw, start, kRecordBoundary, [&](FileSearch& search, uint64_t offset) {
    return RecordHoldsUp(search, offset, deadEnds);
  });
}

}  // namespace
}  // namespace qmv::trans

namespace qmv {

[[nodiscard]] bool StartTransFile(ZKS_RAWDesc& raw) {
  uint32_t charset = 0;
  if (ZKF_ReadTRANSRecord(raw.dataFile, nullptr, nullptr, nullptr, &charset, nullptr) != trans::kRead || charset == 0) {
    Z_ClearError();  // Whatever is wrong there will fail the first record.
    return Z_SeekFile(raw.dataFile, 0);
  }
  return !CharsetsDiffer(raw.inputCharset, charset) || ChangeRawInputCharset(raw, charset);
}

[[nodiscard]] bool ReadTransRecord(ZKS_RAWDesc& raw, bool skip) {
  const uint64_t start = Z_GetFileOffset(raw.dataFile);
  ZKS_RawRecordData unwanted;
  const int header =
      ZKF_ReadTRANSRecord(raw.dataFile, raw.record ? raw.record : &unwanted, nullptr, nullptr, nullptr, nullptr);
  const bool succeeded = header == trans::kEnded || (header == trans::kRead && trans::ReadColumns(raw, skip));
  if (!succeeded && !trans::PassFailedRecord(raw, start)) {
    const ErrorLock keepsTheCause;
    AbandonDataFile(raw.dataFile, kErrBadTransFile, "");
  }
  raw.recordOffset = Z_GetFileOffset(raw.dataFile);
  return succeeded;
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_ReadTRANSRecord(HZFILE file, ZKS_RawRecordData* record, uint64_t* source, int* length,
                                      uint32_t* charset, float* version) {
  if (!file) return RefuseCall(RawCall::kReadTransRecord, int{trans::kFailed});
  trans::RecordHeader header;
  const trans::Outcome outcome = trans::ReadRecordHeader(file, header, {charset, version}, record == nullptr);
  if (outcome != trans::kRead) return outcome;
  if (source) *source = header.sourceOffset;
  if (length) *length = static_cast<int>(header.sourceLength);
  if (record) {
    record->securityCode = header.securityCode;
    record->groupCode = header.groupCode;
    SetFieldText(record->password, header.password);
  }
  return outcome;
}

ZKF_NODISCARD int ZKF_ReadTRANSColumn(HZFILE file, ZKS_RAWDesc* raw, ZKS_RawColumnData* column, uint32_t columnKey,
                                      ZKS_TXTDecodeDesc** decoder) {
  if (column) *column = {};
  if (!file) return RefuseCall(RawCall::kReadTransColumn, int{trans::kFailed});
  ZKS_TXTDecodeDesc* ownDecoder = nullptr;
  const ScopeExit closeOwnDecoder([&] { CloseByteDecoder(ownDecoder); });
  return Guarded(trans::kFailed,
                 [&] { return trans::ReadColumn(file, raw, column, columnKey, decoder ? *decoder : ownDecoder); });
}

ZKF_NODISCARD int ZKF_ReadRecordTRANS(ZKS_RAWDesc* raw, int skip) {
  if (!raw) return RefuseCall(RawCall::kReadRecordTrans, 0);
  return !raw->dataFile || Guarded(false, [&] { return ReadTransRecord(*raw, skip); });
}

ZKF_NODISCARD int ZKF_GetSourceTRANS(HZFILE file, uint64_t offset, uint64_t* source, int* length) {
  if (!file) return RefuseCall(RawCall::kSourceTrans, 0);
  if (!Z_SeekFile(file, offset)) return 0;
  trans::RecordHeader header;
  trans::BlockHeader first = {};
  // Only the first block's name and storage matter, so its data needs no key.
  const bool found = trans::ReadRecordHeader(file, header, {}, false) == trans::kRead &&
                     trans::ReadBlockHeader(file, first) != trans::kFailed &&
                     trans::SkipBytes(file, first.column.length, trans::kColumnData, first.column.name);
  const bool hasHighHalf = EqualsNoCase(first.column.name, kDocumentNumberColumn);
  const uint64_t highHalf = hasHighHalf ? WholeNumber(TrimAscii(first.column.storageName)).value_or(0) : 0;
  if (source) *source = found ? highHalf << 32 | header.sourceOffset : 0;
  if (length) *length = found ? static_cast<int>(header.sourceLength) : 0;
  return found;
}
