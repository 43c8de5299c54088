// The document formats that a load or an indexing run has at hand, so that it seldom asks the host.
#pragma once

#include <qmvkernel/foundation.h>

namespace qmv {

struct LoadFormats {
  ZKS_FormatSuit suit = {};     // A load has its default BIT format in the place of "BIT".
  ZKS_FormatDict current = {};  // The one found last.
};

// TEXT, HTML and XML: the formats whose text the engine reads itself.
[[nodiscard]] bool IsTextFormat(const LoadFormats& formats, uint16_t formatID);

// By identifier, name or file suffix; the other two are 0 and null. The result is `formats.current`, or null.
[[nodiscard]] const ZKS_FormatDict* FindLoadFormat(LoadFormats& formats, uint16_t formatID, const char* name,
                                                   const char* suffix);

}  // namespace qmv
