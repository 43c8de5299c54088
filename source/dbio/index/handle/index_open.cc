// Opening an index, and the settings that its first writer takes from the host's definitions.
#include <zunkit/file_system.h>

#include <algorithm>

#include "codec/methods.h"
#include "foundation/errors.h"
#include "foundation/settings.h"
#include "index/handle/index_handle.h"
#include "kit/files.h"
#include "storage/shared_reads.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkAuxOfOtherKind = 2030;
constexpr uint32_t kMarkPostingsOfDocumentIndex = 2031;

constexpr int32_t kInvertModePacked = 1;
constexpr uint8_t kDefaultIntMethod = 1;  // NS3-2

[[nodiscard]] bool IsWriter(const ZKS_IndexHandle& index) { return index.access == IndexAccess::kWriter; }

[[nodiscard]] bool GetIndexFolder(const ZKS_IndexHandle& index, char (&folder)[kMaxPath]) {
  return Z_GetFilePath(index.file.get(), folder, sizeof folder) >= 0;
}

// They stay for the life of the index, whatever becomes of the definitions. `weighted`: its column asks for weights.
[[nodiscard]] bool TakeSettings(ZKS_IndexHandle& index, bool& weighted) {
  IndexHeader& header = index.header;
  const bool isDocument = header.kind == IndexKind::kDocument;
  ZKS_ColumnDict column{};
  ZKS_DatabaseDict database{};
  if (isDocument && !ZKF_GetColumnDict(index.database, index.column, nullptr, 0, &column, nullptr)) return false;
  if (!ZKF_GetDatabaseDict(index.database, nullptr, nullptr, &database)) return false;

  weighted = isDocument && (column.weighted || database.weightColumn == index.column);
  header.charset = database.charset;
  if (isDocument) header.lexicalSign = database.lexicalSign;
  header.flags |= kIndexSettingsTaken;
  if (database.invertMode == kInvertModePacked) {
    header.flags |= kIndexPackedPostings;
  } else if (database.invertMode != 0) {
    header.flags |= kIndexCodecPostings;
    header.intMethod = kDefaultIntMethod;
  }
  index.dirty = true;
  return true;
}

void SettlePostings(const ZKS_IndexHandle& index, ZKS_InvertFile& postings, bool weighted) {
  postings.dirty = true;
  postings.flags() |= kPostingsSettled;
  if (index.header.flags & (kIndexPackedPostings | kIndexCodecPostings)) postings.flags() |= kPostingsGrouped;
  if ((index.header.flags & kIndexCodecPostings) && postings.method.empty()) {
    char name[kIntMethodNameSize];
    GetIntMethodName(name, index.header.intMethod);
    postings.method = name;
  }
  // A rebuild gives its copy these flags from the source.
  if (!weighted || index.variant == FileVariant::kOptimized) return;
  const EngineSettings settings = Settings();
  if (settings.postingWeights) postings.flags() |= kPostingsWeights;
  if (settings.postingCatalogBytes) postings.flags() |= kPostingsAttributes;
}

[[nodiscard]] bool OpenPostings(ZKS_IndexHandle& index, std::string_view directory, bool weighted) {
  const auto open = index.header.kind == IndexKind::kAux ? OpenAinvFile : OpenInvFile;
  index.postings = open(index.database, index.column, directory, !IsWriter(index), index.variant);
  if (!index.postings) return false;
  index.postings->structure = GetPostingsStructure(index);
  if (IsWriter(index) && !(index.postings->flags() & kPostingsSettled))
    SettlePostings(index, *index.postings, weighted);
  return true;
}

