/*
 * Opens, saves and alters the file that holds a database's column table, format string and storage
 * settings. EncodeTail and DecodeTail carry the header's last 64 bytes and must agree field for
 * field. Opening decodes the tail first, since it gives the positions of both chunks, and settles
 * the number codes last, once the columns are known. The setters put new chunk positions into the
 * tail in memory, so it takes SaveDataFile to bring them into the header on disk.
 */
#include "storage/data/data_file.h"

#include <qmvkernel/foundation.h>

#include <algorithm>
#include <utility>

#include "codec/methods.h"
#include "foundation/errors.h"
#include "foundation/settings.h"
#include "storage/rebuild/swap_mark.h"

namespace qmv {
namespace {

constexpr size_t kTailSize = 64;

// By the storage-mode option.
constexpr uint32_t kStorageModes[] = {0, kAddressLimit29, kAddressLimit30, 0, kAddressLimit28};

ByteVector EncodeTail(const ZKS_DataFileHeader& tail, uint64_t columnCount) {
  ByteVector bytes;
  bytes.reserve(kTailSize);
  AppendLE<uint64_t>(bytes, columnCount);
  AppendLE<uint64_t>(bytes, tail.tablePosition);
  AppendLE<uint64_t>(bytes, tail.formatPosition);
  AppendLE<uint32_t>(bytes, tail.storageMode);
  AppendBytes(bytes, AsBytes({tail.byteMethod, sizeof tail.byteMethod}));
  AppendBytes(bytes, tail.serial);
  // The fields come to 8 + 8 + 8 + 4 + 16 + 16 = 60 bytes; this adds the four that fill the tail.
  bytes.resize(kTailSize);
  return bytes;
}

// Returns the column count.
uint64_t DecodeTail(ByteSpan bytes, ZKS_DataFileHeader& tail) {
  ByteReader reader(bytes);
  const auto columnCount = reader.Read<uint64_t>();
  tail.tablePosition = reader.Read<uint64_t>();
  tail.formatPosition = reader.Read<uint64_t>();
  tail.storageMode = reader.Read<uint32_t>();
  SetFieldText(tail.byteMethod, FieldText(AsText(reader.Take(sizeof tail.byteMethod))));
  std::ranges::copy(reader.Take(tail.serial.size()), tail.serial.begin());
  return columnCount;
}

[[nodiscard]] bool ReadFormatString(DataFile& data) {
  if (data.tail.formatPosition == 0) return true;
  ByteSpan bytes;
  if (!ReadChunkWorkBuffer(data.headed.chunks, data.tail.formatPosition, bytes)) return false;
  data.formatString = FieldText(AsText(bytes));
  return true;
}

// For a removed column, whose values are only ever stepped over.
uint8_t AnyNumberCodeOfWidth(uint8_t width) {
  // Any width but 4 and 8 falls to the last code, and the caller's width check refuses it if that
  // does not fit either.
  return width == sizeof(uint32_t) ? kInt32Code : width == sizeof(uint64_t) ? kLargeCode : kBCD32Code;
}

// Takes the codes from the host where the table has none. Either way they must go with the stored widths.
[[nodiscard]] bool SettleNumberCodes(DataFile& data) {
  // The flag stays clear when the codes come from the host, which is how SaveDataFile knows that
  // the table must be rewritten.
  const bool stored = data.headed.header.flags & kDataHasNumberCodes;
  for (ZKS_ColumnEntry& entry : data.columns) {
    if (entry.type != ColumnType::kNumber) continue;
    if (!stored && entry.columnID == 0) {
      entry.numberCode = AnyNumberCodeOfWidth(entry.width);
    } else if (!stored) {
      ZKS_ColumnDict column{};
      if (!ZKF_GetColumnDict(data.databaseID, entry.columnID, nullptr, 0, &column, nullptr)) return false;
      entry.numberCode = column.widthCode;
    }
    if (NumberCodeWidth(entry.numberCode) != entry.width) return FailOnFile(kErrColumnTable, data.headed.file.get());
  }
  return true;
}

}  // namespace

uint32_t AddressLimit(const DataFile& data) {
  // The highest bit wins when several are set: 0x60000000 gives kAddressLimit30.
  for (const uint32_t limit : {kAddressLimit30, kAddressLimit29, kAddressLimit28}) {
    if (data.tail.storageMode & limit) return limit;
  }
  return kAddressLimitDefault;
}

uint32_t StorageModeByOption() {
  const uint32_t option = Settings().storageMode;
  // Options 1, 2 and 4 give the limits 29, 30 and 28; 0, 3 and anything above 4 give 0, which
  // AddressLimit takes for the default.
  return option < std::size(kStorageModes) ? kStorageModes[option] : 0;
}

[[nodiscard]] bool CreateDataFile(const std::string& path, const FileHeader& header) {
  ZKS_DataFileHeader tail{.storageMode = StorageModeByOption()};
  SetFieldText(tail.byteMethod, kDefaultByteMethod);
  return CreateHeadedFile(path, header, EncodeTail(tail, 0));
}

[[nodiscard]] bool OpenDataFile(DataFile& data, std::string_view directory, uint32_t databaseID, bool readOnly,
                                FileVariant variant) {
  DataFile opened;
  opened.databaseID = databaseID;
  data = {};
  uint8_t tail[kTailSize];
  if (!OpenRecordFile(directory, databaseID, DBFileKind::kData, variant, readOnly,
                      [&](const std::string& path) { return OpenHeadedFile(opened.headed, path, readOnly, tail); })) {
    return false;
  }
  const uint64_t columnCount = DecodeTail(tail, opened.tail);
  if (!ReadFormatString(opened) ||
      !ReadColumnTable(opened.headed.chunks, opened.tail.tablePosition, columnCount, kErrColumnTable, opened.columns) ||
      !SettleNumberCodes(opened)) {
    return false;
  }
  data = std::move(opened);
  return true;
}

[[nodiscard]] bool SaveDataFile(DataFile& data) {
  const auto save = [&] { return SaveHeadedFile(data.headed, EncodeTail(data.tail, data.columns.size())); };
  if (data.headed.header.flags & kDataHasNumberCodes) return save();
  // The header on disk names the old table until the new one is saved, so its extent is chained only after that.
  ZKS_ChunkFile& chunks = data.headed.chunks;
  // An owner that already holds freed extents also releases them itself, so its own setting is
  // kept to decide below whether that happens here.
  const bool ownerReleases = std::exchange(chunks.holdsFreedExtents, true);
  const bool tableSet = SetColumnTable(data, data.columns);
  chunks.holdsFreedExtents = ownerReleases;
  // The first save makes the header name the new table, the release then chains the old extent,
  // and the second save records that chain. If the first save fails, nothing is released.
  return tableSet && save() && (ownerReleases || (ReleaseHeldExtents(chunks) && save()));
}

void CloseDataFile(DataFile& data) {
  CloseHeadedFile(data.headed);
  data = {};
}

[[nodiscard]] bool SetColumnTable(DataFile& data, ColumnTable table) {
  // The columns and the flag change only once the chunk is stored, so that a failure does not
  // leave the header claiming codes for the old table.
  if (!StoreColumnTable(data.headed.chunks, table, data.tail.tablePosition)) return false;
  data.columns = std::move(table);
  data.headed.header.flags |= kDataHasNumberCodes;
  return true;
}

[[nodiscard]] bool SetFormatString(DataFile& data, std::string_view text) {
  data.formatString = text;
  // The string's own buffer supplies the NUL, so "abc" takes 4 bytes. Empty text has length 0, not
  // 1, and so no lone NUL is stored.
  const size_t length = text.empty() ? 0 : text.size() + 1;
  return ReplaceChunk(data.headed.chunks, AsBytes({data.formatString.c_str(), length}), data.tail.formatPosition);
}

}  // namespace qmv
