// The paths of lexicon files. A system dictionary is named ZUN_<kind>.<character set>.

#include "lexman/lexicon_kind.h"

#include "foundation/errors.h"
#include "foundation/file_names.h"
#include "kit/ascii.h"
#include "kit/files.h"

namespace qmv {
namespace {

[[nodiscard]] const char* SystemDictionaryName(LexiconKind kind) {
  switch (kind) {
    case LexiconKind::kAmbiguity: return "Ambiguous";
    case LexiconKind::kWordPairs: return "WBigram";
    case LexiconKind::kCharPairs: return "CBigram";
    case LexiconKind::kSingleChars: return "Single";
    default: return nullptr;
  }
}

}  // namespace

std::string LexiconPath(const ZKS_DatabaseDict& lexicon) {
  return MakeDBFileName(FieldText(lexicon.dataPath), lexicon.dbId, DBFileKind::kData);
}

[[nodiscard]] bool SystemDictionaryPath(LexiconKind kind, uint32_t charset, std::string& path) {
  constexpr const char* kSuffixes[] = {"DIC", "GB", "BIG5", "UTF8"};
  const char* name = SystemDictionaryName(kind);
  if (!name) return Fail(kErrLexiconKind);
  ZKS_ConfigInfo config = {};
  if (!ZKF_GetConfigInfo(0, kAnyCharset, nullptr, &config)) return false;
  const char* suffix = kSuffixes[charset < std::size(kSuffixes) ? charset : 0];
  path = JoinPath(FieldText(config.dictionaryPath), std::string("ZUN_") + name + '.' + suffix);
  return true;
}

}  // namespace qmv
