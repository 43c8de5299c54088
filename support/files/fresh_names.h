// Names that nothing lies under yet, taken by an act that fails when something does.
//
// Looking first and creating later leaves a moment in which another user of the folder can lay a link under the
// name. So a name is taken only by an exclusive act (an exclusive create, a hard link), and one that is taken already
// makes the next name be tried.
#pragma once

#include <sys/types.h>
#include <zunkit/file.h>

#include <functional>
#include <string>

namespace qmv {

enum class [[nodiscard]] Claim{kMade, kTaken, kFailed};

// The claim of an exclusive system call on `path`: made, or taken when something lay there (a dangling link too), or
// failed with the last error set from errno.
Claim ClaimBy(bool succeeded, const char* path);

// Creates `path` for reading and writing where nothing lies, following no link; a descriptor, or -1 with errno.
[[nodiscard]] int CreateExclusively(const char* path, mode_t mode);

// Whether `folder` is the temporary folder (null or empty, or its path as TMPDIR or the system's default names it),
// which every user shares.
[[nodiscard]] bool IsTemporaryFolder(const char* folder);

using Claimant = std::function<Claim(const std::string& path)>;

// Tries random names in `folder` (the temporary folder when null or empty), ending in `suffix` (with or without its
// dot; null or empty for none), until `claim` makes one. kErrNoFreeFileName when too many are taken.
[[nodiscard]] bool ClaimRandomName(const char* folder, const char* suffix, const Claimant& claim);
// What ends the name of a file that stands in for another while it is written: a copy that a kill leaves is half
// written, and its owner may delete it.
inline constexpr char kBesideSuffix[] = ".TMP";
// What ends the second name of a file that a swap moves aside: a kill inside the swap may leave it the last whole copy
// of the file, so nobody deletes it for a leftover.
inline constexpr char kDisplacedSuffix[] = ".OLD";

// Tries "<path>.<random><suffix>" the same way: a name that tells for which file it was taken, so that whoever owns
// that file knows what a process that was killed left of it.
[[nodiscard]] bool ClaimNameBeside(const char* path, const char* suffix, const Claimant& claim);
// Makes a file under such a name for `target`, as Z_CreateTempFile makes one in the target's folder.
[[nodiscard]] HZFILE CreateFileBeside(const char* target, char* path, size_t size);
// Tries "<stem><suffix>", then "<stem>-2<suffix>", "<stem>-3<suffix>" ... the same way.
[[nodiscard]] bool ClaimNumberedName(const char* stem, const char* suffix, const Claimant& claim);

}  // namespace qmv
