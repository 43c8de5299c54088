// Paths as text, and temporary names.

#include <sys/random.h>
#include <sys/stat.h>
#include <zunkit/charset.h>
#include <zunkit/path.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "files/posix.h"
#include "kit/ascii.h"
#include "kit/files.h"

using namespace qmv;

namespace {

constexpr int kTempNameAttempts = 16;

[[nodiscard]] const char* TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : P_tmpdir;
}

// Nobody can guess it, so nobody can lay a link in its place before the file is made.
[[nodiscard]] bool DrawRandomName(std::string& name) {
  uint64_t bits;
  if (getrandom(&bits, sizeof bits, 0) != sizeof bits) return false;
  char text[sizeof "z0123456789abcdef"];
  std::snprintf(text, sizeof text, "z%016" PRIx64, bits);
  name = text;
  return true;
}

// A suffix may come from a document's name or a URL; it never leads out of the folder.
std::string DottedSuffix(std::string_view suffix) {
  suffix = suffix.substr(0, suffix.find('/'));
  if (suffix.starts_with('.')) suffix.remove_prefix(1);
  return suffix.empty() ? "" : '.' + std::string(suffix);
}

}  // namespace

int32_t Z_AppendSubdirSymbol(char* path) {
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] != '/') {
    path[length++] = '/';
    path[length] = '\0';
  }
  return static_cast<int32_t>(length);
}

int32_t Z_DeappendSubdirSymbol(char* path) {
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
  return static_cast<int32_t>(length);
}

void Z_CorrectSubdirSymbol(char* path, uint32_t charset) {
  for (; *path; path += Z_CharLength(path, SIZE_MAX, charset)) {
    if (*path == '\\') *path = '/';
  }
}

int Z_IsAbsoluteDevice(const char* path) { return path[0] == '/'; }

int32_t Z_GetFileNamePathLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? static_cast<int32_t>(slash + 1 - path) : 0;
}

int32_t Z_GetFileNameSuffixOffset(const char* path) {
  const char* dot = std::strrchr(path + Z_GetFileNamePathLength(path), '.');
  return dot ? static_cast<int32_t>(dot + 1 - path) : -1;
}

int32_t Z_GetFileNamePath(const char* path, char* folder, size_t size) {
  return CopyPath(std::string_view(path, Z_GetFileNamePathLength(path)), folder, size);
}

int32_t Z_GetFileFullPath(const char* path, char* fullPath, size_t size) {
  return Guarded(-1, [&] {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(*path ? path : ".", error);
    if (error) {
      Fail(kErrFileCall, path);
      return -1;
    }
    std::string normal = absolute.lexically_normal();
    normal.resize(Z_DeappendSubdirSymbol(normal.data()));
    return CopyPath(normal, fullPath, size);
  });
}

int32_t Z_GetTempFilePath(char* folder, size_t size) {
  return Guarded(-1, [&] { return CopyPath(JoinPath(TempFolder(), ""), folder, size); });
}

int Z_MakeTempFileName(char* path, size_t size, const char* folder) {
  return Z_MakeTempFileNameEx(path, size, nullptr, folder);
}

int Z_MakeTempFileNameEx(char* path, size_t size, const char* suffix, const char* folder) {
  return Guarded(false, [&] {
    if (!folder || !*folder) folder = TempFolder();
    std::string name;
    for (int attempt = 0; attempt < kTempNameAttempts && DrawRandomName(name); ++attempt) {
      const std::string candidate = JoinPath(folder, name + DottedSuffix(TextOrEmpty(suffix)));
      struct stat status;
      if (lstat(candidate.c_str(), &status) != 0) return CopyPath(candidate, path, size) >= 0;
    }
    return FailOnFile(kErrNoFreeFileName, folder);
  });
}
