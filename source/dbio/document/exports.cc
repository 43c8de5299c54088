// The exported filters, and the hand-out of the trace procedures.

#include <qmvkernel/foundation.h>

#include "document/dbtextparse.h"
#include "kit/files.h"

using namespace qmv;

namespace {

// A failed filter leaves no output file, not even an older one.
template <typename Filter>
[[nodiscard]] int RunFilter(const char* outputPath, Filter&& filter) {
  if (Guarded(false, filter)) return 1;
  if (outputPath) DeleteFileQuietly(outputPath);
  return 0;
}

}  // namespace

ZKF_NODISCARD int ZKF_FilterHTML(const char* source, int sourceIsFile, const char* outputPath, char* title,
                                 uint32_t titleSize, uint32_t outputCharset, uint16_t lexicalVersion) {
  return RunFilter(outputPath, [&] {
    return FilterHtmlFile({source, sourceIsFile != 0}, outputPath, {outputCharset, lexicalVersion},
                          {title, title ? titleSize : 0});
  });
}

ZKF_NODISCARD int ZKF_FilterXML(const char* source, int sourceIsFile, const char* outputPath, uint32_t outputCharset,
                                uint16_t lexicalVersion) {
  return RunFilter(outputPath, [&] {
    return FilterXMLFile({source, sourceIsFile != 0}, outputPath, {outputCharset, lexicalVersion});
  });
}

ZKF_NODISCARD int ZKF_CheckTraceProc(uint16_t formatId, ZKF_TraceProc* proc) {
  ZKS_FormatSuit suit = {};
  // The formats of the suit that the host can give are enough; one it cannot give matches no identifier.
  (void)ZKF_GetFormatSuit(&suit);
  const ZKF_TraceProc found = formatId == 0                    ? nullptr
                              : formatId == suit.html.formatId ? HighlightHtmlHits
                              : formatId == suit.xml.formatId  ? HighlightXMLHits
                                                               : nullptr;
  if (proc) *proc = found;
  return found != nullptr;
}
