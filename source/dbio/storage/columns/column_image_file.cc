/*
 * Creates, opens, flushes and closes the column image file and keeps its list of columns in step
 * with the header. The list is a chunk of its own, and the header's tail holds its position and
 * count. SetImageColumns changes the list in memory and in the queue; FlushColumnImageFile then
 * brings the chunk and the tail to the file.
 */
#include "storage/columns/column_image_file.h"

#include "foundation/errors.h"
#include "kit/files.h"
#include "storage/rebuild/swap_mark.h"
#include "storage/store.h"

namespace qmv {
namespace {

constexpr float kColumnImageFileVersion = 6.1F;

using HeaderTail = std::array<uint8_t, 2 * sizeof(uint64_t)>;
constexpr size_t kCountOffset = 0;
constexpr size_t kListOffset = 8;

std::string PathOf(std::string_view directory, uint32_t databaseID, FileVariant variant) {
  return MakeDBFileName(directory, databaseID, DBFileKind::kColumnImages, variant);
}

}  // namespace

[[nodiscard]] bool CreateColumnImageFile(std::string_view directory, uint32_t databaseID, FileVariant variant,
                                         const ColumnTable& columns) {
  const std::string path = PathOf(directory, databaseID, variant);
  // Declared before images, so that on a failure it runs after images is destroyed.
  ScopeExit deleteFile([&] { DeleteFileQuietly(path.c_str()); });
  ZKS_ColumnImageFile images;
  // The file starts with a zero tail, which opens as an empty list; the flush at the end makes the
  // header point at the real one.
  if (!CreateHeadedFile(path, NewFileHeader(kColumnImageFileVersion), HeaderTail{}) ||
      !OpenColumnImageFile(images, directory, databaseID, false, variant) || !SetImageColumns(images, columns) ||
      !FlushColumnImageFile(images)) {
    return false;
  }
  deleteFile.Dismiss();
  return true;
}

[[nodiscard]] bool OpenColumnImageFile(ZKS_ColumnImageFile& images, std::string_view directory, uint32_t databaseID,
                                       bool readOnly, FileVariant variant) {
  HeaderTail tail;
  if (!OpenRecordFile(directory, databaseID, DBFileKind::kColumnImages, variant, readOnly,
                      [&](const std::string& path) { return OpenHeadedFile(images.headed, path, readOnly, tail); }))
    return false;
  // The headed file is open by now, so a list that cannot be read has to close it again.
  ScopeExit close([&] { CloseColumnImageFile(images); });
  images.listPosition = LoadLE<uint64_t>(&tail[kListOffset]);
  const auto count = LoadLE<uint64_t>(&tail[kCountOffset]);
  if (!ReadColumnTable(images.headed.chunks, images.listPosition, count, kErrDamagedChunk, images.columns))
    return false;
  close.Dismiss();
  return true;
}

[[nodiscard]] bool FlushColumnImageFile(ZKS_ColumnImageFile& images) {
  HeaderTail tail;
  StoreLE<uint64_t>(&tail[kCountOffset], images.columns.size());
  StoreLE<uint64_t>(&tail[kListOffset], images.listPosition);
  return FlushHeadedFile(images.headed, tail);
}

void CloseColumnImageFile(ZKS_ColumnImageFile& images) {
  CloseHeadedFile(images.headed);
  images.listPosition = 0;
  images.columns.clear();
}

[[nodiscard]] bool SetImageColumns(ZKS_ColumnImageFile& images, ColumnTable columns) {
  // Stored first: if that fails, the list in memory is still the one that describes the images.
  if (!StoreColumnTable(images.headed.chunks, columns, images.listPosition)) return false;
  images.columns = std::move(columns);
  return true;
}

[[nodiscard]] bool NeedColumnImageFile(ZKS_DBStore& store) {
  if (IsColumnImageFileOpen(store.images)) return true;
  // A shared store opens the file read-only. AdoptStoreFile follows an opening made here, and is
  // not called when the file was open already.
  return OpenColumnImageFile(store.images, store.directory, store.databaseID, store.shared, store.variant) &&
         AdoptStoreFile(store, store.images.headed);
}

}  // namespace qmv
