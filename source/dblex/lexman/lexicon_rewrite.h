// Giving a lexicon another directory or character set.
#pragma once

#include <qmvkernel/foundation.h>

#include <string>

#include "kit/owned.h"

namespace qmv {

// The holds on the folders of two lexicon paths, which keep every write of a lexicon in either out. Holders take them
// in one order (Z_LockFoldersOf), and before the database's token: a creation holds its data folder and then the token,
// so a caller that holds both takes them in that order too. Those that the calls below take then nest in them. When
// the folder of `one`, the lexicon's present path, is gone, only that of `other` is held.
struct LexiconFolderHolds {
  FolderLockPtr first, second;  // The second ends first, as a nested hold must.
};
[[nodiscard]] bool HoldLexiconFolders(const std::string& one, const std::string& other, LexiconFolderHolds& holds);

// Writes the file that `target` describes with the entries of `source`'s, which may be the same file; a failure leaves
// both as they were. An entry that the new set cannot hold fails the change (kErrBadLexiconWord, with the entry): no
// entry is dropped. The entries of an encrypted lexicon cannot be translated.
[[nodiscard]] bool RewriteLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target);

// Moves a lexicon's file while no write of a lexicon in either folder can put a file in its place: a flush lands in
// the file before it moves, or finds it gone and is refused (kErrLexiconChanged), so none that was told it saved is
// lost. On one device the file is renamed, so a process killed meanwhile leaves it at one of the two paths.
[[nodiscard]] bool MoveLexiconFile(const std::string& from, const std::string& to);

// RewriteLexicon for a lexicon that also changes its directory: its file moves first, and then takes the new set in
// its new place, all under the holds of both folders. A failure leaves the file where it was.
[[nodiscard]] bool MoveLexicon(const ZKS_DatabaseDict& source, const ZKS_DatabaseDict& target);

}  // namespace qmv
