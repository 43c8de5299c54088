/*
 * Picks the side file that belongs to a column type, opens it, and stores each content in it as
 * one chunk.
 */
#include "storage/columns/side_file.h"

#include "storage/rebuild/swap_mark.h"

namespace qmv {

std::string SideFilePath(std::string_view directory, uint32_t databaseID, FileVariant variant, ColumnType type) {
  return MakeDBFileName(directory, databaseID, type == ColumnType::kBit ? DBFileKind::kBit : DBFileKind::kText,
                        variant);
}

[[nodiscard]] bool OpenSideFile(ZKS_SideFile& side, std::string_view directory, uint32_t databaseID, bool readOnly,
                                FileVariant variant, ColumnType type) {
  // The same choice as in SideFilePath; the two must agree.
  const DBFileKind kind = type == ColumnType::kBit ? DBFileKind::kBit : DBFileKind::kText;
  return OpenRecordFile(directory, databaseID, kind, variant, readOnly,
                        [&](const std::string& path) { return OpenHeadedFile(side.headed, path, readOnly); });
}

uint64_t WriteSideValue(ZKS_SideFile& side, const ZKS_ChunkPiece& content) {
  // The flag is raised before the store and lowered only after success, so that after a failed
  // write later calls return 0 here.
  if (!side.headed.file || std::exchange(side.headed.busy, true)) return 0;
  uint64_t position = 0;
  if (!StoreChunkPieces(side.headed.chunks, {&content, 1}, position)) return 0;
  side.headed.busy = false;
  return position;
}

}  // namespace qmv
