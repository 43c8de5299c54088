// A walk over the sections of a stored record image, and the release of what an image holds.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kit/owned.h"
#include "storage/record/image_layout.h"
#include "storage/store.h"

namespace qmv {

// Sets kErrDamagedChunk with the data file's name.
bool FailOnDamagedImage(const ZKS_DBStore& store);

// Borrows the store's column table and the image's bytes.
class ImageWalker {
 public:
  ImageWalker() = default;
  ImageWalker(const ZKS_DBStore& store, ByteSpan image, uint8_t status);

  const ImageHead& head() const { return head_; }
  // The columns that the image has a section for.
  size_t columnCount() const { return columns_.size(); }

  // Steps to the next section. False after the last, and on damage: then failed() tells so, and the error is set.
  [[nodiscard]] bool Next();
  bool failed() const { return failed_; }
  const ZKS_ColumnEntry& column() const { return columns_[steps_ - 1]; }
  const ImageSection& section() const { return section_; }

 private:
  const ZKS_DBStore* store_ = nullptr;
  ByteReader reader_;
  ImageHead head_;
  std::span<const ZKS_ColumnEntry> columns_;
  size_t steps_ = 0;
  ImageSection section_;
  bool failed_ = false;
};

// A stored record that is about to change.
struct ZKS_ImageReader {
  ZKS_RecordEntry entry;
  ZKS_ChunkExtent extent;
  ByteVector image;
  ImageHead head;
  std::vector<ImageSection> sections;  // By the table's slots; later columns have none. They point into `image`.
};

// Until the returned guard goes, reads of `files` see the chunks queued for them, where a record that the change has
// written before is found; then each file reads as it did before, so that the guards may nest.
template <size_t N>
[[nodiscard]] auto ReadThroughQueues(const std::array<HeadedFile*, N>& files) {
  std::array<bool, N> before{};
  for (size_t place = 0; place < N; ++place) before[place] = std::exchange(files[place]->chunks.readsQueue, true);
  return ScopeExit([files, before] {
    for (size_t place = 0; place < N; ++place) files[place]->chunks.readsQueue = before[place];
  });
}

// A removed record, and one without an image, has no sections and no extent.
[[nodiscard]] bool OpenImageReader(ZKS_DBStore& store, uint32_t recordID, ZKS_ImageReader& reader);

// Gives up the side values and the owned files of a section. The files are deleted by the store's next flush.
[[nodiscard]] bool ReleaseSectionContents(ZKS_DBStore& store, const ZKS_ColumnEntry& column,
                                          const ImageSection& section);
// The same for all sections, and the image's own chunk.
[[nodiscard]] bool ReleaseImageContents(ZKS_DBStore& store, const ZKS_ImageReader& reader);

// All that a read of a record meets, in every file: its image, the side values that it names, and the owned files,
// which must be there. Compared with the same of another store, it tells whether the record reads alike in both.
struct RecordBytes {
  ByteVector image;
  std::vector<ByteVector> sideValues;
  std::vector<std::string> ownedFiles;

  bool operator==(const RecordBytes&) const = default;
};
// As the store sees the record, with what waits to be written: after a failed flush, as its change was to leave it.
[[nodiscard]] bool ReadRecordBytes(ZKS_DBStore& store, uint32_t recordID, RecordBytes& bytes);

}  // namespace qmv
