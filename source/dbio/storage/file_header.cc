/*
 * Encodes and checks the 24 bytes that begin every record file, and creates such files whole.
 * AppendFileHeader and ReadFileHeader must keep the same field order.
 */
#include "storage/file_header.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "kit/files.h"
#include "kit/owned.h"

namespace qmv {

FileHeader NewFileHeader(float version, const uint8_t* after) {
  FileHeader header{.version = version};
  // Advancing from a copy of `after`, instead of from zero, is what puts the modification stamp
  // past that date. `after` must hold as many bytes as a stamp.
  if (after) std::copy_n(after, header.modified.size(), header.modified.begin());
  AdvanceTimeStamp(header.created);
  AdvanceTimeStamp(header.modified);
  return header;
}

void AppendFileHeader(ByteVector& out, const FileHeader& header) {
  AppendLE<float>(out, header.version);
  AppendBytes(out, header.created);
  AppendBytes(out, header.modified);
  AppendLE<uint16_t>(out, 0);
  AppendLE<uint32_t>(out, header.flags);
}

[[nodiscard]] bool ReadFileHeader(HZFILE file, std::span<uint8_t> bytes, FileHeader& header) {
  // `bytes` must have room for at least the 24 bytes decoded here; callers decode what follows. A
  // file shorter than `bytes` is refused.
  if (!ReadExactAt(file, 0, bytes)) return false;
  ByteReader reader(bytes);
  header.version = reader.Read<float>();
  std::ranges::copy(reader.Take(header.created.size()), header.created.begin());
  std::ranges::copy(reader.Take(header.modified.size()), header.modified.begin());
  reader.Read<uint16_t>();
  header.flags = reader.Read<uint32_t>();
  if (!CheckFileVersion(header.version, file)) return false;
  return !(header.flags & kFileMustNotOpen) || Fail(kErrFileRefused);
}

[[nodiscard]] bool FlushByOption(HZFILE file) {
  return Z_FlushFile(file, Settings().flushToDisk ? kFlushToDisk : kFlushToSystem);
}

[[nodiscard]] bool CreateFileWith(const std::string& path, ByteSpan bytes) {
  FilePtr file(Z_CreateFile(path.c_str()));
  // Closing counts as a step that can fail, so success is reported only after it.
  return file && WriteAll(file.get(), bytes) && FlushByOption(file.get()) && CloseWrittenFile(file);
}

}  // namespace qmv
