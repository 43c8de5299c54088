// Taking an HTML document apart into text, character references and tags. It is forgiving in fixed ways: what is not
// plainly a tag is text, and no document is an error.
#pragma once

#include <string>

#include "document/html/html_tags.h"
#include "document/markup/document_input.h"
#include "document/markup/filter_settings.h"
#include "document/markup/hits.h"
#include "document/markup/line_ends.h"
#include "document/markup/text_writer.h"

namespace qmv {

// How the script of a character outside ASCII beside a line end was known, or the text of a reference made for the
// title, or for a text without an output set, while the document had not named its encoding: not at all, by the
// output's set, or as a lone byte of no script. The output's set holds when the document names it, a lone byte never.
enum class ScriptGuess : uint8_t { kNone, kOutputSet, kLoneByte };

// The state of one run over a document.
struct ZKS_MarkupScanCtx {
  DocumentInput& input;
  const FilterSettings& settings;
  TextWriter text = {.outputCharset = settings.outputCharset};
  ZKS_HitMarkList* hits = nullptr;

  uint32_t charset = kCharsetNone;
  uint32_t codePage = 0;
  // Once text outside ASCII has gone out as it stood, translation cannot start any more.
  bool hasUntranslatedText = false;
  // The encoding was known before the run, and neither a byte-order mark nor META changes it.
  bool isEncodingFixed = false;
  bool listenerFailed = false;

  uint32_t hiddenDepth = 0;  // no text is produced while above 0
  bool inScript = false;
  bool inPreformatted = false;
  bool inAnchor = false;
  bool inTitle = false;
  std::string title;
  size_t titleLimit = 0;
  uint32_t anchorCount = 0;

  uint32_t lineBreaks = 0;  // that end the text so far: 0, 1, or 2 for a blank line
  // Line ends of the text and of the title may become blanks (markup/line_ends.h).
  LineEndState textLineEnds;
  LineEndState titleLineEnds;
  // The worst guess that a line end of the text or the title was judged by before the document named its encoding,
  // and the guess of each one's last character; the document is read once more where the encoding does not bear the
  // worst out (html_filter.cc).
  ScriptGuess earlyGuess = ScriptGuess::kNone;
  ScriptGuess textLastGuess = ScriptGuess::kNone;
  ScriptGuess titleLastGuess = ScriptGuess::kNone;
  bool isSeparated = true;  // nothing but blanks and ';' has followed the last separator
  bool inList = false;
  bool afterRow = false;

  [[nodiscard]] bool IsModern() const { return settings.lexicalVersion >= kVersionModernHtml; }
  // The set of the text's characters: the document's, or while that is unknown the output's, in which the text then
  // goes out as it stands.
  uint32_t TextCharset() const { return charset || codePage ? charset : settings.outputCharset; }
  // Text goes to the title: the first, while it has room.
  [[nodiscard]] bool TakesTitle() const { return inTitle && title.size() < titleLimit; }
  [[nodiscard]] bool Hides(HtmlRole role) const {
    return role == HtmlRole::kHidden || role == HtmlRole::kScript || role == HtmlRole::kTitle ||
           (role == HtmlRole::kHiddenWhenModern && IsModern());
  }
};

// Text and unknown tags have no role.
struct HtmlTag {
  HtmlRole role = HtmlRole::kNone;
  bool isEnd = false;
};

// Takes a byte-order mark, and tells the writer and the listener the encoding.
void StartHtmlScan(ZKS_MarkupScanCtx& scan);

// Takes the next character, reference or tag, of which there must be one, and produces its text.
HtmlTag ScanHtmlPiece(ZKS_MarkupScanCtx& scan);

// A byte of layout or of ASCII text.
void PutHtmlTextByte(ZKS_MarkupScanCtx& scan, char byte);

// Closes the open hit if its text is complete.
void EndHitMark(ZKS_MarkupScanCtx& scan);

}  // namespace qmv