[[nodiscard]] bool OpenTree(ZKS_IndexHandle& index) {
  const KeyPageSource pages{
      .allocPage = [](void* space,
                      uint32_t size) { return AllocExactExtent(*static_cast<ZKS_SpaceManager*>(space), size); },
      .freePage = [](void* space, uint64_t position,
                     uint32_t size) { return FreeExtent(*static_cast<ZKS_SpaceManager*>(space), position, size); },
      .owner = &index.space};
  const IndexHeader& header = index.header;
  InitSpaceManager(index.space, index.file.get(), header.freeChain, header.end);
  if (!OpenKeyTree(index.file.get(), IndexHeaderSize(header.kind), index.tree, IndexKeyKind(header), pages))
    return false;
  index.tree.charset = header.charset;
  if (!IsWriter(index)) {
    index.tree.readAhead = std::make_unique<ReadWindowSet>();
    SpreadReadWindows(*index.tree.readAhead);
    return true;
  }

  // Pages name postings that are still queued, so none may reach the file before the save.
  index.tree.cacheBudget = 0;
  if (index.variant == FileVariant::kOptimized) index.tree.splitMode = SplitMode::kAtInsertion;
  return true;
}

[[nodiscard]] bool OpenFiles(ZKS_IndexHandle& index, std::string_view directory, IndexFileKind fileKind) {
  const std::string path = MakeIndexFileName(directory, index.database, index.column, fileKind, index.variant);
  if (path.empty()) return false;
  if (!Z_IsValidFileName(path.c_str())) return FailOnFile(kErrNoIndexFile, path);
  index.file.reset(Z_OpenFile(path.c_str(), IsWriter(index) ? kOpenReadWrite : kOpenRead));
  IndexHeader& header = index.header;
  if (!index.file || !ReadIndexHeader(index.file.get(), header)) return false;
  if ((header.kind == IndexKind::kAux) != (fileKind == IndexFileKind::kAuxKeys)) return Fail(kErrUnknownIndexKind);

  bool weighted = false;
  if (IsWriter(index) && !(header.flags & kIndexSettingsTaken) && !TakeSettings(index, weighted)) return false;
  if (header.kind != IndexKind::kAux && !(header.flags & kIndexBaselineCleared)) {
    header.baselineRate = 0;
    header.baselineSize = 0;
    header.flags |= kIndexBaselineCleared;
  }
  const bool hasPostings = header.kind == IndexKind::kDocument || header.hasPostingsFile;
  return OpenTree(index) && (!hasPostings || OpenPostings(index, directory, weighted));
}

[[nodiscard]] bool IsStampCurrent(const ZKS_IndexHandle& index) {
  const PackedDate& kept = index.header.modified;
  PageHold hold;
  ByteSpan stamp;
  return hold.View(index.file.get(), kIndexStampOffset, kept.size(), stamp) > 0 &&
         std::ranges::equal(stamp.first(kept.size()), kept);
}

// What the handle's owner set of the tree stays; the rest is as the header now has it.
[[nodiscard]] bool ReopenTree(ZKS_IndexHandle& index) {
  ZKS_KeyTree& tree = index.tree;
  const uint32_t charset = tree.charset, minCachedLevel = tree.minCachedLevel;
  const int32_t cacheBudget = tree.cacheBudget;
  const SplitMode splitMode = tree.splitMode;
  if (!OpenTree(index)) return false;
  tree.charset = charset;
  tree.splitMode = splitMode;
  tree.cacheBudget = cacheBudget;
  tree.minCachedLevel = minCachedLevel;
  if (index.sharesReads) tree.readAhead.reset();
  return true;
}

// A value index may have been given its postings file since.
[[nodiscard]] bool RereadPostings(ZKS_IndexHandle& index) {
  if (index.postings) return RereadHeadedFile(index.postings->headed);
  if (index.header.kind == IndexKind::kDocument || !index.header.hasPostingsFile) return true;
  char folder[kMaxPath];
  return GetIndexFolder(index, folder) && OpenPostings(index, folder, false) &&
         (!index.sharesReads || ShareFileReads(index.postings->handle()));
}

// The companion's save comes within its owner's, so its owner's stamp moves with its own.
[[nodiscard]] bool RereadParts(ZKS_IndexHandle& index) {
  bool auxChanged = false;
  return ReopenTree(index) && RereadPostings(index) && (!index.aux || FollowIndexCommits(*index.aux, auxChanged));
}

