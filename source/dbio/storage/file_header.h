// How the header of every record file begins.
//
//    0  f32  format version
//    4  7    creation stamp
//   11  7    modification stamp
//   18  2    zero
//   20  u32  flags
#pragma once

#include <zunkit/file.h>

#include <span>
#include <string>

#include "foundation/file_version.h"
#include "kit/bytes.h"

namespace qmv {

constexpr size_t kFileHeaderSize = 24;
constexpr size_t kFileFlagsOffset = 20;
// Flags that all these files share; the other bits are each file's own.
constexpr uint32_t kFileMustNotOpen = 0x8000;

struct FileHeader {
  float version = 0;
  PackedDate created{};
  PackedDate modified{};
  uint32_t flags = 0;
};

// With `after`, a packed date that may be null, the modification stamp is later than that date.
FileHeader NewFileHeader(float version, const uint8_t* after = nullptr);
void AppendFileHeader(ByteVector& out, const FileHeader& header);

// Reads the file's whole header into `bytes` and decodes its beginning. Refuses an unknown version, and a file that
// must not be opened.
[[nodiscard]] bool ReadFileHeader(HZFILE file, std::span<uint8_t> bytes, FileHeader& header);

// Hands what was written to the system, and to the disk when the flush option says so.
[[nodiscard]] bool FlushByOption(HZFILE file);
// Makes a file of just these bytes, flushed likewise.
[[nodiscard]] bool CreateFileWith(const std::string& path, ByteSpan bytes);

}  // namespace qmv
