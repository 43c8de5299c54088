// Side files: the contents of DOCUMENT values (".text") and BIT values (".bit") that lie outside their record's image.
//
// A side file is a headed file without a tail. Each content is one chunk, whose position the image holds.
#pragma once

#include <string_view>

#include "foundation/file_names.h"
#include "storage/data/column_table.h"
#include "storage/headed_file.h"

namespace qmv {

struct ZKS_SideFile {
  HeadedFile headed;
};

// BIT columns have the one file, all other types the other.
std::string SideFilePath(std::string_view directory, uint32_t databaseID, FileVariant variant, ColumnType type);
[[nodiscard]] bool OpenSideFile(ZKS_SideFile& side, std::string_view directory, uint32_t databaseID, bool readOnly,
                                FileVariant variant, ColumnType type);
[[nodiscard]] inline bool FlushSideFile(ZKS_SideFile& side) { return FlushHeadedFile(side.headed); }
inline void CloseSideFile(ZKS_SideFile& side) { CloseHeadedFile(side.headed); }

// Returns the content's position. 0 on failure, which leaves the file refusing further writes.
uint64_t WriteSideValue(ZKS_SideFile& side, const ZKS_ChunkPiece& content);
[[nodiscard]] inline bool ReadSideValue(ZKS_SideFile& side, uint64_t position, ByteVector& content) {
  return ReadChunk(side.headed.chunks, position, content);
}
// The same in two steps, for a reader that brings its own memory for the content once it knows its length.
[[nodiscard]] inline bool ReadSideValueHead(ZKS_SideFile& side, uint64_t position, ChunkHead& head) {
  return ReadChunkHead(side.headed.chunks, position, head);
}
[[nodiscard]] inline bool ReadSideValueBytes(ZKS_SideFile& side, const ChunkHead& head, std::span<uint8_t> content) {
  return ReadChunkPayload(side.headed.chunks, head, content);
}
[[nodiscard]] inline bool FreeSideValue(ZKS_SideFile& side, uint64_t position) {
  return FreeChunk(side.headed.chunks, position);
}

}  // namespace qmv
