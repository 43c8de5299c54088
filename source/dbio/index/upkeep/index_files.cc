#include "index/upkeep/index_files.h"

#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "foundation/file_version.h"
#include "index/handle/index_cache.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr IndexKeyType KeyTypeOf(ColumnType type) {
  switch (type) {
    case ColumnType::kDate: return IndexKeyType::kDate;
    case ColumnType::kNumber: return IndexKeyType::kNumber;
    case ColumnType::kChar: return IndexKeyType::kChar;
    default: return IndexKeyType::kNone;
  }
}

IndexHeader ModelOf(ColumnType type, const NewIndex& index) {
  IndexHeader model;
  model.kind = IsKeyType(type) ? IndexKind::kValue : IndexKind::kDocument;
  model.keyType = KeyTypeOf(type);
  model.flags = index.numberKind << kIndexNumberKindShift;
  model.recordMark = index.recordMark;
  if (index.stamp) std::copy_n(index.stamp, model.modified.size(), model.modified.begin());
  return model;
}

[[nodiscard]] bool CreateTermFiles(const IndexLocation& where, FileVariant variant, ColumnType type,
                                   const char* frameText) {
  if (TrimAscii(TextOrEmpty(frameText)).empty()) frameText = kDefaultFrameText;
  if (type == ColumnType::kPhrase) frameText = kPhraseFrameText;
  if (!CreateInvFile(where.database, where.column, where.directory, frameText, variant, kIndexVersion)) return false;
  if (variant != FileVariant::kLive) return true;
  const PostingsFilePtr postings = OpenInvFile(where.database, where.column, where.directory, true);
  return postings && (!(postings->flags() & kPostingsHoloindex) || CreateEmptyAuxIndex(where, variant));
}

}  // namespace

[[nodiscard]] bool CreateEmptyIndexFile(const IndexLocation& where, FileVariant variant, const IndexHeader& model) {
  IndexHeader header;
  header.version = kIndexVersion;
  header.kind = model.kind;
  header.keyType = model.keyType;
  header.flags = (model.flags & kIndexNumberKindBits) | kIndexCompact;
  header.recordMark = model.recordMark;
  header.modified = model.modified;
  AdvanceTimeStamp(header.created);
  AdvanceTimeStamp(header.modified);

  const IndexFileKind kind = model.kind == IndexKind::kAux ? IndexFileKind::kAuxKeys : IndexFileKind::kKeys;
  const std::string path = IndexFilePath(where, kind, variant);
  // A live key file makes the index, so it comes whole or not at all: one cut short would leave the index damaged.
  const std::string written =
      variant == FileVariant::kLive ? IndexFilePath(where, kind, FileVariant::kTemporary) : path;
  if (path.empty() || written.empty()) return false;
  ScopeExit discard([&] { DeleteFileQuietly(written.c_str()); });
  FilePtr file(Z_CreateFile(written.c_str()));
  if (!file || !WriteEmptyIndex(file.get(), header) || !FlushByOption(file.get()) || !CloseWrittenFile(file) ||
      (written != path && !Z_RenameFile(written.c_str(), path.c_str())))
    return false;
  discard.Dismiss();
  return true;
}

[[nodiscard]] bool CreateEmptyAuxIndex(const IndexLocation& where, FileVariant variant) {
  return CreateEmptyIndexFile(where, variant, {.kind = IndexKind::kAux});
}

[[nodiscard]] bool CreateIndexFiles(const IndexLocation& where, FileVariant variant, const NewIndex& index) {
  if (variant == FileVariant::kLive && !RemoveIndexFiles(where)) return false;
  ScopeExit undo([&] { DeleteIndexVariant(where, variant); });
  const ColumnType type = ColumnTypeOf(TextOrEmpty(index.typeName));
  // The key file comes last: until it is there, there is no index, rather than one that lacks its other files.
  if (!IsKeyType(type) && !CreateTermFiles(where, variant, type, index.frameText)) return false;
  if (!CreateEmptyIndexFile(where, variant, ModelOf(type, index))) return false;
  undo.Dismiss();
  return true;
}

void DeleteIndexVariant(const IndexLocation& where, FileVariant variant) {
  ErrorLock lock;
  using enum IndexFileKind;
  for (const IndexFileKind kind : {kKeys, kPostings, kAuxKeys, kAuxPostings}) {
    (void)Z_DeleteFile(IndexFilePath(where, kind, variant).c_str());  // Most variants lack some of the files.
  }
}

[[nodiscard]] bool RemoveIndexFiles(const IndexLocation& where) {
  DropCachedIndex(where.database, where.column, FileVariant::kLive);
  // The key file goes first, so that an interrupted removal leaves no index rather than a broken one. A key file that
  // stays keeps the index, so that is a failure; a missing one is none.
  const std::string keys = IndexFilePath(where, IndexFileKind::kKeys, FileVariant::kLive);
  if (keys.empty()) return false;
  if (!Z_DeleteFile(keys.c_str())) {
    if (Z_GetLastError() != kErrNoSuchFile) return false;
    Z_ClearError();
  }
  DeleteIndexVariant(where, FileVariant::kLive);
  ErrorLock lock;
  // Without its key file no index is found, so what stays of the rest is only waste.
  (void)Z_DeleteFiles(where.directory, IndexFilePath(where, IndexFileKind::kAll).c_str());
  return true;
}

[[nodiscard]] bool TouchIndexHeader(const IndexLocation& where) {
  DropCachedIndex(where.database, where.column, FileVariant::kLive);
  const IndexPtr index =
      OpenKeyIndexHandle(where.database, where.column, where.directory, IndexAccess::kWriter, FileVariant::kLive);
  if (!index) return ForgiveMissingIndex();
  index->header.flags = (index->header.flags & ~kIndexCompact) | kIndexGenerationBits;
  index->dirty = true;
  return SaveIndexHandle(*index);
}

[[nodiscard]] bool ForgiveMissingIndex() {
  if (Z_GetLastError() != kErrNoIndexFile) return false;
  Z_ClearError();
  return true;
}

}  // namespace qmv
