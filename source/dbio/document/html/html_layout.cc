/*
 * Runs one pass over the input. After StartHtmlScan, each turn takes one piece from the scanner,
 * lays out the tag it returned and then lets an open hit close. What the text ends with passes
 * from tag to tag in lineBreaks, isSeparated and afterRow, so an element adds only the breaks and
 * separators that are still lacking.
 */
#include "document/html/html_layout.h"

namespace qmv {
namespace {

constexpr uint32_t kLineBreak = 1;
constexpr uint32_t kBlankLine = 2;

// Brings the line feeds that end the text to `wanted`.
void EndLine(ZKS_MarkupScanCtx& scan, uint32_t wanted) {
  for (uint32_t count = scan.lineBreaks; count < wanted; ++count) PutHtmlTextByte(scan, '\n');
  // Stored even when lower than before: a single break asked for after a blank line writes nothing
  // but leaves 1, so the next blank line asked for adds a feed.
  scan.lineBreaks = wanted;
}

void BreakLine(ZKS_MarkupScanCtx& scan) {
  if (scan.text.offset > 0) EndLine(scan, kLineBreak);
}

void BreakBlock(ZKS_MarkupScanCtx& scan, uint32_t wanted) {
  if (scan.text.offset == 0) return;
  EndLine(scan, wanted);
  scan.isSeparated = true;
}

void StartItem(ZKS_MarkupScanCtx& scan) {
  // Unlike BreakLine, this does not ask for earlier text: a document that opens with an item
  // starts with a line feed and '!'.
  EndLine(scan, kLineBreak);
  PutHtmlTextByte(scan, '!');
  // Set after the '!', which clears it, so that a field directly behind the mark gets no ';'.
  scan.isSeparated = true;
}

void StartField(ZKS_MarkupScanCtx& scan) {
  if (!scan.isSeparated) PutHtmlTextByte(scan, ';');
  scan.isSeparated = true;
}

void StartCell(ZKS_MarkupScanCtx& scan) {
  // Read before StartField sets isSeparated. Rows of cells a, b and then c give "a;b;", a line
  // feed and "c".
  const bool endsRow = scan.afterRow && !scan.isSeparated;
  StartField(scan);
  if (endsRow) {
    PutHtmlTextByte(scan, '\n');
    scan.lineBreaks = kLineBreak;
  }
  scan.afterRow = false;
}

void ApplyStartTag(ZKS_MarkupScanCtx& scan, HtmlRole role) {
  if (role == HtmlRole::kItem) StartItem(scan);
  if (role == HtmlRole::kField) StartField(scan);
  if (role == HtmlRole::kCell) StartCell(scan);
  if (role == HtmlRole::kRow && scan.text.offset > 0) scan.afterRow = true;
}

}  // namespace

void ApplyHtmlLayout(ZKS_MarkupScanCtx& scan, HtmlTag tag) {
  const bool isStart = !tag.isEnd;
  // An end tag with nothing hidden is ignored, or the unsigned depth would wrap and hide the rest.
  if (scan.Hides(tag.role) && (isStart || scan.hiddenDepth > 0)) scan.hiddenDepth += isStart ? 1 : -1;
  switch (tag.role) {
    case HtmlRole::kAnchor: scan.inAnchor = isStart; break;
    case HtmlRole::kPreformatted: scan.inPreformatted = isStart; break;
    case HtmlRole::kScript: scan.inScript = isStart; break;
    case HtmlRole::kTitle:
      scan.inTitle = isStart;
      if (tag.isEnd) scan.titleLimit = 0;  // Only the first title is kept.
      break;
    case HtmlRole::kList: scan.inList = isStart; [[fallthrough]];
    case HtmlRole::kBlock: BreakBlock(scan, kBlankLine); break;
    case HtmlRole::kParagraph: BreakBlock(scan, scan.IsModern() ? kLineBreak : kBlankLine); break;
    case HtmlRole::kLine: BreakLine(scan); break;
    case HtmlRole::kBreak:
      if (!scan.inList) BreakLine(scan);
      break;
    default:
      if (isStart) ApplyStartTag(scan, tag.role);
  }
}

[[nodiscard]] bool FilterHtmlStream(ZKS_MarkupScanCtx& scan) {
  StartHtmlScan(scan);
  while (scan.input.Peek() >= 0 && !(scan.hits && scan.hits->IsExhausted())) {
    const HtmlTag tag = ScanHtmlPiece(scan);
    if (scan.listenerFailed) return false;
    if (tag.role != HtmlRole::kNone) ApplyHtmlLayout(scan, tag);
    EndHitMark(scan);
  }
  return !scan.input.failed();
}

}  // namespace qmv
