#include "load/values/document_filter.h"

#include <zunkit/provider.h>

namespace qmv {
namespace {

// When an error means no more than "there is none", it is forgotten and the result is true.
[[nodiscard]] bool ForgiveError(bool isGrave) {
  if (isGrave || Z_ExistError()) return false;
  Z_ClearError();
  return true;
}

[[nodiscard]] const char* NameOrNull(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// `isFound` tells whether there is a filter, which `request.filterName` then names as far as it is known.
[[nodiscard]] bool FindFilter(LoadFormats& formats, FilterRequest& request, bool& isFound) {
  isFound = Z_OEMFilterExist(NameOrNull(request.filterName),
                             request.isFile || request.isLink ? request.data.data() : nullptr);
  if (isFound || !request.filterName.empty()) return true;
  const ZKS_FormatDict* format = FindLoadFormat(formats, request.formatID, nullptr, nullptr);
  if (!format) return ForgiveError(false);
  request.filterName = FieldText(format->formatName);
  isFound = Z_OEMFilterExist(request.filterName.c_str(), nullptr);
  return true;
}

// What cannot be reached leaves `copy` without a path.
[[nodiscard]] bool Fetch(const char* url, TempFile& copy) {
  char path[kMaxPath];
  if (!Z_GetURLFile(url, path, sizeof path)) return ForgiveError(Z_GetLastError() > kErrFetchBound);
  copy.Adopt(path);
  return true;
}

[[nodiscard]] bool RunFilter(const FilterRequest& request, const char* source, TempFile& text) {
  TempFile output;
  if (!output.Name(".txt")) return false;
  const int result =
      Z_OEMFilterDoc(NameOrNull(request.filterName), source, output.path(), request.charset, request.masksFailure);
  if (result > 0) {
    text.Adopt(output.path());
    output.Keep();
  }
  return result >= 0;
}

}  // namespace

[[nodiscard]] bool FilterDocumentFile(LoadFormats& formats, FilterRequest request, TempFile& text) {
  const bool isNamed = request.isFile || request.isLink;
  const char* name = request.data.data();
  if (request.isLink && IsTextFormat(formats, request.formatID)) return Z_IsValidFileName(name) || Fetch(name, text);

  bool hasFilter = false;
  if (!FindFilter(formats, request, hasFilter)) return false;
  if (!hasFilter) return true;
  if (isNamed && Z_IsValidFileName(name)) return RunFilter(request, name, text);

  TempFile copy;
  const bool copied = isNamed ? Fetch(name, copy)
                              : copy.Name() && Z_DownloadToFile(copy.path(), request.data.data(), request.data.size());
  return copied && (!copy || RunFilter(request, copy.path(), text));
}

}  // namespace qmv
