// URLs and office-document filters.

#include <zunkit/provider.h>

#include <atomic>
#include <string>

#include "files/posix.h"
#include "kit/ascii.h"
#include "kit/files.h"

using namespace qmv;

namespace {

std::atomic<Z_URLFetchProc> fetchProvider;
std::atomic<Z_FilterExistProc> filterExistProvider;
std::atomic<Z_FilterDocProc> filterProvider;

constexpr std::string_view kFileScheme = "file:";

// Turns "a%20b" into "a b". A percent sign without two hex digits behind it stays as it is, so
// "100%" and "%zz" come through unchanged.
std::string DecodePercents(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
    const bool isEscape = low >= 0 && high + low > 0;  // %00 would cut the path short.
    decoded += isEscape ? static_cast<char>(high << 4 | low) : text[i];
    if (isEscape) i += 2;
  }
  return decoded;
}

// The path that a plain path or a `file:` URL of this machine names; empty for any other URL.
std::string LocalPath(const char* url) {
  if (!Z_CheckURLName(url)) return url;
  std::string_view rest = url;
  if (!StartsWithNoCase(rest, kFileScheme)) return "";
  rest.remove_prefix(kFileScheme.size());
  for (const std::string_view host : {"//localhost/", "///"}) {
    if (StartsWithNoCase(rest, host)) return DecodePercents(rest.substr(host.size() - 1));
  }
  // Two slashes left here name another host, so the URL goes to the fetch provider.
  return rest.starts_with("//") ? "" : DecodePercents(rest);
}

// The path of a remote URL, without host, query and fragment.
std::string RemotePath(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.find('/', url.find("//") + 2);
  return slash == url.npos ? "" : std::string(url.substr(slash));
}

[[nodiscard]] bool FetchRemote(const char* url, const char* path) {
  // Loaded once, so that the pointer tested is the one called even if another thread sets a new
  // provider in between.
  const Z_URLFetchProc fetch = fetchProvider;
  // An old error must not pass for the provider's. After a failed fetch, an error the provider set
  // is kept; if it set none, or there is no provider, kErrNoSuchFile is reported.
  Z_ClearError();
  if (fetch && fetch(url, path)) return true;
  return Z_GetLastError() == 0 && FailOnFile(kErrNoSuchFile, url);
}

[[nodiscard]] bool CopyLocal(const std::string& source, const char* path) {
  return Z_IsValidFileName(source.c_str()) ? Z_CopyFile(source.c_str(), path) : FailOnFile(kErrNoSuchFile, source);
}

}  // namespace

void Z_SetURLProvider(Z_URLFetchProc fetch) { fetchProvider = fetch; }

void Z_SetFilterProvider(Z_FilterExistProc exist, Z_FilterDocProc filter) {
  filterExistProvider = exist;
  filterProvider = filter;
}

Z_NODISCARD int Z_CheckURLName(const char* text) {
  if (!IsAsciiLetter(*text)) return 0;
  const char* end = text;
  while (IsAsciiAlnum(*end) || *end == '+' || *end == '-' || *end == '.') ++end;
  const bool isDriveLetter = end - text == 1;
  if (*end != ':' || isDriveLetter || end[1] != '/') return 0;
  // Other schemes need "//" and something behind it, while "file:" needs one slash only, so
  // "file:/a" is a URL and "http:/a" is not. The earlier test has already turned away "C:/a",
  // whose one letter is a drive.
  return (end[2] == '/' && end[3] != '\0') || EqualsNoCase({text, end + 1}, kFileScheme);
}

Z_NODISCARD int Z_GetURLFile(const char* url, char* path, size_t size) {
  return Guarded(false, [&] {
    const std::string local = LocalPath(url);
    const std::string name = local.empty() ? RemotePath(url) : local;
    const int32_t suffix = Z_GetFileNameSuffixOffset(name.c_str());
    TempFile copy;
    if (!copy.Name(suffix < 0 ? nullptr : name.c_str() + suffix)) return false;
    if (!(local.empty() ? FetchRemote(url, copy.path()) : CopyLocal(local, copy.path()))) return false;
    if (CopyPath(copy.path(), path, size) < 0) return false;
    // Comes last, so that the copy is kept only once it is complete and the caller has its whole
    // path.
    copy.Keep();
    return true;
  });
}

Z_NODISCARD int Z_OEMFilterExist(const char* name, const char* path) {
  const Z_FilterExistProc exist = filterExistProvider;
  return exist && exist(name, path);
}

Z_NODISCARD int Z_OEMFilterDoc(const char* name, const char* source, const char* target, uint32_t charset,
                               int maskFailure) {
  const Z_FilterDocProc filter = filterProvider;
  const int result = filter ? filter(name, source, target, charset) : 0;
  // A masked failure looks just like having no filter: the result is 0 and the last error is
  // cleared. Results from 0 up pass through either way.
  if (result >= 0 || !maskFailure) return result;
  Z_ClearError();
  return 0;
}
