// The exports that make, open, fill and describe lexicons.

#include "foundation/errors.h"
#include "kit/files.h"
#include "kit/open_handles.h"
#include "lexman/dictionary_cache.h"
#include "lexman/source_text.h"

using namespace qmv;

namespace {

// A lexicon made without a source has 0 words, so 0 is a valid count and failure needs a negative
// value.
constexpr int32_t kFailed = -1;
constexpr uint32_t kMarkAppendWithoutSource = 4000;
constexpr size_t kMaxOwnerName = 63;

// Callers dereference LexiconKindOf(dbType) without testing it, so this check has to come first.
// The error names the lexicon as "owner.name", or by its name alone when it has no owner.
[[nodiscard]] bool CheckIsLexicon(const ZKS_DatabaseDict& database) {
  if (LexiconKindOf(database.dbType)) return true;
  std::string name(FieldText(database.ownerName));
  if (!name.empty()) name += '.';
  return Fail(kErrNotALexicon, name.append(FieldText(database.dbName)));
}

// Returns the number of words. The file is replaced only when the new one is whole: a failure leaves the words that a
// lexicon of that name had, which earlier calls reported stored, and makes no file where there was none.
[[nodiscard]] int32_t BuildLexiconFile(const std::string& path, LexiconKind kind, uint32_t charset, float version,
                                       bool encrypt, SourceText source, Replacing replacing = Replacing::kAny) {
  const ZKS_LexiconHeader header = MakeLexiconHeader(charset, version, encrypt);
  ZKS_LexiconHandle lexicon = {.file = {path, kind, header, LexiconCharsetCode(header)},
                               .wordOnly = TakesWordsOnly(kind)};
  // An encrypted lexicon takes no words here: a source path given with it is not read, and the
  // file gets just its header. An empty path likewise makes a lexicon without words.
  if (!encrypt && !TextOrEmpty(source.path).empty()) {
    if (!ReadSourceText(source) || !ImportSourceText(source, lexicon, charset, nullptr)) return kFailed;
    // A source's version comes only with its words.
    if (!lexicon.modified) lexicon.file.header = header;
  }
  // This is the one step that touches the file at `path`. The source has been read and imported
  // into memory by then, so a bad source returns before anything is replaced.
  if (!WriteLexiconFile(lexicon.file, replacing)) return kFailed;
  return static_cast<int32_t>(lexicon.file.Count());
}

[[nodiscard]] int32_t CreateLexicon(const ZKS_DatabaseDict& database, bool encrypt, SourceText source,
                                    Replacing replacing = Replacing::kAny) {
  // Refused before any path is worked out or file written: only a segment lexicon may be
  // encrypted.
  if (encrypt && database.dbType != kDBTypeSegment) {
    Fail(kErrLexiconKind);
    return kFailed;
  }
  if (!CheckIsLexicon(database)) return kFailed;
  // Any non-zero lexicalSign asks for the layout with frequencies, and 0 for the one with tags.
  // ImportSourceText may still change the header, which BuildLexiconFile keeps if words came with
  // it.
  const float version = database.lexicalSign != 0 ? kLexiconVersionFrequencies : kLexiconVersionTags;
  return BuildLexiconFile(LexiconPath(database), *LexiconKindOf(database.dbType), database.charset, version, encrypt,
                          std::move(source), replacing);
}

// Opening has a side effect: a lexicon that is defined but has no file yet gets an empty one,
// unencrypted and without a source.
[[nodiscard]] std::unique_ptr<ZKS_LexiconHandle> OpenLexicon(const char* name, const char* owner) {
  ZKS_DatabaseDict database = {};
  if (!ZKF_GetDatabaseDict(0, name, owner, &database) || !CheckIsLexicon(database)) return nullptr;
  auto lexicon = std::make_unique<ZKS_LexiconHandle>();
  ZKS_LexiconFile& file = lexicon->file;
  file.path = LexiconPath(database);
  file.kind = *LexiconKindOf(database.dbType);
  lexicon->wordOnly = TakesWordsOnly(file.kind);
  // Another process may make the file meanwhile, and its words may be written by then.
  if (!Z_IsValidFileName(file.path.c_str()) && CreateLexicon(database, false, {}, Replacing::kNothing) == kFailed)
    return nullptr;
  // The file is read even if it was created just above, because with Replacing::kNothing it may be
  // the one another process made, with words in it.
  if (!ReadLexiconFile(file)) return nullptr;
  if (NeedsSorting(database)) SortEntries(file.entries);
  return lexicon;
}

// The words reach the file only with ZKF_FlushLexicon. When any step before it fails, the handle
// is dropped and the imported words with it.
[[nodiscard]] int32_t AppendLexicon(const ZKS_DatabaseDict& database, SourceText source, ZKF_LexiconProgress progress) {
  // Unlike creating, where an empty path gives an empty lexicon, appending without a source is an
  // error.
  if (TextOrEmpty(source.path).empty()) {
    FailWithMark(kErrMaintCheck, kMarkAppendWithoutSource);
    return kFailed;
  }
  // The source is read before the lexicon is opened, since opening may create the file: an
  // unreadable source thus leaves no new empty lexicon behind.
  if (!ReadSourceText(source)) return kFailed;
  // With no lines to import the callback is never called, not even for the final 100.
  if (source.lines.size() == 0) progress = nullptr;
  const auto lexicon = OpenLexicon(database.dbName, database.ownerName);
  if (!lexicon || !ImportSourceText(source, *lexicon, database.charset, progress) || !ZKF_FlushLexicon(lexicon.get())) {
    return kFailed;
  }
  const auto added = static_cast<int32_t>(lexicon->file.added.size());
  // The 100 is reported after the flush, so a caller that sees it can count on the words being
  // written.
  if (progress) progress(added, 100);
  // A non-zero entryHint makes the result the number of words added, and 0 the count of the whole
  // lexicon.
  return database.entryHint != 0 ? added : static_cast<int32_t>(lexicon->file.Count());
}

// By "name" or "owner.name".
[[nodiscard]] bool FindSegmentLexicon(const std::string& fullName, ZKS_DatabaseDict& database) {
  // The first dot parts the owner from the name: "a.b.c" is lexicon "b.c" of owner "a". Without a
  // dot the owner is empty.
  const size_t dot = fullName.find('.');
  const std::string owner = dot == std::string::npos ? "" : fullName.substr(0, dot);
  const std::string name = dot == std::string::npos ? fullName : fullName.substr(dot + 1);
  // An owner of 63 bytes still passes. A longer one is refused before the host is asked.
  if (owner.size() > kMaxOwnerName) return Fail(kErrNoSegmentDictionary, fullName);
  if (!ZKF_GetDatabaseDict(0, name.c_str(), owner.c_str(), &database)) return false;
  return database.dbType == kDBTypeSegment || Fail(kErrNoSegmentDictionary, name);
}

}  // namespace

