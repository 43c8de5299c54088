/*
 * Reads the document twice: a scan finds the byte offset for the new element, then a rewrite
 * copies the text with the element inserted at that offset. The URL is recoded between the two,
 * because the charset and code page it needs are taken from the finished scan.
 */
#include "document/html/base_reference.h"

#include <optional>

#include "document/html/html_layout.h"
#include "document/markup/recode.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkBaseWithoutTarget = 2010;

// The offset of the head's end tag; nothing when there is none, or a BASE element.
[[nodiscard]] std::optional<uint64_t> FindPlaceForBase(ZKS_MarkupScanCtx& scan) {
  std::optional<uint64_t> place;
  bool inHead = false;
  StartHtmlScan(scan);
  while (scan.input.Peek() >= 0) {
    // Taken before the scan consumes the piece, so that it points at the start of the tag.
    const uint64_t offset = scan.input.position().offset;
    const HtmlTag tag = ScanHtmlPiece(scan);
    // A BASE element after the head counts too, which is why the scan goes on once a place is
    // found.
    if (tag.role == HtmlRole::kBase && !tag.isEnd) return std::nullopt;
    if (tag.role == HtmlRole::kHead && !place) {
      if (tag.isEnd && inHead) place = offset;
      inHead = !tag.isEnd;
    }
    ApplyHtmlLayout(scan, tag);
  }
  return place;
}

}  // namespace

Rewrite InsertHtmlBaseHref(DocumentSource source, const char* url, uint32_t urlCharset, const char* target) {
  if (!url || !*url) return Rewrite::kNotNeeded;
  target = RewriteTarget(source, target, kMarkBaseWithoutTarget);
  DocumentInput document;
  if (!target || !document.Open(source)) return Rewrite::kFailed;

  const FilterSettings settings;
  ZKS_MarkupScanCtx scan = {document, settings};
  const std::optional<uint64_t> place = FindPlaceForBase(scan);
  if (document.failed()) return Rewrite::kFailed;
  if (!place) return Rewrite::kNotNeeded;

  std::string reference = url;
  if (!RecodeForDocument(reference, urlCharset, scan.charset, scan.codePage, reference.size() * kCharBufferSize))
    return OutcomeOfFailedRecoding();
  const bool isWritten = RewriteDocument(source, target, [&](DocumentInput& input) {
    input.Skip(*place);
    // The line break follows the document's own: CR LF if a CR came before this place.
    input.Insert("<BASE HREF=\"" + reference + (input.hasSeenCR() ? "\">\r\n" : "\">\n"));
    return true;
  });
  return isWritten ? Rewrite::kWritten : Rewrite::kFailed;
}

}  // namespace qmv
