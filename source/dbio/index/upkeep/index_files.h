// Creating, deleting and marking the files of a column's index.
#pragma once

#include "foundation/file_names.h"
#include "index/handle/index_header.h"

namespace qmv {

// Where an index lies.
struct IndexLocation {
  uint32_t database = 0;
  uint32_t column = 0;
  const char* directory = nullptr;
};

inline std::string IndexFilePath(const IndexLocation& where, IndexFileKind kind,
                                 FileVariant variant = FileVariant::kLive) {
  return MakeIndexFileName(where.directory, where.database, where.column, kind, variant);
}

struct NewIndex {
  const char* typeName = "";        // The column's.
  const char* frameText = nullptr;  // Of a DOCUMENT; null or blank for the default.
  uint32_t recordMark = 0;          // Records up to this one count as indexed.
  uint8_t numberKind = 0;
  const uint8_t* stamp = nullptr;  // A packed date that the index's own stamp is to exceed.
};

// The key file; for a text also the postings file, and the .AIDX when the frame has Holoindex elements. Live files
// replace whatever the column had. A failure leaves none of them.
[[nodiscard]] bool CreateIndexFiles(const IndexLocation& where, FileVariant variant, const NewIndex& index);
// Only a key file. Of `model` the kind, key type, number kind, record mark and modification stamp count.
[[nodiscard]] bool CreateEmptyIndexFile(const IndexLocation& where, FileVariant variant, const IndexHeader& model);
[[nodiscard]] bool CreateEmptyAuxIndex(const IndexLocation& where, FileVariant variant);

// Drops a cached handle and deletes the files of every variant, as far as it can. It fails only when the live key
// file stays, as the index then does.
[[nodiscard]] bool RemoveIndexFiles(const IndexLocation& where);
// The files of one variant. It leaves the last error alone.
void DeleteIndexVariant(const IndexLocation& where, FileVariant variant);

// Makes the next optimisation rebuild the index. A missing index is no failure.
[[nodiscard]] bool TouchIndexHeader(const IndexLocation& where);
// After an open has failed: whether that was for want of the index, in which case the error is cleared.
[[nodiscard]] bool ForgiveMissingIndex();

}  // namespace qmv
