// Opening an index, and the settings that its first writer takes from the host's definitions.
#include <zunkit/file_system.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "codec/methods.h"
#include "foundation/errors.h"
#include "foundation/host.h"
#include "foundation/settings.h"
#include "index/handle/index_handle.h"
#include "kit/files.h"
#include "kit/fork_aware.h"
#include "storage/file_header.h"
#include "storage/rebuild/swap_mark.h"
#include "storage/shared_reads.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkAuxOfOtherKind = 2030;
constexpr uint32_t kMarkPostingsOfDocumentIndex = 2031;

constexpr int32_t kInvertModePacked = 1;
constexpr uint8_t kDefaultIntMethod = 1;  // NS3-2

[[nodiscard]] bool IsWriter(const ZKS_IndexHandle& index) { return index.access == IndexAccess::kWriter; }

// Its files are those that searches read, so its changes mark them until they are saved.
[[nodiscard]] bool IsLiveWriter(const ZKS_IndexHandle& index) {
  return IsWriter(index) && index.variant == FileVariant::kLive;
}

// Where the key file was opened, whatever the working folder is now.
[[nodiscard]] bool GetIndexFolder(const ZKS_IndexHandle& index, char (&folder)[kMaxPath]) {
  const char* name = Z_GetFileAnchoredName(index.file.get());
  return Z_GetFileNamePath(Z_GetFileNamePathLength(name) > 0 ? name : "./", folder, sizeof folder) >= 0;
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

// `path`, where not empty, names the file in place of its name in the folder.
[[nodiscard]] bool OpenPostings(ZKS_IndexHandle& index, std::string_view directory, bool weighted,
                                const std::string& path = {}) {
  const bool isAux = index.header.kind == IndexKind::kAux;
  if (path.empty()) {
    const auto open = isAux ? OpenAinvFile : OpenInvFile;
    index.postings = open(index.database, index.column, directory, !IsWriter(index), index.variant);
  } else {
    index.postings = (isAux ? OpenAinvFileAt : OpenInvFileAt)(index.database, path, !IsWriter(index));
  }
  if (!index.postings) return false;
  if (IsLiveWriter(index)) Z_MarkFileChanges(index.postings->handle());
  index.postings->structure = GetPostingsStructure(index);
  // The keys of the file lead to the space that a change gives up until the change is saved.
  index.postings->headed.chunks.holdsFreedExtents = IsWriter(index);
  if (IsWriter(index) && !(index.postings->flags() & kPostingsSettled))
    SettlePostings(index, *index.postings, weighted);
  return true;
}

[[nodiscard]] bool OpenTree(ZKS_IndexHandle& index) {
  // A freed page waits until the keys in the file no longer lead to it; only then may the chain be written into it.
  const KeyPageSource pages{
      .allocPage = [](void* owner,
                      uint32_t size) { return AllocExactExtent(static_cast<ZKS_IndexHandle*>(owner)->space, size); },
      .freePage =
          [](void* owner, uint64_t position, uint32_t) {
            static_cast<ZKS_IndexHandle*>(owner)->heldPages.push_back(position);
            return true;
          },
      .owner = &index};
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
  index.tree.keepsReadImages = index.variant == FileVariant::kLive;
  if (index.variant == FileVariant::kOptimized) index.tree.splitMode = SplitMode::kAtInsertion;
  return true;
}

// Where a reader finds the files that are one index: under their names in the folder, or where a broken swap left
// the index that its mark keeps.
struct IndexPaths {
  std::string keys, postings;  // Empty: the name in the folder.
};

[[nodiscard]] bool OpenFiles(ZKS_IndexHandle& index, std::string_view directory, IndexFileKind fileKind,
                             const IndexPaths& paths) {
  const std::string path = paths.keys.empty()
                               ? MakeIndexFileName(directory, index.database, index.column, fileKind, index.variant)
                               : paths.keys;
  if (path.empty()) return false;
  if (!Z_IsValidFileName(path.c_str())) return FailOnFile(kErrNoIndexFile, path);
  index.headersReadAt = CountIndexHeaderWrites();
  index.outsideChangesSeen = Z_CountOutsideChanges();
  index.file.reset(Z_OpenFile(path.c_str(), IsWriter(index) ? kOpenReadWrite : kOpenRead));
  IndexHeader& header = index.header;
  if (!index.file || !ReadIndexHeader(index.file.get(), header)) return false;
  if (IsLiveWriter(index)) Z_MarkFileChanges(index.file.get());
  if ((header.kind == IndexKind::kAux) != (fileKind == IndexFileKind::kAuxKeys)) return Fail(kErrUnknownIndexKind);

  bool weighted = false;
  if (IsWriter(index) && !(header.flags & kIndexSettingsTaken) && !TakeSettings(index, weighted)) return false;
  if (header.kind != IndexKind::kAux && !(header.flags & kIndexBaselineCleared)) {
    header.baselineRate = 0;
    header.baselineSize = 0;
    header.flags |= kIndexBaselineCleared;
  }
  const bool hasPostings = header.kind == IndexKind::kDocument || header.hasPostingsFile;
  return OpenTree(index) && (!hasPostings || OpenPostings(index, directory, weighted, paths.postings));
}

[[nodiscard]] bool IsStampCurrent(const ZKS_IndexHandle& index) {
  const PackedDate& kept = index.header.modified;
  PageHold hold;
  ByteSpan stamp;
  return hold.View(index.file.get(), kIndexStampOffset, kept.size(), stamp) > 0 &&
         std::ranges::equal(stamp.first(kept.size()), kept);
}

// A commit may save the postings file without a change of the key file's header.
[[nodiscard]] bool IsPostingsStampCurrent(const ZKS_IndexHandle& index) {
  if (!index.postings) return true;
  uint8_t bytes[kHeadedFileSize];
  FileHeader header;
  return ReadFileHeader(index.postings->handle(), bytes, header) &&
         header.modified == index.postings->headed.header.modified;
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

// Opened anew, since the commit may have given the file its settings, and a value index may have been given one. Files
// that were put in the place of the handle's are another index, so its own postings file is read again where it is
// open. So it is by a handle opened aside: under a broken swap's mark the names hold files of after the swap, or some
// of them, until a writer has put every file back, and then they hold the handle's own.
[[nodiscard]] bool ReopenPostings(ZKS_IndexHandle& index) {
  if (index.postings && (index.openedAside || Z_IsFileDisplaced(index.file.get())))
    return RereadHeadedFile(index.postings->headed);
  index.postings.reset();
  if (index.header.kind != IndexKind::kDocument && !index.header.hasPostingsFile) return true;
  char folder[kMaxPath];
  return GetIndexFolder(index, folder) && OpenPostings(index, folder, false) &&
         (!index.sharesReads || ShareFileReads(index.postings->handle()));
}

// The companion's save comes within its owner's, so its owner's stamp moves with its own.
[[nodiscard]] bool RereadParts(ZKS_IndexHandle& index) {
  bool auxChanged = false;
  return ReopenTree(index) && ReopenPostings(index) && (!index.aux || FollowIndexCommits(*index.aux, auxChanged));
}

// The name in the folder of the handle's file of `kind`; empty where the folder cannot be told.
[[nodiscard]] std::string OwnName(const ZKS_IndexHandle& index, IndexFileKind kind) {
  char folder[kMaxPath];
  if (!GetIndexFolder(index, folder)) return {};
  return MakeIndexFileName(folder, index.database, index.column, kind, index.variant);
}

// A file opened under the second name that a broken swap gave it belongs under its own name once the swap is put back,
// that is once the second name has gone: it is out of place where its own name then holds another file.
[[nodiscard]] bool IsFileDisplaced(const ZKS_IndexHandle& index, HZFILE file, IndexFileKind kind) {
  if (Z_IsFileDisplaced(file)) return true;
  if (!index.openedAside || Z_IsValidFileName(Z_GetFileAnchoredName(file))) return false;
  const std::string own = OwnName(index, kind);
  return !own.empty() && Z_IsValidFileName(own.c_str()) && !Z_IsFileAt(file, own.c_str());
}

[[nodiscard]] bool IsAnyFileDisplaced(const ZKS_IndexHandle& index) {
  const bool isAux = index.header.kind == IndexKind::kAux;
  return IsFileDisplaced(index, index.file.get(), isAux ? IndexFileKind::kAuxKeys : IndexFileKind::kKeys) ||
         (index.postings && IsFileDisplaced(index, index.postings->handle(),
                                            isAux ? IndexFileKind::kAuxPostings : IndexFileKind::kPostings)) ||
         (index.aux && IsAnyFileDisplaced(*index.aux));
}

// The handle takes the files that now lie under its names, under the token that it holds. Until all of them are read,
// the header's stamp is forgotten, so that a failure leaves the next call to read them again.
[[nodiscard]] bool ReopenFiles(ZKS_IndexHandle& index) {
  IndexHeader header;
  const std::string own = index.openedAside ? OwnName(index, IndexFileKind::kKeys) : std::string();
  FilePtr file(Z_OpenFile(index.openedAside ? own.c_str() : Z_GetFileAnchoredName(index.file.get()), kOpenRead));
  if (!file || !ReadIndexHeader(file.get(), header) || (index.sharesReads && !ShareFileReads(file.get()))) return false;
  index.file = std::move(file);
  index.openedAside = false;  // The postings file is opened under its own name next.
  index.header = header;
  index.header.modified = {};
  index.aux.reset();  // Attached again when it is asked for.
  if (!ReopenTree(index) || !ReopenPostings(index)) return false;
  index.header.modified = header.modified;
  return true;
}

// The header as the file now has it, and the parts as it bounds them.
[[nodiscard]] bool TakeHeader(ZKS_IndexHandle& index, const IndexHeader& header) {
  ++index.changesFollowed;
  index.header = header;
  // Forgotten until every part is read again, so that any way out before, a thrown allocation's too, leaves the next
  // call to try again before the tree is used.
  index.header.modified = {};
  if (!RereadParts(index)) return false;
  index.header.modified = header.modified;
  return true;
}

[[nodiscard]] bool RereadIfChanged(ZKS_IndexHandle& index, bool filesMade, bool& changed) {
  if (filesMade && IsAnyFileDisplaced(index)) {
    changed = true;
    ++index.changesFollowed;
    return ReopenFiles(index);
  }
  if (IsStampCurrent(index) && IsPostingsStampCurrent(index)) return true;
  IndexHeader header;
  if (!ReadIndexHeader(index.file.get(), header)) return false;
  if (header.modified == index.header.modified && IsPostingsStampCurrent(index)) return true;
  changed = true;
  return TakeHeader(index, header);
}

// Out of line, so that a call that finds no header written costs only the compare.
[[gnu::cold]] [[nodiscard]] bool FollowHeaderWrites(ZKS_IndexHandle& index, uint64_t writes, bool& changed) {
  const uint64_t made = CountIndexFilesMade();  // A file made from now on writes its header after.
  if (!RereadIfChanged(index, made != index.filesMadeSeen, changed)) return false;
  if (changed) index.headersReadAt = writes;
  index.headerWritesSeen = writes;
  index.filesMadeSeen = made;
  return true;
}

// Whether the headers' stamps, free chains and ends are those that the handle read: a save writes its chains and ends
// before anything else, and its stamps after everything.
[[nodiscard]] bool AreHeadersAsRead(const ZKS_IndexHandle& index) {
  IndexHeader header;
  if (!ReadIndexHeader(index.file.get(), header) || header.modified != index.header.modified ||
      header.freeChain != index.header.freeChain || header.end != index.header.end) {
    return false;
  }
  if (!index.postings) return true;
  uint8_t bytes[kHeadedFileSize];
  FileHeader stamp;
  if (!ReadFileHeader(index.postings->handle(), bytes, stamp)) return false;
  const ZKS_SpaceManager& space = index.postings->headed.chunks.space;
  ByteReader reader(ByteSpan(bytes).subspan(kFileHeaderSize));
  return stamp.modified == index.postings->headed.header.modified && reader.Read<uint64_t>() == space.chainHead &&
         reader.Read<uint64_t>() == space.end;
}

[[nodiscard]] bool IsChangedElsewhere(const ZKS_IndexHandle& index) {
  return Z_IsFileChangedElsewhere(index.file.get()) ||
         (index.postings && Z_IsFileChangedElsewhere(index.postings->handle())) ||
         (index.aux && IsChangedElsewhere(*index.aux));
}

// Those of the index's files that lie under their names now, whatever index they are of.
[[nodiscard]] std::vector<FilePtr> OpenFilesUnderNames(uint32_t database, uint32_t column, std::string_view directory) {
  std::vector<FilePtr> files;
  for (const IndexFileKind kind :
       {IndexFileKind::kKeys, IndexFileKind::kPostings, IndexFileKind::kAuxKeys, IndexFileKind::kAuxPostings}) {
    const std::string path = MakeIndexFileName(directory, database, column, kind, FileVariant::kLive);
    if (path.empty() || !Z_IsValidFileName(path.c_str())) continue;
    if (FilePtr file{Z_OpenFile(path.c_str(), kOpenRead)}) files.push_back(std::move(file));
  }
  return files;
}

[[nodiscard]] bool IsAnyChangedElsewhere(const std::vector<FilePtr>& files) {
  return std::ranges::any_of(files, [](const FilePtr& file) { return Z_IsFileChangedElsewhere(file.get()); });
}

// Pages that the cache holds of a file that another process has changed since they were read are let go of.
[[nodiscard]] bool RestampFileReads(const ZKS_IndexHandle& index) {
  return Z_CacheFileReads(index.file.get()) && (!index.postings || Z_CacheFileReads(index.postings->handle())) &&
         (!index.aux || RestampFileReads(*index.aux));
}

enum class Token { kOwn, kOwners };

[[nodiscard]] bool SettleUndo(const ZKS_IndexHandle& index, std::string_view directory, IndexFileKind fileKind) {
  const IndexFileKind postingsKind =
      fileKind == IndexFileKind::kAuxKeys ? IndexFileKind::kAuxPostings : IndexFileKind::kPostings;
  const std::string keys = MakeIndexFileName(directory, index.database, index.column, fileKind, index.variant);
  const std::string postings = MakeIndexFileName(directory, index.database, index.column, postingsKind, index.variant);
  const std::string owner =
      fileKind == IndexFileKind::kAuxKeys
          ? MakeIndexFileName(directory, index.database, index.column, IndexFileKind::kKeys, index.variant)
          : keys;
  return keys.empty() || postings.empty() || owner.empty() || SettleIndexUndo(index.database, keys, postings, owner);
}

[[nodiscard]] IndexPtr OpenHandle(uint32_t database, uint32_t column, std::string_view directory, IndexAccess access,
                                  FileVariant variant, IndexFileKind fileKind, Token token,
                                  const IndexPaths& paths = {}) {
  // Until it is whole the handle is only freed, never closed: that would save the settings.
  auto index = std::make_unique<ZKS_IndexHandle>();
  index->database = database;
  index->column = column;
  index->access = access;
  index->variant = variant;
  // The token comes first, because a file is missing for a moment while it is being replaced.
  if (token == Token::kOwn && !HoldIndexTokens(*index)) return nullptr;
  // A writer first puts back the files of a swap that a killed process broke off, which are no index together.
  if (token == Token::kOwn && IsWriter(*index) && variant == FileVariant::kLive &&
      !RecoverBrokenIndexSwap(directory, database, column)) {
    return nullptr;
  }
  // Nothing reads the files under the names before a change that a killed writer left half done is taken back. The
  // index that a killed swap's mark keeps aside is put back by the next writer, which takes back what is there then.
  const bool underNames = paths.keys.empty() && paths.postings.empty();
  if (variant == FileVariant::kLive && underNames && !SettleUndo(*index, directory, fileKind)) return nullptr;
  return IndexPtr(OpenFiles(*index, directory, fileKind, paths) ? index.release() : nullptr);
}

// A save saves the lists and the postings file's header before the keys that lead to them, and the key file's header,
// which names the postings file, last. A process killed in between leaves live keys that lead into a postings file
// that their header does not name, whose end lies past every list they lead to: that file is taken as it stands. It
// is one that this index made, so its lists are of the index's version and kind. A file that does not open whole, or
// whose lists are of another kind (left by a removed index whose deletes failed), was never saved into by this index,
// so no key leads to it, and it is made anew.
[[nodiscard]] bool AdoptUnnamedPostings(ZKS_IndexHandle& index, const char* folder) {
  const bool isAux = index.header.kind == IndexKind::kAux;
  const IndexFileKind kind = isAux ? IndexFileKind::kAuxPostings : IndexFileKind::kPostings;
  const std::string path = MakeIndexFileName(folder, index.database, index.column, kind, index.variant);
  if (index.variant != FileVariant::kLive || !Z_IsValidFileName(path.c_str())) return false;
  const ErrorLock lock;
  if (!OpenPostings(index, folder, false)) return false;
  const uint8_t madeCode = isAux ? kFrameAuxiliary : kFrameRecordsOnly;
  if (index.postings->headed.header.version == index.header.version && index.postings->frameCode == madeCode)
    return true;
  index.postings.reset();
  return false;
}

// What the searches of this process know of a mark that a swap of a process killed amid it left: the mark itself, held
// open so that no mark made later can pass for it, and where the index lies that it keeps. While the mark stands each
// opening opens that index's files once, and none needs the writer's token that putting them back takes.
struct KeptSide {
  FilePtr mark;
  IndexPaths paths;
};

// One try for each of the key and postings files that a writer may put back meanwhile, and one for the files then.
constexpr int kKeptSideTries = 3;

struct KeptSides {
  std::mutex lock;
  std::map<std::string, KeptSide, std::less<>> byMark;
};

void TakeKeptForFork();
void ReleaseKeptAfterFork();
void ForgetKeptInForkedChild();

// Never destroyed: searches may open while the process ends.
KeptSides& Kept() {
  static KeptSides* const kept =
      MakeForkAware<KeptSides>(TakeKeptForFork, ReleaseKeptAfterFork, ForgetKeptInForkedChild);
  return *kept;
}

// The lock is taken across fork(), so that the child finds it free. A child is another process, which has learnt
// nothing of the marks yet: it notes the sides that they keep as it meets them.
void TakeKeptForFork() { Kept().lock.lock(); }
void ReleaseKeptAfterFork() { Kept().lock.unlock(); }
void ForgetKeptInForkedChild() {
  KeptSides& kept = Kept();
  kept.byMark.clear();
  kept.lock.unlock();
}

[[nodiscard]] std::optional<IndexPaths> FindKeptSide(const std::string& mark) {
  KeptSides& kept = Kept();
  const std::lock_guard guard(kept.lock);
  const auto found = kept.byMark.find(mark);
  if (found == kept.byMark.end()) return std::nullopt;
  return found->second.paths;
}

// A side whose mark has gone is forgotten.
[[nodiscard]] bool IsKeptSideStanding(const std::string& mark) {
  KeptSides& kept = Kept();
  const std::lock_guard guard(kept.lock);
  const auto found = kept.byMark.find(mark);
  if (found == kept.byMark.end()) return false;
  if (Z_IsFileAt(found->second.mark.get(), mark.c_str())) return true;
  kept.byMark.erase(found);
  return false;
}

// A swap marks the files under the index's names from before its mark stands until after it goes, so a mark beside
// files that no other process marks is one that no process carries on. Then the side that it keeps is noted: the files
// that the swap moved aside, and the others under their names. Nothing else moves them until a writer puts the index
// back, and that lifts the mark last.
[[nodiscard]] bool NoteKeptSide(uint32_t database, uint32_t column, std::string_view directory,
                                const std::string& mark) {
  const ErrorLock keep;
  KeptSide side{.mark = FilePtr(Z_OpenFile(mark.c_str(), kOpenRead)), .paths = {}};
  std::map<std::string, std::string> seconds;
  if (!side.mark || IsAnyChangedElsewhere(OpenFilesUnderNames(database, column, directory)) ||
      !FindIndexFilesMovedAside(directory, database, column, seconds) || !Z_IsFileAt(side.mark.get(), mark.c_str())) {
    return false;
  }
  const auto movedAside = [&](IndexFileKind kind) {
    const auto found = seconds.find(MakeIndexFileName("", database, column, kind, FileVariant::kLive));
    return found == seconds.end() ? std::string() : found->second;
  };
  side.paths = {.keys = movedAside(IndexFileKind::kKeys), .postings = movedAside(IndexFileKind::kPostings)};
  KeptSides& kept = Kept();
  const std::lock_guard guard(kept.lock);
  kept.byMark.insert_or_assign(mark, std::move(side));
  return true;
}

// Null where the files do not open or the mark has gone meanwhile: with the error as it was, unless `tellWhy`.
[[nodiscard]] IndexPtr OpenKeptSide(uint32_t database, uint32_t column, std::string_view directory,
                                    const std::string& mark, bool tellWhy = false) {
  const std::optional<IndexPaths> paths = FindKeptSide(mark);
  if (!paths) return nullptr;
  std::optional<ErrorLock> keep;
  if (!tellWhy) keep.emplace();
  IndexPtr index = OpenHandle(database, column, directory, IndexAccess::kReader, FileVariant::kLive,
                              IndexFileKind::kKeys, Token::kOwn, *paths);
  if (index) index->openedAside = !paths->keys.empty() || !paths->postings.empty();
  if (index && ShareIndexReads(*index) && IsKeptSideStanding(mark)) return index;
  (void)IsKeptSideStanding(mark);  // A writer has put the index back, or is doing so.
  return nullptr;
}

}  // namespace

[[nodiscard]] bool SettleIndexUndoOf(const ZKS_IndexHandle& index) {
  if (index.variant != FileVariant::kLive) return true;
  char folder[kMaxPath];
  const IndexFileKind kind = index.header.kind == IndexKind::kAux ? IndexFileKind::kAuxKeys : IndexFileKind::kKeys;
  return GetIndexFolder(index, folder) && SettleUndo(index, folder, kind) &&
         (!index.aux || SettleIndexUndoOf(*index.aux));
}

[[nodiscard]] IndexPtr OpenKeyIndexHandle(uint32_t database, uint32_t column, std::string_view directory,
                                          IndexAccess access, FileVariant variant) {
  return OpenHandle(database, column, directory, access, variant, IndexFileKind::kKeys, Token::kOwn);
}

[[nodiscard]] IndexPtr OpenAuxIndexHandle(uint32_t database, uint32_t column, std::string_view directory,
                                          IndexAccess access, FileVariant variant) {
  return OpenHandle(database, column, directory, access, variant, IndexFileKind::kAuxKeys, Token::kOwn);
}

[[nodiscard]] bool AttachAuxIndex(ZKS_IndexHandle& index) {
  if (index.header.kind != IndexKind::kDocument) return FailWithMark(kErrAccessCheck, kMarkAuxOfOtherKind);
  if (index.aux) return true;
  char folder[kMaxPath];
  if (!GetIndexFolder(index, folder)) return false;
  index.aux = OpenHandle(index.database, index.column, folder, index.access, index.variant, IndexFileKind::kAuxKeys,
                         Token::kOwners);
  return index.aux && (!index.sharesReads || ShareIndexReads(*index.aux));
}

[[nodiscard]] bool FollowIndexCommits(ZKS_IndexHandle& index, bool& changed) {
  changed = false;
  // Counted before the look, so that a header written meanwhile is looked for at the next call.
  const uint64_t writes = CountIndexHeaderWrites();
  return writes == index.headerWritesSeen || FollowHeaderWrites(index, writes, changed);
}

[[nodiscard]] bool FollowOutsideCommits(ZKS_IndexHandle& index, bool& changed, bool keepOwnFiles) {
  changed = false;
  // Without the cache's stamps of its files, another process's change cannot be told from damage.
  if (!index.sharesReads) return true;
  WaitForSavesElsewhere([&] { return IsChangedElsewhere(index); });
  if (!SettleIndexUndoOf(index) || !RestampFileReads(index)) return false;
  const uint64_t writes = CountIndexHeaderWrites(), outside = Z_CountOutsideChanges();
  // A swap of another process may have put its files in the place of some of the handle's while it opened them, and
  // those that lie under the handle's names now are of one index.
  const bool displaced = !keepOwnFiles && IsAnyFileDisplaced(index);
  if (!displaced && writes == index.headersReadAt && AreHeadersAsRead(index)) {
    index.outsideChangesSeen = outside;
    return true;
  }
  changed = true;
  // Until every part is read again the next call follows the headers first, even where no write was counted since:
  // no count of writes, not even none, is this one.
  index.headerWritesSeen = ~writes;
  if (displaced) {
    ++index.changesFollowed;
    if (!ReopenFiles(index)) return false;
  } else {
    // A save of another process writes its headers' stamps last, and their free chains and ends first: the stamps may
    // be as they were while all else is of the save.
    IndexHeader header;
    if (!ReadIndexHeader(index.file.get(), header) || !TakeHeader(index, header)) return false;
  }
  index.headersReadAt = writes;
  // Files that this process has made since the handle last looked may have taken the place of its own: those it follows
  // even where it keeps those of other processes, so FollowIndexCommits is left to look for them.
  index.headerWritesSeen = keepOwnFiles && CountIndexFilesMade() != index.filesMadeSeen ? ~writes : writes;
  index.outsideChangesSeen = outside;
  return true;
}

void WaitForSavesOfIndex(uint32_t database, uint32_t column, std::string_view directory) {
  const ErrorLock damage;
  const std::vector<FilePtr> files = OpenFilesUnderNames(database, column, directory);
  WaitForSavesElsewhere([&] { return IsAnyChangedElsewhere(files); });
}

// The opening read the headers and the tree's upper pages before the files joined the read cache, whose stamps, where
// it knew none of a file before, are of the file as it is after those reads: a change of another process between them
// is seen neither by the stamps nor by the count of outside changes. A save that ended meanwhile leaves other stamps in
// the headers, which the first call compares; one under way (it rewrites key pages in place and its headers last, and
// so may have given the tree a new root that the handle did not read) marks the files, and then the first call waits
// it out and reads the headers again, as after a change found by the cache.
void FollowChangesAmidOpening(ZKS_IndexHandle& index) {
  index.headerWritesSeen = ~index.headersReadAt;
  if (IsChangedElsewhere(index)) index.outsideChangesSeen = ~Z_CountOutsideChanges();
}

[[nodiscard]] IndexPtr OpenIndexForSearch(uint32_t database, uint32_t column, std::string_view directory) {
  const std::string mark = IndexSwapMarkPath(directory, database, column);
  if (IndexPtr kept = OpenKeptSide(database, column, directory, mark)) return kept;
  IndexPtr index = OpenKeyIndexHandle(database, column, directory, IndexAccess::kReader);
  const bool opened = index && ShareIndexReads(*index);
  if (opened) FollowChangesAmidOpening(*index);
  // Once the files are open the mark is looked for before their names: while none stands no swap is under way, and
  // one that began and ended since the files were opened has put others in the place of at least one of them.
  const bool marked = Z_IsValidFileName(mark.c_str());
  if (!marked && (!opened || !IsAnyFileDisplaced(*index))) return opened ? std::move(index) : nullptr;
  index.reset();
  // A writer that puts the kept index back takes its files from their second names one by one, and lifts the mark
  // last: each try that fails while the mark stands has found one of them put back, or a failure. Under the mark, the
  // files under the names are no index.
  for (int tries = 1; marked && tries <= kKeptSideTries && NoteKeptSide(database, column, directory, mark); ++tries) {
    const bool last = tries == kKeptSideTries;
    if (IndexPtr kept = OpenKeptSide(database, column, directory, mark, last)) return kept;
    if (last && FindKeptSide(mark)) return nullptr;
  }
  // Amid a swap the files may be of before and of after it, which read as one index with no sign of damage.
  WaitForSavesOfIndex(database, column, directory);
  index = OpenKeyIndexHandle(database, column, directory, IndexAccess::kReader);
  if (!index || !ShareIndexReads(*index)) return nullptr;
  FollowChangesAmidOpening(*index);
  return index;
}

[[nodiscard]] bool ShareIndexReads(ZKS_IndexHandle& index) {
  index.sharesReads = true;
  // Pages that stay in the cache serve a walk in key order better than windows that read ahead into copies of them.
  index.tree.readAhead.reset();
  if (index.postings) index.postings->headed.chunks.windows = {};
  return ShareFileReads(index.file.get()) && (!index.postings || ShareFileReads(index.postings->handle())) &&
         (!index.aux || ShareIndexReads(*index.aux));
}

[[nodiscard]] bool EnsurePostingsFile(ZKS_IndexHandle& index) {
  if (index.postings) return true;
  IndexHeader& header = index.header;
  if (header.kind == IndexKind::kDocument) return FailWithMark(kErrAccessCheck, kMarkPostingsOfDocumentIndex);
  char folder[kMaxPath];
  if (!GetIndexFolder(index, folder)) return false;
  if (!AdoptUnnamedPostings(index, folder)) {
    const bool created =
        header.kind == IndexKind::kAux
            ? CreateAinvFile(index.database, index.column, folder, index.variant, header.version)
            : CreateInvFile(index.database, index.column, folder, nullptr, index.variant, header.version);
    if (!created || !OpenPostings(index, folder, false)) return false;
  }
  header.hasPostingsFile = index.dirty = true;
  return true;
}

}  // namespace qmv
