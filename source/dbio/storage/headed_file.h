// A file of chunks behind a header: the data file, the column image file and the side files.
//
//    0  24   version, stamps and flags (file_header.h)
//   24  u64  head of the chain of free extents
//   32  u64  end of the used space
//   40       the tail, which is each kind of file's own
#pragma once

#include <string>

#include "storage/chunk_file.h"
#include "storage/file_header.h"

namespace qmv {

constexpr size_t kHeadedFileSize = 40;     // Without a tail.
constexpr uint32_t kFileLostSpace = 0x40;  // Header flag: free space was given up; only a rebuild wins it back.

// Destroying one closes it without writing, and without cutting the file.
struct HeadedFile {
  FilePtr file;  // Null while closed.
  FileHeader header;
  ZKS_ChunkFile chunks;
  bool busy = false;  // A write is under way, or has failed; then all writing is refused.
};

// Makes a file without chunks.
[[nodiscard]] bool CreateHeadedFile(const std::string& path, const FileHeader& header, ByteSpan tail = {});
// Fills `tail` too. A failure leaves the object closed.
[[nodiscard]] bool OpenHeadedFile(HeadedFile& headed, const std::string& path, bool readOnly,
                                  std::span<uint8_t> tail = {});

// For a reader, once another handle has saved the file: the header and the bounds of the chunks as they now are.
[[nodiscard]] bool RereadHeadedFile(HeadedFile& headed);
// Writes the chunks, then the header with a new stamp. It neither looks at `busy` nor sets it.
[[nodiscard]] bool SaveHeadedFile(HeadedFile& headed, ByteSpan tail = {});
// Saves when the file is open and its chunks have changed. Refused when busy; a failure leaves it busy.
[[nodiscard]] bool FlushHeadedFile(HeadedFile& headed, ByteSpan tail = {});

// Writes nothing. The file is cut back when it has shrunk, that was committed (CommitSpace) and it is not busy.
void CloseHeadedFile(HeadedFile& headed);

}  // namespace qmv
