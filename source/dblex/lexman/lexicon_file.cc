// Reading and writing lexicon files.

#include "lexman/lexicon_file.h"

#include <array>

#include "foundation/errors.h"
#include "kit/bytes.h"
#include "kit/files.h"
#include "kit/owned.h"

namespace qmv {
namespace {

constexpr size_t kEncryptedOffset = 111;
constexpr size_t kCharsetOffset = 112;
constexpr size_t kVersionOffset = 133;
using HeaderBytes = std::array<uint8_t, 137>;

// By character-set code.
constexpr std::string_view kCharsetNames[] = {"ENGLISH", "CHINESE_GB", "CHINESE_BIG", "UTF8"};

// The oldest files have a path for a title, and no version to speak of.
constexpr std::string_view kUnversionedTitle = "/usr1/kiv/zunhome/dict/";

// A table of a few rows, its fields in their order of reading: the padding costs a few bytes.
struct KindHeading {
  LexiconKind kind;
  std::string_view title;
  float forcedVersion = 0;
};

constexpr KindHeading kHeadings[] = {
    {LexiconKind::kSegment, "SEGMENT DICTIONARY"},
    {LexiconKind::kCustom, "CUSTOM DICTIONARY"},
    {LexiconKind::kStop, "STOP DICTIONARY"},
    {LexiconKind::kAmbiguity, "AMBIGUOUS DICTIONARY", kLexiconVersionExtras},
    {LexiconKind::kWordPairs, "WORD_BIGRAM DICTIONARY", kLexiconVersionExtras},
    {LexiconKind::kCharPairs, "CHAR_BIGRAM DICTIONARY", kLexiconVersionExtras},
    {LexiconKind::kSingleChars, "SINGLE DICTIONARY", kLexiconVersionExtras},
    {LexiconKind::kEntity, "ENTITY DICTIONARY"},
};

[[nodiscard]] bool IsKnownVersion(float version) {
  return version == kLexiconVersionTags || version == kLexiconVersionExtras || version == kLexiconVersionFrequencies;
}

[[nodiscard]] bool ReadLexiconHeader(HZFILE file, ZKS_LexiconHeader& header) {
  HeaderBytes bytes;
  // A file that ends inside its header has no version to be read by, and is refused as any such header is.
  if (!ReadExact(file, bytes)) return !Z_FileError(file) && FailOnFile(kErrLexiconHeader, file);
  std::memcpy(header.title, bytes.data(), sizeof header.title);
  std::memcpy(header.charsetName, &bytes[kCharsetOffset], sizeof header.charsetName);
  header.version = LoadLE<float>(&bytes[kVersionOffset]);
  header.encrypted = bytes[kEncryptedOffset] != 0 && header.version >= kLexiconVersionExtras;
  return IsKnownVersion(header.version) || FieldText(header.title).starts_with(kUnversionedTitle) ||
         FailOnFile(kErrLexiconHeader, file);
}

[[nodiscard]] bool WriteLexiconHeader(HZFILE file, const ZKS_LexiconHeader& header, LexiconKind kind) {
  const KindHeading& heading = *std::ranges::find(kHeadings, kind, &KindHeading::kind);
  float version = heading.forcedVersion != 0 ? heading.forcedVersion : header.version;
  if (version == 0 || (header.encrypted && kind == LexiconKind::kSegment)) version = kLexiconVersionFrequencies;

  HeaderBytes bytes;
  std::memcpy(bytes.data(), header.title, sizeof header.title);
  // A file of any other version can be read only because of the title that it has.
  if (IsKnownVersion(header.version)) std::memcpy(bytes.data(), heading.title.data(), heading.title.size() + 1);
  bytes[kEncryptedOffset] = header.encrypted;
  std::memcpy(&bytes[kCharsetOffset], header.charsetName, sizeof header.charsetName);
  StoreLE<float>(&bytes[kVersionOffset], version);
  return WriteAll(file, bytes);
}

// Merges the entries that were read with those that were added.
[[nodiscard]] bool WriteEntries(HZFILE out, const ZKS_LexiconFile& file) {
  auto read = file.entries.begin();
  auto added = file.added.begin();
  std::string line;
  while (read != file.entries.end() || added != file.added.end()) {
    if (added == file.added.end() || (read != file.entries.end() && *read < added->first)) {
      line = *read++;
    } else {
      line.assign(added->first).append(added->second);
      ++added;
    }
    ScrambleEntry(line, ScramblingOf(file.kind));
    if (!WriteAll(out, line += '\n')) return false;
  }
  return true;
}

// Renames the fresh file over the image's, unless what lies there now is not what the write may take the place of.
[[nodiscard]] bool PutInPlace(const char* fresh, const ZKS_LexiconFile& file, Replacing replacing, bool& placed) {
  const char* path = file.path.c_str();
  const FolderLockPtr turn(Z_LockFolderOf(path));
  if (!turn) return false;
  if (replacing == Replacing::kNothing && Z_IsValidFileName(path)) return true;
  if (replacing == Replacing::kOpened && !(file.opened && Z_IsFileAt(file.opened.get(), path)))
    return FailOnFile(kErrLexiconChanged, file.path);
  placed = Z_RenameFile(fresh, path);
  return placed;
}

}  // namespace

ZKS_LexiconHeader MakeLexiconHeader(uint32_t charset, float version, bool encrypted) {
  ZKS_LexiconHeader header = {.encrypted = encrypted, .version = version};
  SetFieldText(header.charsetName, kCharsetNames[charset < std::size(kCharsetNames) ? charset : 0]);
  return header;
}

uint32_t LexiconCharsetCode(const ZKS_LexiconHeader& header) {
  const auto* name = std::ranges::find(kCharsetNames, FieldText(header.charsetName));
  return name == std::end(kCharsetNames) ? 0 : static_cast<uint32_t>(name - kCharsetNames);
}

[[nodiscard]] bool ReadLexiconLines(HZFILE file, ZKS_LexiconHeader& header, EntryLines& lines) {
  return ReadLexiconHeader(file, header) && lines.Read(file);
}

[[nodiscard]] bool ReadLexiconLines(const std::string& path, ZKS_LexiconHeader& header, EntryLines& lines) {
  const FilePtr file(Z_OpenFile(path.c_str(), kOpenRead));
  return file && ReadLexiconLines(file.get(), header, lines);
}

[[nodiscard]] bool ReadLexiconFile(ZKS_LexiconFile& file) {
  if (file.path.empty()) return FailWithMark(kErrAccessCheck, kMarkReadWithoutPath);
  EntryLines lines;
  file.opened.reset(Z_OpenFile(file.path.c_str(), kOpenRead));
  if (!file.opened || !ReadLexiconLines(file.opened.get(), file.header, lines)) return false;
  file.charset = LexiconCharsetCode(file.header);
  file.entries.reserve(lines.Count());
  while (const char* entry = lines.TakeEntry(ScramblingOf(file.kind))) file.entries.push_back(entry);
  file.texts = lines.ReleaseTexts();
  return true;
}

[[nodiscard]] bool WriteLexiconFile(ZKS_LexiconFile& file, Replacing replacing) {
  TempFile fresh;
  char freshPath[kMaxPath];
  FilePtr out(Z_CreateFileBeside(file.path.c_str(), freshPath, sizeof freshPath));
  if (!out) return false;
  fresh.Adopt(freshPath);
  bool placed = false;
  if (!WriteLexiconHeader(out.get(), file.header, file.kind) || !WriteEntries(out.get(), file) ||
      !Z_FlushFile(out.get(), kFlushToDisk) || !PutInPlace(fresh.path(), file, replacing, placed)) {
    return false;
  }
  if (!placed) return true;
  fresh.Keep();
  // Its bytes are on the disk, so that nothing waits in the handle.
  file.opened = std::move(out);
  return Z_SyncFolderOf(file.path.c_str());
}

size_t FindLexiconPrefix(const ZKS_LexiconFile& file, std::string_view prefix) {
  const auto isBelow = [prefix](const char* entry) { return std::strncmp(entry, prefix.data(), prefix.size()) < 0; };
  return prefix.empty() ? 0 : std::ranges::partition_point(file.entries, isBelow) - file.entries.begin();
}

}  // namespace qmv
