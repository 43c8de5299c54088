/*
 * Creates, opens, rereads, saves and closes files in which chunks follow a header. The header
 * records the head of the extent chain and the end of the space in use; while a file is open, the
 * chunk file's space manager keeps both. Saving therefore flushes the chunks first and then writes
 * the header with the resulting values.
 */
#include "storage/headed_file.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/file_version.h"
#include "kit/files.h"

namespace qmv {
namespace {

ByteVector EncodeHeader(const FileHeader& header, uint64_t chainHead, uint64_t end, ByteSpan tail) {
  ByteVector bytes;
  bytes.reserve(kHeadedFileSize + tail.size());
  AppendFileHeader(bytes, header);
  AppendLE<uint64_t>(bytes, chainHead);
  AppendLE<uint64_t>(bytes, end);
  AppendBytes(bytes, tail);
  return bytes;
}

}  // namespace

[[nodiscard]] bool CreateHeadedFile(const std::string& path, const FileHeader& header, ByteSpan tail) {
  // The chain starts empty, and the first chunk goes right behind the header: a tail of 64 bytes
  // puts the end at 104.
  return CreateFileWith(path, EncodeHeader(header, 0, kHeadedFileSize + tail.size(), tail));
}

[[nodiscard]] bool OpenHeadedFile(HeadedFile& headed, const std::string& path, bool readOnly, std::span<uint8_t> tail) {
  headed = {};
  FilePtr file(Z_OpenFile(path.c_str(), readOnly ? kOpenRead : kOpenReadWrite));
  ByteVector bytes(kHeadedFileSize + tail.size());
  if (!file || !ReadFileHeader(file.get(), bytes, headed.header)) return false;

  ByteReader reader(ByteSpan(bytes).subspan(kFileHeaderSize));
  const auto chainHead = reader.Read<uint64_t>();
  const auto end = reader.Read<uint64_t>();
  std::ranges::copy(reader.rest(), tail.begin());
  // A writer would put its next chunk into the header.
  if (!readOnly && end < bytes.size()) return FailOnFile(kErrDamagedChunk, path);

  InitChunkFile(headed.chunks, file.get(), headed.header.version, chainHead, end);
  headed.chunks.space.lossMark = kFileLostSpace;
  // The chunk file has only the raw handle; `headed` owns the file and must outlive its use.
  headed.file = std::move(file);
  return true;
}

[[nodiscard]] bool RereadHeadedFile(HeadedFile& headed) {
  uint8_t bytes[kHeadedFileSize];
  // Decoded into a local, so a failed read leaves the object as it was. The owner's tail is not
  // read again.
  FileHeader header;
  if (!ReadFileHeader(headed.file.get(), bytes, header)) return false;
  ByteReader reader(ByteSpan(bytes).subspan(kFileHeaderSize));
  const auto chainHead = reader.Read<uint64_t>();
  const auto end = reader.Read<uint64_t>();
  headed.header = header;
  InitSpaceManager(headed.chunks.space, headed.chunks.file, chainHead, end);
  // InitSpaceManager is not given the loss mark, so it is set again.
  headed.chunks.space.lossMark = kFileLostSpace;
  // What was read ahead, or is held in place, may be of before the save.
  InvalidateWindows(headed.chunks.windows);
  headed.chunks.viewed.reset();
  return true;
}

[[nodiscard]] bool SaveHeadedFile(HeadedFile& headed, ByteSpan tail) {
  if (!FlushChunkFile(headed.chunks)) return false;
  const ZKS_SpaceManager& space = headed.chunks.space;
  AdvanceTimeStamp(headed.header.modified);
  if (space.lost) headed.header.flags |= kFileLostSpace;
  return WriteAllAt(headed.file.get(), 0, EncodeHeader(headed.header, space.chainHead, space.end, tail)) &&
         FlushByOption(headed.file.get());
}

[[nodiscard]] bool FlushHeadedFile(HeadedFile& headed, ByteSpan tail) {
  if (!headed.file) return true;
  if (headed.busy || HasChunkFileFailed(headed.chunks)) return false;
  // Only chunks count here: a change to nothing but the tail or the flags is not written by this
  // call.
  if (!HasUnsavedChunks(headed.chunks)) return true;
  headed.busy = true;
  // A failed save leaves `busy` set, so later flushes are refused and CloseHeadedFile skips
  // CloseChunkFile.
  if (!SaveHeadedFile(headed, tail)) return false;
  headed.busy = false;
  return true;
}

void CloseHeadedFile(HeadedFile& headed) {
  if (!headed.busy) CloseChunkFile(headed.chunks);
  headed = {};
}

}  // namespace qmv
