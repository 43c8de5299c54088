// Paths as text, and temporary names.

#include <fcntl.h>
#include <sys/random.h>
#include <zunkit/charset.h>
#include <zunkit/path.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "files/fresh_names.h"
#include "files/posix.h"
#include "kit/ascii.h"
#include "kit/files.h"

using namespace qmv;

namespace {

constexpr int kTempNameAttempts = 16;
constexpr uint32_t kMostNumberedNames = 100000;

[[nodiscard]] const char* TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : P_tmpdir;
}

// Nobody can guess it, so another user can hardly take it first; if one does, the claim fails and another is drawn.
[[nodiscard]] bool DrawRandomName(std::string& name) {
  uint64_t bits;
  if (getrandom(&bits, sizeof bits, 0) != sizeof bits) return false;
  // sizeof counts the closing NUL: "z", 16 digits and the NUL make 18 bytes. The zero padding
  // gives every name the same 17 characters.
  char text[sizeof "z0123456789abcdef"];
  std::snprintf(text, sizeof text, "z%016" PRIx64, bits);
  name = text;
  return true;
}

// A suffix may come from a document's name or a URL; it never leads out of the folder.
std::string DottedSuffix(std::string_view suffix) {
  // Cuts at the first slash, then takes off one leading dot, so "pdf" and ".pdf" both give ".pdf",
  // and "a/../b" gives ".a".
  suffix = suffix.substr(0, suffix.find('/'));
  if (suffix.starts_with('.')) suffix.remove_prefix(1);
  return suffix.empty() ? "" : '.' + std::string(suffix);
}

// The suffix goes on as it is, with no dot added: "out", ".pdf" and 3 give "out-3.pdf", and 1
// gives "out.pdf".
std::string NumberedName(const char* stem, const char* suffix, uint32_t number) {
  std::string name(stem);
  if (number > 1) name.append("-").append(std::to_string(number));
  return name.append(suffix);
}

}  // namespace

namespace qmv {

// Reads errno, so no other call may come between the system call and this one. Only EEXIST lets a
// search go on to the next name.
Claim ClaimBy(bool succeeded, const char* path) {
  if (succeeded) return Claim::kMade;
  return errno == EEXIST ? Claim::kTaken : (FailFileCall(path), Claim::kFailed);
}

// An exclusive create fails on any name that exists, a dangling link included, and so follows no link.
[[nodiscard]] int CreateExclusively(const char* path, mode_t mode) {
  return OpenDescriptor(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

[[nodiscard]] bool IsTemporaryFolder(const char* folder) {
  // For a path of slashes alone the search gives npos, and adding 1 wraps to 0, so "/" and "//"
  // compare equal. Only text is compared: "/tmp/" matches "/tmp", but a link to that folder does
  // not.
  const auto withoutSlashes = [](std::string_view path) { return path.substr(0, path.find_last_not_of('/') + 1); };
  return !folder || !*folder || withoutSlashes(folder) == withoutSlashes(TempFolder());
}

}  // namespace qmv

namespace {

// Tries "<head><random><tail>"; `where` names the place in an error.
[[nodiscard]] bool ClaimDrawnName(const std::string& head, const std::string& tail, const char* where,
                                  const Claimant& claim) {
  std::string name;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    if (!DrawRandomName(name)) return FailFileCall(where);
    const Claim claimed = claim(std::string(head).append(name).append(tail));
    // Only kTaken draws another name; a failed claim ends the search at once, with the last error
    // left as the claim set it.
    if (claimed != Claim::kTaken) return claimed == Claim::kMade;
  }
  return FailOnFile(kErrNoFreeFileName, where);
}

}  // namespace

namespace qmv {

[[nodiscard]] bool ClaimRandomName(const char* folder, const char* suffix, const Claimant& claim) {
  if (!folder || !*folder) folder = TempFolder();
  return ClaimDrawnName(JoinPath(folder, ""), DottedSuffix(TextOrEmpty(suffix)), folder, claim);
}

[[nodiscard]] bool ClaimNameBeside(const char* path, const char* suffix, const Claimant& claim) {
  // Unlike ClaimRandomName, this adds the suffix unchanged, so the caller brings the dot: "a.zip"
  // with kBesideSuffix gives "a.zip.z", 16 digits and ".TMP".
  return ClaimDrawnName(std::string(path) + '.', suffix, path, claim);
}

[[nodiscard]] bool ClaimNumberedName(const char* stem, const char* suffix, const Claimant& claim) {
  for (uint32_t number = 1; number <= kMostNumberedNames; ++number) {
    const Claim claimed = claim(NumberedName(stem, suffix, number));
    if (claimed != Claim::kTaken) return claimed == Claim::kMade;
  }
  return FailOnFile(kErrNoFreeFileName, stem);
}

}  // namespace qmv

// The buffer needs room for one character more. An empty path stays empty, as a slash would make
// it the root.
int32_t Z_AppendSubdirSymbol(char* path) {
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] != '/') {
    path[length++] = '/';
    path[length] = '\0';
  }
  return static_cast<int32_t>(length);
}

