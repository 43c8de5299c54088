#include "lexman/lexicon_rewrite.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "kit/files.h"
#include "lexman/lexicon_handle.h"

namespace qmv {
namespace {

// Adding the entries one by one puts them in the order of their new bytes. Each entry must come through whole, or the
// change would lose a user's words: one that the new set lacks, or an entity that grows past what an entry may hold,
// fails it with kErrBadLexiconWord, as a word that grows too long does.
[[nodiscard]] bool TranslateEntries(const ZKS_LexiconFile& source, ZKS_LexiconHandle& target) {
  if (source.header.encrypted && !source.entries.empty()) return FailOnFile(kErrLexiconEncrypted, source.path);
  std::string translated;
  return std::ranges::all_of(source.entries, [&](const char* entry) {
    const bool translates = TranslateEntry(entry, source.charset, target.file.charset, translated);
    const bool grows = target.file.kind == LexiconKind::kEntity && translated.size() > kMaxLexiconEntry &&
                       std::strlen(entry) <= kMaxLexiconEntry;
    if (!translates || grows) {
      Z_SetLastErrorEx(kErrBadLexiconWord, entry, target.file.charset);
      return false;
    }
    return ZKF_AddLexiconWord(&target, translated.c_str()) != 0;
  });
}

// Whether the lexicon file at `path` holds its entries in `charset`.
[[nodiscard]] bool IsWrittenIn(const std::string& path, LexiconKind kind, uint32_t charset) {
  ZKS_LexiconFile file = {.path = path, .kind = kind};
  return ReadLexiconFile(file) && file.charset == charset;
}

// Whether the folder that `path` names a file in is there.
[[nodiscard]] bool HasFolder(const std::string& path) {
  const std::string folder = path.substr(0, std::max(Z_GetFileNamePathLength(path.c_str()), 0));
  return Z_IsValidFilePath(folder.empty() ? "." : folder.c_str(), 0);
}

}  // namespace

[[nodiscard]] bool HoldLexiconFolders(const std::string& one, const std::string& other, LexiconFolderHolds& holds) {
  // A folder that is gone keeps no file to guard, and no write can put one there: the other is held alone.
  if (!HasFolder(one)) {
    holds.first.reset(Z_LockFolderOf(other.c_str()));
    return holds.first != nullptr;
  }
  HZFOLDERLOCK first = nullptr, second = nullptr;
  const bool held = Z_LockFoldersOf(one.c_str(), other.c_str(), &first, &second);
  holds.first.reset(first);
  holds.second.reset(second);
  return held;
}

[[nodiscard]] bool MoveLexiconFile(const std::string& from, const std::string& to) {
  LexiconFolderHolds holds;
  if (!HoldLexiconFolders(from, to, holds) || !Z_MoveFile(from.c_str(), to.c_str())) return false;
  // A new name that may not be on the disk is taken back, so that the file stays where its definition says.
  if (Z_SyncFolderOf(to.c_str()) && Z_SyncFolderOf(from.c_str())) return true;
  const ErrorLock keep;
  (void)Z_MoveFile(to.c_str(), from.c_str());
  return false;
}

[[nodiscard]] bool MoveLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target) {
  const std::string from = LexiconPath(source), to = LexiconPath(target);
  // Over the translation too: a flush between the two would land in a file that is yet to be replaced, and one in the
  // old folder, of a lexicon made anew there, would be overwritten by a move back.
  LexiconFolderHolds holds;
  if (!HoldLexiconFolders(from, to, holds)) return false;
  if (!Z_IsValidFileName(from.c_str())) return RewriteLexicon(source, target);
  ZKS_DatabaseDict moved = target;
  // In a folder under another name the file stays, and takes the new set where it is.
  if (Z_IsSameFilePath(from.c_str(), to.c_str())) {
    std::ranges::copy(source.dataPath, moved.dataPath);
    return source.charset == target.charset || RewriteLexicon(source, moved);
  }
  if (!MoveLexiconFile(from, to)) return false;
  moved.charset = moved.wordParse.charset = source.charset;
  if (source.charset == target.charset || RewriteLexicon(moved, target)) return true;
  const ErrorLock keep;
  // A translation can take the file's place and fail after, at the sync of its folder. The old folder's definition
  // names the old set, so the file goes back in that set.
  if (IsWrittenIn(to, *LexiconKindOf(target.dbType), target.charset)) (void)RewriteLexicon(target, moved);
  (void)MoveLexiconFile(to, from);
  return false;
}

[[nodiscard]] bool RewriteLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target) {
  ZKS_LexiconFile old = {.path = LexiconPath(source), .kind = *LexiconKindOf(source.dbType)};
  if (!Z_IsValidFileName(old.path.c_str())) return ZKF_CreateLexicon(target.dbId, nullptr, 0, &target, 0) >= 0;
  const std::string path = LexiconPath(target);
  if (!ReadLexiconFile(old)) return false;
  if (old.charset == kCharsetNone) old.charset = source.charset;
  ZKS_LexiconHeader header = MakeLexiconHeader(target.charset, old.header.version, old.header.encrypted);
  // The oldest files can be read only because of their title.
  std::ranges::copy(old.header.title, header.title);
  ZKS_LexiconHandle fresh = {.file = {path, old.kind, header, LexiconCharsetCode(header)}};
  // In its own place it takes that of the file whose entries it has, and of no other's.
  const bool inPlace = path == old.path;
  if (inPlace) fresh.file.opened = std::move(old.opened);
  return TranslateEntries(old, fresh) && WriteLexiconFile(fresh.file, inPlace ? Replacing::kOpened : Replacing::kAny);
}

}  // namespace qmv
