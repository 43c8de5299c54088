/*
 * Estimates how many bytes a waiting batch will add, and refuses it when a device lacks the free
 * units or a file would pass the 64-bit limit. For a batch's columns and store, the growth is
 * first summed per device in a list, and only then is each sum held against the free space, so
 * that columns that would fit one by one cannot together overfill a device. The check of a single
 * index has one directory and needs no list. Sizes are only read here, and no space is set aside.
 */
#include "load/update/index_space.h"

#include <zunkit/file_system.h>

namespace qmv {
namespace {

// Index bytes for a byte of text, with one list of terms and with two; and file bytes for a byte that waits.
constexpr uint64_t kIndexGrowth = 5, kTwoListIndexGrowth = 10, kStoreGrowth = 2;

struct DeviceNeed {
  std::string directory;
  uint64_t bytes;
};

// Directories on one device draw on the same free space.
void AddNeed(std::vector<DeviceNeed>& needs, std::string directory, uint64_t bytes) {
  // The names are compared first, which spares a device query for a directory already listed. The
  // entry keeps the name it was made with, so a shortage is reported under the first directory of
  // that device.
  for (DeviceNeed& need : needs) {
    if (need.directory != directory && !Z_IsSameFileDevice(need.directory.c_str(), directory.c_str())) continue;
    need.bytes += bytes;
    return;
  }
  needs.push_back({std::move(directory), bytes});
}

// A file that cannot be measured is left to fail when it is opened.
uint64_t SizeOnDisk(const std::string& path) {
  ErrorLock lock;
  return Z_GetFileSizeEx(path.c_str());
}

[[nodiscard]] bool CanGrow(const std::string& path, uint64_t growth) {
  // The growth is compared with what is left below the maximum, because adding it to the size
  // could wrap.
  return growth == 0 || growth < UINT64_MAX - SizeOnDisk(path) || FailOnFile(kErrFileOverflow, path);
}

[[nodiscard]] bool AddIndexNeed(std::vector<DeviceNeed>& needs, uint32_t databaseID, const ColumnWork& entry) {
  const ZKS_ColumnDict& column = entry.column;
  // 1,000 queued bytes count as 5,000, or as 10,000 in ngram mode. The cast comes first so that
  // the product is computed in 64 bits.
  uint64_t growth = static_cast<uint64_t>(entry.queuedBytes) * (column.ngramMode ? kTwoListIndexGrowth : kIndexGrowth);
  if (growth == 0 && !entry.keptIndex) return true;
  const std::string directory(FieldText(column.indexPath));
  const std::string keyFile = MakeIndexFileName(directory, databaseID, column.columnId, IndexFileKind::kKeys);
  // A kept handle may have pages that are not on disk yet.
  if (entry.keptIndex) growth += entry.keptIndex->space.end - std::min(entry.keptIndex->space.end, SizeOnDisk(keyFile));
  // The estimate covers both files together, so the directory is charged once; yet either file
  // must be able to take all of it.
  AddNeed(needs, directory, growth);
  return CanGrow(keyFile, growth) &&
         CanGrow(MakeIndexFileName(directory, databaseID, column.columnId, IndexFileKind::kPostings), growth);
}

[[nodiscard]] bool AddStoreNeed(std::vector<DeviceNeed>& needs, const ZKS_DBStore& store) {
  const std::pair<DBFileKind, const HeadedFile*> files[] = {{DBFileKind::kData, &store.data.headed},
                                                            {DBFileKind::kText, &store.textFile.headed},
                                                            {DBFileKind::kBit, &store.bitFile.headed}};
  uint64_t total = 0;
  for (const auto& [kind, file] : files) {
    const uint64_t growth = kStoreGrowth * file->chunks.queuedBytes;
    if (!CanGrow(MakeDBFileName(store.directory, store.databaseID, kind), growth)) return false;
    total += growth;
  }
  // At least one byte is asked for, since HasRoom passes a need of zero unseen; a full device is
  // thus refused even when nothing waits.
  AddNeed(needs, store.directory, std::max<uint64_t>(total, 1));
  return true;
}

// The smaller of the two is subtracted, so a file already longer than `end` gives 0 and not a
// wrapped number.
uint64_t GrowthOf(HZFILE file, uint64_t end) { return end - std::min(end, SizeOnDisk(Z_GetFileName(file))); }

uint64_t IndexGrowth(const ZKS_IndexHandle& index) {
  return GrowthOf(index.file.get(), index.space.end) +
         (index.postings ? GrowthOf(index.postings->headed.chunks.file, index.postings->end()) : 0) +
         (index.aux ? IndexGrowth(*index.aux) : 0);
}

[[nodiscard]] bool HasRoom(const DeviceNeed& need) {
  uint64_t freeUnits = 0;
  uint32_t unitSize = 0;
  if (need.bytes == 0) return true;
  // The division rounds down and the comparison is strict, which makes up for it: 10,000 bytes in
  // units of 4,096 give 2, so at least 3 units must be free.
  return Z_GetFileDeviceFree(need.directory.c_str(), &freeUnits, &unitSize) &&
         (freeUnits > need.bytes / unitSize || FailOnFile(kErrNoFreeSpace, need.directory));
}

}  // namespace

[[nodiscard]] bool CheckIndexSpace(const IndexWork& work, bool withStore) {
  std::vector<DeviceNeed> needs;
  return std::ranges::all_of(work.columns,
                             [&](const ColumnWork& entry) { return AddIndexNeed(needs, work.database.dbId, entry); }) &&
         (!withStore || AddStoreNeed(needs, *work.store)) && std::ranges::all_of(needs, HasRoom);
}

[[nodiscard]] bool CheckBatchSpace(const ZKS_DBStore& store) {
  std::vector<DeviceNeed> needs;
  return AddStoreNeed(needs, store) && std::ranges::all_of(needs, HasRoom);
}

[[nodiscard]] bool CheckBatchSpace(const ZKS_IndexHandle& index, std::string_view directory) {
  return HasRoom({std::string(directory), kStoreGrowth * IndexGrowth(index)});
}

}  // namespace qmv
