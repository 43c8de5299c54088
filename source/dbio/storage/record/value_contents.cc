/*
 * Loads, packs and expands the contents of column values, and finds the files and the charset that
 * they depend on. A ValueContent only borrows its bytes or path; the block that a codec makes
 * belongs to the caller's CodecBlock, which must outlive any content pointing into it. Encoder,
 * decoder, side files and charset are obtained on first use and then kept in the store.
 */
#include "storage/record/value_contents.h"

#include <zunkit/charset.h>

#include "foundation/errors.h"
#include "kit/files.h"
#include "storage/record/image_reader.h"

namespace qmv {
namespace {

constexpr std::string_view kOwnedFilePrefix = "ZUN_";
constexpr uint64_t kMinPackedLength = 193;
constexpr uint64_t kMaxPackedAhead = 16 << 20;  // Several wait in memory at a time.

// The codec replaces the input in `data` by its output, which `room` then owns in place of the
// block it held before. An output without bytes counts as a failure.
template <typename Code>
[[nodiscard]] bool RunCodec(Code code, ZKS_ByteCodec* codec, const ValueContent& input, CodecBlock& room,
                            ValueContent& result) {
  ZKS_MethodData data{input.isFile, static_cast<int32_t>(input.length), const_cast<void*>(input.data)};
  if (!codec || !code(codec, &data)) return false;
  room.reset(static_cast<uint8_t*>(data.data));
  result = {room.get(), static_cast<uint64_t>(data.size)};
  return data.size > 0 || Fail(kErrEmptyValueFile);
}

}  // namespace

[[nodiscard]] bool ContentOfFile(const char* path, ValueContent& content) {
  content = {path, Z_GetFileSizeEx(path), true};
  return content.length != 0 || FailOnFile(kErrEmptyValueFile, path);
}

[[nodiscard]] bool AppendContent(ByteVector& out, const ValueContent& content) {
  if (!content.isFile) {
    AppendBytes(out, content.bytes());
    return true;
  }
  // The tail is taken after the resize, which may move the buffer. When the file cannot be read,
  // `out` keeps the added length.
  out.resize(out.size() + content.length);
  return Z_UploadFromFile(content.path(), std::span(out).last(content.length).data(), content.length);
}

[[nodiscard]] bool IsWorthPacking(const ZKS_ColumnValue& value, const ValueContent& content) {
  return !value.uncompressed && value.storageKind != kStoredAsLink && content.length >= kMinPackedLength;
}

// `content` changes only when packing makes it shorter: 1000 bytes that pack to 1000 stay as they
// are, and the call still succeeds with `gained` false.
[[nodiscard]] bool PackColumnValue(ZKS_DBStore& store, ValueContent& content, CodecBlock& room, bool& gained) {
  gained = false;
  if (content.length > INT32_MAX) return true;  // It could not be expanded again.
  if (!store.encoder) store.encoder.reset(OpenByteEncoder(FieldText(store.data.tail.byteMethod)));
  ValueContent packed;
  if (!RunCodec(EncodeBytes, store.encoder.get(), content, room, packed)) return false;
  gained = packed.length < content.length;
  if (gained) content = packed;
  return true;
}

// Packing here is optional: on any early return or codec failure `value.packed` stays as it was,
// and the caller is not told. The packed bytes lie in `room` and may be no shorter than the
// content.
void PackValueAhead(ZKS_ByteCodec& encoder, ZKS_ColumnValue& value, CodecBlock& room) {
  if (value.storageKind == kStoredAsNull || value.storageKind == kStoredAsLink) return;
  ErrorLock lock;
  ValueContent content = ValueContent::Of(value.bytes()), packed;
  if (value.isFile && !ContentOfFile(value.data, content)) return;
  if (!IsWorthPacking(value, content) || content.length > kMaxPackedAhead) return;
  if (RunCodec(EncodeBytes, &encoder, content, room, packed)) value.packed = packed.bytes();
}

[[nodiscard]] bool ExpandColumnValue(ZKS_DBStore& store, ValueContent& content, CodecBlock& room) {
  if (!store.decoder) store.decoder.reset(OpenByteDecoder(FieldText(store.data.tail.byteMethod)));
  return RunCodec(DecodeBytes, store.decoder.get(), ValueContent(content), room, content);
}

[[nodiscard]] ZKS_SideFile* GetSideFile(ZKS_DBStore& store, ColumnType type) {
  // Every type but BIT shares the text file.
  const bool isBit = type == ColumnType::kBit;
  ZKS_SideFile& side = isBit ? store.bitFile : store.textFile;
  if (side.headed.file) return &side;
  if (!store.shared) store.data.headed.header.flags |= isBit ? kDataHasBitFile : kDataHasTextFile;
  const bool opened = OpenSideFile(side, store.directory, store.databaseID, store.shared, store.variant, type);
  return opened && AdoptStoreFile(store, side.headed) ? &side : nullptr;
}

// Keeps the stored name from the underscore after the number on, and puts this store's directory
// and identifier before it: in database 7, `/a/ZUN_12_5.dat` becomes `ZUN_7_5.dat` in
// `store.directory`. A name without digits, or with nothing after them, is refused.
[[nodiscard]] bool MapOwnedFileName(const ZKS_DBStore& store, std::string_view storedPath, std::string& path) {
  const std::string_view name = storedPath.substr(storedPath.rfind('/') + 1);
  const size_t numberEnd = name.find_first_not_of("0123456789", kOwnedFilePrefix.size());
  if (!StartsWithNoCase(name, kOwnedFilePrefix) || numberEnd == kOwnedFilePrefix.size() ||
      numberEnd == std::string_view::npos || name[numberEnd] != '_') {
    return FailOnDamagedImage(store);
  }
  path = store.directory;
  path.append(kOwnedFilePrefix).append(std::to_string(store.databaseID)).append(name.substr(numberEnd));
  return true;
}

[[nodiscard]] bool GetDatabaseCharset(ZKS_DBStore& store, uint32_t& charset) {
  // kCharsetNone stands for not yet looked up; a failed lookup leaves it so, and the next call
  // tries again.
  if (store.charset == kCharsetNone) {
    ZKS_DatabaseDict database{};
    if (!ZKF_GetDatabaseDict(store.databaseID, nullptr, nullptr, &database)) return false;
    store.charset = database.charset;
  }
  charset = store.charset;
  return true;
}

}  // namespace qmv
