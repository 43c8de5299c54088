// Lexicon files, and the image of one that is being edited.
//
//     0  title        111 bytes, the kind's name and a NUL first
//   111  encrypted    u8; means nothing below version 4.5
//   112  charset      21 bytes, a name padded with NULs
//   133  version      f32
//   137  entries      in the order of ZSTRCMP, each ended by LF and scrambled as its kind asks
//
// An entry is a word, and after white space any attributes. An entity is the whole entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kit/owned.h"
#include "lexman/entry_lines.h"
#include "lexman/lexicon_kind.h"

namespace qmv {

struct ZKS_LexiconHeader {
  char title[111] = {};
  bool encrypted = false;  // The entries are for another's use: they are neither loaded nor edited.
  char charsetName[21] = {};
  float version = 0;
};

ZKS_LexiconHeader MakeLexiconHeader(uint32_t charset, float version, bool encrypted);
uint32_t LexiconCharsetCode(const ZKS_LexiconHeader& header);

constexpr Scrambling ScramblingOf(LexiconKind kind) {
  if (kind == LexiconKind::kSegment || kind == LexiconKind::kAmbiguity) return Scrambling::kFirstByte;
  return kind == LexiconKind::kEntity ? Scrambling::kEveryByte : Scrambling::kNone;
}

// Reads a whole file. An unknown version is kErrLexiconHeader.
[[nodiscard]] bool ReadLexiconLines(HZFILE file, ZKS_LexiconHeader& header, EntryLines& lines);
[[nodiscard]] bool ReadLexiconLines(const std::string& path, ZKS_LexiconHeader& header, EntryLines& lines);

struct ZKS_LexiconFile {
  std::string path;
  LexiconKind kind = {};
  ZKS_LexiconHeader header;
  uint32_t charset = 0;
  // The entries that were read and have not been deleted.
  std::vector<const char*> entries;
  EntryTexts texts;
  // Those added since: the key, and the rest of the entry.
  std::map<std::string, std::string, std::less<>> added;
  // The file that the entries were read from, or that the last write put in place. Held open, it keeps its identity
  // from any other file, so that a write can tell whether the path names it still.
  FilePtr opened;

  // What tells one entry from another.
  std::string_view KeyOf(std::string_view entry) const {
    return kind == LexiconKind::kEntity ? entry : FirstWord(entry);
  }
  size_t Count() const { return entries.size() + added.size(); }
};

// The mark of kErrAccessCheck for an image without the path of its file.
constexpr uint32_t kMarkReadWithoutPath = 3010;

// Reads the file that `path` and `kind` name into the rest of the image.
[[nodiscard]] bool ReadLexiconFile(ZKS_LexiconFile& file);

// What a write may take the place of. Writers of one folder take turns at the check and the rename, so that of two
// that read one file the second finds the first's in its place.
enum class Replacing {
  kAny,
  kOpened,   // only the file that the image has opened: kErrLexiconChanged when the path names another, or none
  kNothing,  // nothing: a file that another made meanwhile stays, and the write succeeds without its own
};

// Creates or replaces the file in one step: a failure leaves it as it was, but for a failed sync of its folder, which
// leaves the new file in place, whole, though a power cut may yet bring back the old one. The image opens what it put
// in place.
[[nodiscard]] bool WriteLexiconFile(ZKS_LexiconFile& file, Replacing replacing);

// The first of `entries` that is not below `prefix`.
size_t FindLexiconPrefix(const ZKS_LexiconFile& file, std::string_view prefix);

}  // namespace qmv