ZKF_NODISCARD int32_t ZKF_CreateLexicon(uint32_t dbId, const char* source, int encrypt,
                                        const ZKS_DatabaseDict* definition, uint32_t sourceCharset) {
  return Guarded(kFailed, [&] {
    ZKS_DatabaseDict database = {};
    // The identifier is looked up only when no definition is given; otherwise dbId is ignored.
    if (!definition && !ZKF_GetDatabaseDict(dbId, nullptr, nullptr, &database)) return kFailed;
    return CreateLexicon(definition ? *definition : database, encrypt != 0, {source, sourceCharset});
  });
}

// The path follows from the kind and the character set, not from a database definition. The result
// is a truth value and not a count, so a dictionary built with 0 words is still a success.
ZKF_NODISCARD int ZKF_CreateAssLexicon(uint32_t kind, uint32_t charset, const char* source, uint32_t sourceCharset) {
  return Guarded(false, [&] {
    std::string path;
    return SystemDictionaryPath(LexiconKind{kind}, charset, path) &&
           BuildLexiconFile(path, LexiconKind{kind}, charset, kLexiconVersionExtras, false, {source, sourceCharset}) !=
               kFailed;
  });
}

ZKF_NODISCARD HZLEXIC ZKF_OpenLexicon(const char* name, const char* owner) {
  return Guarded(nullptr, [&]() -> HZLEXIC {
    std::unique_ptr<ZKS_LexiconHandle> lexicon = OpenLexicon(name, owner);
    // The handle is registered while the unique_ptr still owns it, so an exception from Add frees
    // it. After release() it belongs to the caller.
    if (lexicon) OpenHandlesOf<ZKS_LexiconHandle>().Add(lexicon.get());
    return lexicon.release();
  });
}

ZKF_NODISCARD int32_t ZKF_AppendLexicon(uint32_t dbId, const char* source, uint32_t sourceCharset,
                                        ZKF_LexiconProgress progress) {
  return Guarded(kFailed, [&] {
    ZKS_DatabaseDict database = {};
    if (!ZKF_GetDatabaseDict(dbId, nullptr, nullptr, &database)) return kFailed;
    return AppendLexicon(database, {source, sourceCharset}, progress);
  });
}

ZKF_NODISCARD int32_t ZKF_CountLexicon(const ZKS_DatabaseDict* definition) {
  return Guarded(kFailed, [&] {
    ZKS_LexiconHeader header;
    EntryLines lines;
    // A null definition fails here, and the short circuit below then keeps it from being
    // dereferenced.
    const bool isLexicon = definition ? CheckIsLexicon(*definition) : Fail(kErrNotALexicon);
    if (!isLexicon || !ReadLexiconLines(LexiconPath(*definition), header, lines)) return kFailed;
    return static_cast<int32_t>(lines.Count());
  });
}

ZKF_NODISCARD uint32_t ZKF_CheckSegmentAge(const char* name, uint32_t* wordCount) {
  // Cleared before anything can fail, so a caller never reads an old count next to a result of 0.
  if (wordCount) *wordCount = 0;
  return Guarded(0, [&]() -> uint32_t {
    ZKS_DatabaseDict database = {};
    if (!FindSegmentLexicon(std::string(TextOrEmpty(name)), database)) return 0;
    // kNeverRecheck accepts a cached dictionary without comparing its stamp. Borrowed gives the
    // dictionary back on return, so its fields are read before that.
    const Borrowed<ZKS_LexDictionary> dictionary(GetSegmentDictionary(database.dbId, kNeverRecheck));
    if (!dictionary) return 0;
    if (wordCount) *wordCount = dictionary->count;
    // 3 stands for the version with frequencies, 2 for the one with extras, and 1 for any other. 0
    // is left for failure.
    return dictionary->version == kLexiconVersionFrequencies ? 3 : dictionary->version == kLexiconVersionExtras ? 2 : 1;
  });
}
