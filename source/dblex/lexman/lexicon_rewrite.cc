#include "lexman/lexicon_rewrite.h"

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

}  // namespace

[[nodiscard]] bool RewriteLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target) {
  ZKS_LexiconFile old = {.path = LexiconPath(source), .kind = *LexiconKindOf(source.dbType)};
  if (!Z_IsValidFileName(old.path.c_str())) return ZKF_CreateLexicon(target.dbId, nullptr, 0, &target, 0) >= 0;
  const std::string path = LexiconPath(target);
  // The old file is deleted next, so the new one's name must be on the disk first.
  if (source.charset == target.charset)
    return CopyFileToDisk(old.path.c_str(), path.c_str()) && Z_SyncFolderOf(path.c_str());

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
