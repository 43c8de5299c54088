/*
 * Loads stored record images and follows what they refer to outside the data file. OpenImageReader
 * gets the index entry, reads the chunk and lets ImageWalker split it into sections by the store's
 * column table. From those sections, ReleaseImageContents gives up side values, owned files and
 * the chunk, while ReadRecordBytes collects the same contents for a comparison. The sections point
 * into the reader's image, which must stay unchanged while they are in use.
 */
#include "storage/record/image_reader.h"

#include <zunkit/file_system.h>

#include <array>

#include "foundation/errors.h"
#include "storage/record/value_contents.h"

namespace qmv {

bool FailOnDamagedImage(const ZKS_DBStore& store) { return FailOnFile(kErrDamagedChunk, store.data.headed.file.get()); }

// Reading the head leaves `reader_` at the first section, which relies on `reader_` being declared
// before `head_`. With 5 columns in the image and 7 in the table, the first 5 are walked.
ImageWalker::ImageWalker(const ZKS_DBStore& store, ByteSpan image, uint8_t status)
    : store_(&store), reader_(image), head_(ReadImageHead(reader_, status)), columns_(store.data.columns) {
  columns_ = columns_.first(std::min<size_t>(columns_.size(), head_.columnCount));
  if (!reader_.ok()) failed_ = !FailOnDamagedImage(store);
}

[[nodiscard]] bool ImageWalker::Next() {
  // An image that ends between two sections ends the walk without a failure, even when the head
  // counts more columns.
  if (failed_ || steps_ == columns_.size() || reader_.AtEnd()) return false;
  if (ReadSection(reader_, columns_[steps_++], section_)) return true;
  failed_ = true;
  return FailOnDamagedImage(*store_);
}

[[nodiscard]] bool OpenImageReader(ZKS_DBStore& store, uint32_t recordID, ZKS_ImageReader& reader) {
  // RemoveRecords uses one reader for many records, so the last one's extent and sections must go
  // before the early return for a record without an image.
  reader.extent = {};
  reader.sections.clear();
  if (!GetRecordEntry(store.index, recordID, reader.entry)) return false;
  if (reader.entry.position == 0) return true;
  if (!ReadChunk(store.data.headed.chunks, reader.entry.position, reader.image, &reader.extent)) return false;

  ImageWalker walker(store, reader.image, reader.entry.status);
  reader.head = walker.head();
  while (walker.Next()) reader.sections.push_back(walker.section());
  return !walker.failed();
}

// Only DOCUMENT and BIT sections refer to anything outside the image; values of other kinds than
// the two below need no release.
[[nodiscard]] bool ReleaseSectionContents(ZKS_DBStore& store, const ZKS_ColumnEntry& column,
                                          const ImageSection& section) {
  return !HoldsDocuments(column) || ForEachStoredDocument(section, [&](const StoredDocument& value) {
    if (value.kind() == kStoredInSideFile) {
      ZKS_SideFile* side = GetSideFile(store, column.type);
      return side && FreeSideValue(*side, value.sidePosition());
    }
    if (value.kind() == kStoredInOwnFile) {
      std::string path;
      if (!MapOwnedFileName(store, value.path(), path)) return false;
      AddPendingFileName(store.releasedFiles, path);
    }
    return true;
  });
}

namespace {

[[nodiscard]] bool CollectSectionContents(ZKS_DBStore& store, const ZKS_ColumnEntry& column,
                                          const ImageSection& section, RecordBytes& bytes) {
  return !HoldsDocuments(column) || ForEachStoredDocument(section, [&](const StoredDocument& value) {
    if (value.kind() == kStoredInSideFile) {
      ZKS_SideFile* side = GetSideFile(store, column.type);
      return side && ReadSideValue(*side, value.sidePosition(), bytes.sideValues.emplace_back());
    }
    if (value.kind() != kStoredInOwnFile) return true;
    // The path is added before it is mapped and checked, so after a failure `bytes` may hold a
    // part of the record.
    std::string& path = bytes.ownedFiles.emplace_back();
    return MapOwnedFileName(store, value.path(), path) &&
           (Z_IsValidFileName(path.c_str()) || FailOnFile(kErrNoSuchFile, path));
  });
}

}  // namespace

[[nodiscard]] bool ReadRecordBytes(ZKS_DBStore& store, uint32_t recordID, RecordBytes& bytes) {
  const auto queuesSeen =
      ReadThroughQueues(std::array{&store.data.headed, &store.textFile.headed, &store.bitFile.headed});
  ZKS_ImageReader reader;
  bytes = {};
  if (!OpenImageReader(store, recordID, reader)) return false;
  for (size_t slot = 0; slot < reader.sections.size(); ++slot) {
    if (!CollectSectionContents(store, store.data.columns[slot], reader.sections[slot], bytes)) return false;
  }
  // The image is moved out last, when its sections have served.
  bytes.image = std::move(reader.image);
  return true;
}

// The chunk is freed only when all contents that its sections name have been given up.
[[nodiscard]] bool ReleaseImageContents(ZKS_DBStore& store, const ZKS_ImageReader& reader) {
  for (size_t slot = 0; slot < reader.sections.size(); ++slot) {
    if (!ReleaseSectionContents(store, store.data.columns[slot], reader.sections[slot])) return false;
  }
  return FreeChunkExtent(store.data.headed.chunks, reader.extent);
}

}  // namespace qmv
