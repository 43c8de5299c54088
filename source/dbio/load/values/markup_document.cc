// HTML and XML documents are stored with what the load knows about them written into them.

#include "document/dbtextparse.h"
#include "foundation/errors.h"
#include "kit/files.h"
#include "load/values/document_converter.h"

namespace qmv {
namespace {

// The values go in by position, so their order must stay that of the fields in
// ZKS_XMLParserOptions.
ZKS_XMLParserOptions ParserOptionsOf(const ZKS_RAWDesc& raw) {
  return {raw.segmentMark, raw.sentenceMark, raw.newLineMark, raw.hitShowMark, raw.keepCData, raw.filterCData};
}

// `write(source, target)` writes the copy, or finds that none is needed.
template <typename Write>
bool ReplaceByCopy(const ZKS_RAWDesc& options, ColumnValuePtr& document, Write write) {
  TempFile file;
  if (!file.Name()) return false;
  const Rewrite result = write(DocumentSource{document->data, document->isFile != 0}, file.path());
  // A failed rewrite passes only with `maskOEMFilterError` set and one of the two forgivable
  // errors; the document then stays as it was.
  if (result == Rewrite::kFailed) return options.maskOEMFilterError && ForgiveMalformedDocument();
  if (result != Rewrite::kWritten) return true;
  ColumnValuePtr copy = MakeFileValue(file.path());
  if (!copy) return false;
  copy->formatID = document->formatID;
  copy->storageKind = document->storageKind;
  copy->uncompressed = document->uncompressed;
  copy->flags = kValueOwnsFile;
  // The flag has made the value the file's owner, so the TempFile must let go of it. On every
  // return above, the file is still the TempFile's.
  file.Keep();
  document = std::move(copy);
  return true;
}

}  // namespace

// Any error but these two stays set for the caller to report.
[[nodiscard]] bool ForgiveMalformedDocument() {
  if (Z_GetLastError() != kErrBadXML && Z_GetLastError() != kErrXMLTokenTooLong) return false;
  Z_ClearError();
  return true;
}

[[nodiscard]] bool PrepareMarkupDocument(const DocumentConverter& converter, ColumnValuePtr& document,
                                         const char* base) {
  const ZKS_RAWDesc& options = *converter.options;
  // XML has no use for a base: given one, the document passes unchanged, without parser options
  // too.
  if (document->formatID == converter.formats.suit.xml.formatId) {
    return base || ReplaceByCopy(options, document, [&](DocumentSource source, const char* target) {
             return WriteParserOptions(source, ParserOptionsOf(options), options.dbCharset, options.overwritePI,
                                       target);
           });
  }
  if (document->formatID != converter.formats.suit.html.formatId) return !base || Fail(kErrSecondDocumentValue);
  // The record's own base goes before the one in the options; with neither, the document stays
  // unchanged.
  const char* url = base ? base : options.htmlBase;
  return !url || ReplaceByCopy(options, document, [&](DocumentSource source, const char* target) {
    return InsertHtmlBaseHref(source, url, options.dbCharset, target);
  });
}

}  // namespace qmv
