// Getting at the text of a document that the engine cannot read where it is: through the host's filters, or by
// fetching.
#pragma once

#include <string>
#include <string_view>

#include "kit/files.h"
#include "load/values/load_formats.h"

namespace qmv {

struct FilterRequest {
  std::string_view data;  // The document; or its path or URL, which a NUL follows.
  bool isFile = false;
  bool isLink = false;
  uint16_t formatID = 0;
  std::string filterName;  // Empty: the document's file, or else its format, chooses the filter.
  uint32_t charset = 0;
  bool masksFailure = false;
};

// `text` gets a path only when there is a text to be had. False on failure.
[[nodiscard]] bool FilterDocumentFile(LoadFormats& formats, FilterRequest request, TempFile& text);

}  // namespace qmv