// Stops at one character, so that the root stays a path: "//" becomes "/", and "a//" becomes "a".
int32_t Z_DeappendSubdirSymbol(char* path) {
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
  return static_cast<int32_t>(length);
}

void Z_CorrectSubdirSymbol(char* path, uint32_t charset) {
  // Steps by whole characters, because in charsets such as Shift-JIS the second byte of a
  // character can equal a backslash and must stay.
  for (; *path; path += Z_CharLength(path, SIZE_MAX, charset)) {
    if (*path == '\\') *path = '/';
  }
}

Z_NODISCARD int Z_IsAbsoluteDevice(const char* path) { return path[0] == '/'; }

Z_NODISCARD int32_t Z_GetFileNamePathLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? static_cast<int32_t>(slash + 1 - path) : 0;
}

// Searches only behind the last slash, so "a.d/file" gives -1. "a/b.tar.gz" gives 8, where "gz"
// starts.
Z_NODISCARD int32_t Z_GetFileNameSuffixOffset(const char* path) {
  const char* dot = std::strrchr(path + Z_GetFileNamePathLength(path), '.');
  return dot ? static_cast<int32_t>(dot + 1 - path) : -1;
}

Z_NODISCARD int32_t Z_GetFileNamePath(const char* path, char* folder, size_t size) {
  return CopyPath(std::string_view(path, Z_GetFileNamePathLength(path)), folder, size);
}

Z_NODISCARD int32_t Z_GetFileFullPath(const char* path, char* fullPath, size_t size) {
  return Guarded(-1, [&] {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(*path ? path : ".", error);
    if (error) {
      Fail(kErrFileCall, path);
      return -1;
    }
    // Works on the text alone: links are not resolved, and the file need not exist. "/a/b/../c/"
    // becomes "/a/c/", whose last slash goes next.
    std::string normal = absolute.lexically_normal();
    normal.resize(Z_DeappendSubdirSymbol(normal.data()));
    return CopyPath(normal, fullPath, size);
  });
}

Z_NODISCARD int32_t Z_GetTempFilePath(char* folder, size_t size) {
  return Guarded(-1, [&] { return CopyPath(JoinPath(TempFolder(), ""), folder, size); });
}

Z_NODISCARD int Z_MakeTempFileName(char* path, size_t size, const char* folder) {
  return Z_MakeTempFileNameEx(path, size, nullptr, folder);
}

// What was made is closed at once; only its name is wanted. A failure leaves neither the file nor its name.
Z_NODISCARD int Z_MakeTempFileNameEx(char* path, size_t size, const char* suffix, const char* folder) {
  const HZFILE file = Z_CreateTempFile(path, size, suffix, folder);
  if (!file) return 0;
  if (Z_CloseFile(file)) return 1;
  // The file goes before its name is cleared, since the deletion reads the name from the same
  // buffer.
  DeleteFileQuietly(path);
  path[0] = '\0';
  return 0;
}
