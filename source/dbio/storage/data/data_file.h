// The data file: record images, the column table and the format string, each a chunk behind a 104-byte header.
//
//     0  40   as in every headed file (headed_file.h)
//    40  u64  number of entries in the column table
//    48  u64  position of the column table, 0 for none
//    56  u64  position of the format string, which is stored with its NUL; 0 for none
//    64  u32  storage mode, in the top four bits
//    68  16   name of the byte method that compresses stored text
//    84  16   record serial: 32 packed decimal digits
//   100  4    zero
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "foundation/file_names.h"
#include "storage/data/column_table.h"
#include "storage/headed_file.h"

namespace qmv {

// Flags of the header, beside kFileLostSpace.
constexpr uint32_t kDataHasTextFile = 0x01;  // That side file has been opened for writing.
constexpr uint32_t kDataHasBitFile = 0x02;
constexpr uint32_t kDataSerialStarted = 0x08;
constexpr uint32_t kDataSerialOverflowed = 0x10;
constexpr uint32_t kDataHasNumberCodes = 0x20;  // Older column tables leave them to the host's definitions.

// The address limits; all but the default are also their storage mode's bit. Despite the name they bound no position:
// they choose how weights are scaled.
constexpr uint32_t kAddressLimit28 = 0x10000000;
constexpr uint32_t kAddressLimit29 = 0x20000000;
constexpr uint32_t kAddressLimit30 = 0x40000000;
constexpr uint32_t kAddressLimitDefault = 0x80000000;
constexpr uint32_t kStorageModeBits = 0xF0000000;

// The header's tail, but for the column count.
struct ZKS_DataFileHeader {
  uint64_t tablePosition = 0;
  uint64_t formatPosition = 0;
  uint32_t storageMode = 0;
  char byteMethod[16] = {};
  std::array<uint8_t, 16> serial{};
};

struct DataFile {
  HeadedFile headed;  // Its `busy` guards the whole store's record operations; its header has the flags.
  uint32_t databaseID = 0;
  ZKS_DataFileHeader tail;
  ColumnTable columns;
  std::string formatString;  // Empty for none.
};

[[nodiscard]] inline bool IsDataFileOpen(const DataFile& data) { return data.headed.file != nullptr; }
uint32_t AddressLimit(const DataFile& data);
// The bits that the option gives to new files.
uint32_t StorageModeByOption();

// Makes a file without columns, in the storage mode that the option names.
[[nodiscard]] bool CreateDataFile(const std::string& path, const FileHeader& header);
// A failure leaves the object closed.
[[nodiscard]] bool OpenDataFile(DataFile& data, std::string_view directory, uint32_t databaseID, bool readOnly,
                                FileVariant variant = FileVariant::kLive);
// Writes the chunks and the header, whether or not they have changed. An older table, which lacks the number codes,
// is written anew; the extent of the old one is given back once the header names the new one.
[[nodiscard]] bool SaveDataFile(DataFile& data);
// Writes nothing.
void CloseDataFile(DataFile& data);

// These queue their chunk for the next save.
[[nodiscard]] bool SetColumnTable(DataFile& data, ColumnTable table);
[[nodiscard]] bool SetFormatString(DataFile& data, std::string_view text);

}  // namespace qmv