[[nodiscard]] bool RereadIfChanged(ZKS_IndexHandle& index, bool& changed) {
  if (IsStampCurrent(index)) return true;
  IndexHeader header;
  if (!ReadIndexHeader(index.file.get(), header)) return false;
  if (header.modified == index.header.modified) return true;
  changed = true;
  index.header = header;
  // Forgotten until every part is read again, so that any way out before, a thrown allocation's too, leaves the next
  // call to try again before the tree is used.
  index.header.modified = {};
  if (!RereadParts(index)) return false;
  index.header.modified = header.modified;
  return true;
}

enum class Token { kOwn, kOwners };

[[nodiscard]] IndexPtr OpenHandle(uint32_t database, uint32_t column, std::string_view directory, IndexAccess access,
                                  FileVariant variant, IndexFileKind fileKind, Token token) {
  // Until it is whole the handle is only freed, never closed: that would save the settings.
  auto index = std::make_unique<ZKS_IndexHandle>();
  index->database = database;
  index->column = column;
  index->access = access;
  index->variant = variant;
  // The token comes first, because a file is missing for a moment while it is being replaced.
  if (token == Token::kOwn && !HoldIndexTokens(*index)) return nullptr;
  return IndexPtr(OpenFiles(*index, directory, fileKind) ? index.release() : nullptr);
}

}  // namespace

IndexPtr OpenKeyIndexHandle(uint32_t database, uint32_t column, std::string_view directory, IndexAccess access,
                            FileVariant variant) {
  return OpenHandle(database, column, directory, access, variant, IndexFileKind::kKeys, Token::kOwn);
}

IndexPtr OpenAuxIndexHandle(uint32_t database, uint32_t column, std::string_view directory, IndexAccess access,
                            FileVariant variant) {
  return OpenHandle(database, column, directory, access, variant, IndexFileKind::kAuxKeys, Token::kOwn);
}

bool AttachAuxIndex(ZKS_IndexHandle& index) {
  if (index.header.kind != IndexKind::kDocument) return FailWithMark(kErrAccessCheck, kMarkAuxOfOtherKind);
  if (index.aux) return true;
  char folder[kMaxPath];
  if (!GetIndexFolder(index, folder)) return false;
  index.aux = OpenHandle(index.database, index.column, folder, index.access, index.variant, IndexFileKind::kAuxKeys,
                         Token::kOwners);
  return index.aux && (!index.sharesReads || ShareIndexReads(*index.aux));
}

bool FollowIndexCommits(ZKS_IndexHandle& index, bool& changed) {
  changed = false;
  // Counted before the look, so that a header written meanwhile is looked for at the next call.
  const uint64_t writes = CountIndexHeaderWrites();
  if (writes == index.headerWritesSeen) return true;
  if (!RereadIfChanged(index, changed)) return false;
  index.headerWritesSeen = writes;
  return true;
}

bool ShareIndexReads(ZKS_IndexHandle& index) {
  index.sharesReads = true;
  // Pages that stay in the cache serve a walk in key order better than windows that read ahead into copies of them.
  index.tree.readAhead.reset();
  if (index.postings) index.postings->headed.chunks.windows = {};
  return ShareFileReads(index.file.get()) && (!index.postings || ShareFileReads(index.postings->handle())) &&
         (!index.aux || ShareIndexReads(*index.aux));
}

bool EnsurePostingsFile(ZKS_IndexHandle& index) {
  if (index.postings) return true;
  IndexHeader& header = index.header;
  if (header.kind == IndexKind::kDocument) return FailWithMark(kErrAccessCheck, kMarkPostingsOfDocumentIndex);
  char folder[kMaxPath];
  if (!GetIndexFolder(index, folder)) return false;
  const bool created =
      header.kind == IndexKind::kAux
          ? CreateAinvFile(index.database, index.column, folder, index.variant, header.version)
          : CreateInvFile(index.database, index.column, folder, nullptr, index.variant, header.version);
  if (!created || !OpenPostings(index, folder, false)) return false;
  header.hasPostingsFile = index.dirty = true;
  return true;
}

}  // namespace qmv
