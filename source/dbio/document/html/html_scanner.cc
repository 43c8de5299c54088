#include "document/html/html_scanner.h"

#include <algorithm>

#include <zunkit/charset.h>
#include <zunkit/text.h>

#include "document/markup/char_reference.h"
#include "document/markup/tag_reader.h"

namespace qmv {
namespace {

constexpr size_t kMaxTagName = 60;
constexpr size_t kMaxReference = 60;
// No markup byte is as high: '<', '&' and the line ends all lie below it.
constexpr uint8_t kFirstTrailByte = 0x40;
constexpr AttributeSyntax kHtmlSyntax = {.takesSingleQuotes = false};

// --- Encoding ---

void SetHtmlTranslation(ZKS_MarkupScanCtx& scan) {
  if (scan.settings.listener) scan.settings.listener->onEncoding(scan.charset, scan.codePage);
  if (!scan.hasUntranslatedText) scan.text.TranslateFrom(scan.charset, scan.codePage);
}

// Any three bytes from EF on pass for a mark when a blank or '<' follows them.
void CheckHtmlBOM(ZKS_MarkupScanCtx& scan) {
  const std::string_view start = scan.input.Ahead(kByteOrderMark.size() + 1);
  if (start.size() <= kByteOrderMark.size() || start.front() != kByteOrderMark.front()) return;
  if (!StartsWithSignature(start) && !IsAsciiSpace(start.back()) && start.back() != '<') return;
  scan.input.Skip(kByteOrderMark.size());
  if (scan.isEncodingFixed) return;
  scan.charset = kCharsetUTF8;
  scan.codePage = 0;
}

// Only content="...; charset=..." counts.
void TakeMetaCharset(ZKS_MarkupScanCtx& scan, std::string_view name, std::string_view value) {
  if (scan.isEncodingFixed || !EqualsNoCase(name, "content")) return;
  std::string parts(value);
  const char* part = parts.data();
  for (int32_t left = Z_SegmentMultiStr(parts.data(), ";", scan.charset); left > 0; --left, part += strlen(part) + 1) {
    int32_t length = 0;
    const int32_t offset = Z_GetValueStrOffset(part, "charset", &length);
    if (offset < 0) continue;
    scan.codePage = Z_RecogniseCharsub(std::string(part + offset, length).c_str(), &scan.charset);
    SetHtmlTranslation(scan);
  }
}

// --- Text ---

void BeginHitMark(ZKS_MarkupScanCtx& scan, std::string_view prefix = {}) {
  if (!scan.hits || scan.hiddenDepth > 0) return;
  if (!scan.hits->Begin(scan.text.offset, scan.input) || !scan.hits->Rewrites()) return;
  scan.input.Insert(prefix);
  if (!scan.inAnchor) scan.input.Insert("<A NAME=\"ZUNHL" + std::to_string(++scan.anchorCount) + "\"></A>");
  scan.input.Insert("<FONT COLOR=RED>");
}

void AddToTitle(ZKS_MarkupScanCtx& scan, std::string_view text) {
  if (scan.TakesTitle()) scan.title += text;
}

// One character, or the text of a reference.
void PutText(ZKS_MarkupScanCtx& scan, std::string_view text) {
  AddToTitle(scan, text);
  if (text.size() == 1 && !IsHighByte(static_cast<uint8_t>(text[0]))) return PutHtmlTextByte(scan, text[0]);
  if (scan.hiddenDepth > 0) return;
  scan.isSeparated = false;
  if (!scan.text.Translates() && std::ranges::any_of(text, [](uint8_t byte) { return IsHighByte(byte); }))
    scan.hasUntranslatedText = true;
  scan.text.Put(text);
}

// The character of a byte from 0x80 on in a single-byte page, -1 when the page has none there.
[[nodiscard]] int32_t CodePointInPage(uint8_t byte, uint32_t codePage) {
  char character[kCharBufferSize];
  if (Z_TranslateCharsub(byte, codePage, character, kCharsetUTF8, 0) == 0) return -1;
  return Z_UTF8ToUnicode(character, nullptr);
}

// A lone byte outside ASCII is of no known script, unless the document's single-byte page names its character.
Spacing SpacingOfChar(const ZKS_MarkupScanCtx& scan, std::string_view character) {
  const auto first = static_cast<uint8_t>(character[0]);
  if (!IsHighByte(first)) return SpacingOf(first);
  int32_t codePoint = -1;
  if (character.size() > 1) {
    codePoint = Z_LocalToUnicode(std::string(character).c_str(), nullptr, scan.TextCharset());
  } else if (scan.codePage) {
    codePoint = CodePointInPage(first, scan.codePage);
  }
  return codePoint < 0 ? Spacing::kWithBlanks : SpacingOf(static_cast<uint32_t>(codePoint));
}

// Whether a byte after the lead of `character` is '<', '&' or a line end, as none of a whole character is.
[[nodiscard]] bool TrailHoldsMarkup(std::string_view character) {
  return std::ranges::any_of(character.substr(1),
                             [](char byte) { return byte == '<' || byte == '&' || byte == '\r' || byte == '\n'; });
}

// The bytes of the next character. In the text a lead byte takes the trail bytes that it claims, whatever they are; in
// the title it must not take the '<' of the tag that ends it, which would hide all that follows. While the document's
// set is unknown, a character of the text's set is taken whole where none of its trail bytes can be markup, so that its
// script is known; the bytes go out as they stand either way.
size_t TextCharLength(ZKS_MarkupScanCtx& scan) {
  const std::string_view character = scan.input.PeekChar(scan.charset);
  const size_t own = scan.hiddenDepth > 0 && TrailHoldsMarkup(character) ? 1 : character.size();
  if (scan.charset || scan.codePage) return own;
  const std::string_view whole = scan.input.PeekChar(scan.TextCharset());
  const bool isSafe = std::ranges::all_of(whole.substr(1), [](uint8_t byte) { return byte >= kFirstTrailByte; });
  return isSafe ? whole.size() : own;
}

// The line ends of what characters go to now: the text, the title (hidden from the text), or nothing.
[[nodiscard]] LineEndState* LineEndsHere(ZKS_MarkupScanCtx& scan) {
  if (scan.hiddenDepth == 0) return &scan.textLineEnds;
  return scan.TakesTitle() ? &scan.titleLineEnds : nullptr;
}

size_t LengthHere(const ZKS_MarkupScanCtx& scan) { return scan.hiddenDepth > 0 ? scan.title.size() : scan.text.offset; }

// A line end that came between the last character and this one becomes a blank if the two ask for it. In the text the
// blank comes before a hit that begins here.
void BeginCharacter(ZKS_MarkupScanCtx& scan, Spacing spacing, std::string_view hitPrefix = {}) {
  LineEndState* lineEnds = LineEndsHere(scan);
  if (lineEnds && lineEnds->WantsBlankBefore(spacing, LengthHere(scan))) PutText(scan, " ");
  BeginHitMark(scan, hitPrefix);
}

void EndCharacter(ZKS_MarkupScanCtx& scan, Spacing spacing) {
  if (LineEndState* lineEnds = LineEndsHere(scan)) lineEnds->EndCharacter(spacing, LengthHere(scan));
  if (scan.hiddenDepth == 0) scan.lineBreaks = 0;
}

// A line end before a character is judged by the guesses of the characters on either side of it.
void NoteGuess(ZKS_MarkupScanCtx& scan, ScriptGuess guess) {
  LineEndState* lineEnds = LineEndsHere(scan);
  if (!lineEnds) return;
  ScriptGuess& last = lineEnds == &scan.titleLineEnds ? scan.titleLastGuess : scan.textLastGuess;
  if (lineEnds->followsLineEnd) scan.earlyGuess = std::max({scan.earlyGuess, last, guess});
  last = guess;
}

// Once the document has named its encoding, nothing is guessed.
ScriptGuess GuessOf(const ZKS_MarkupScanCtx& scan, std::string_view character) {
  if (scan.charset || scan.codePage || !IsHighByte(static_cast<uint8_t>(character[0]))) return ScriptGuess::kNone;
  return character.size() > 1 ? ScriptGuess::kOutputSet : ScriptGuess::kLoneByte;
}

// `hitPrefix` goes before the marks of a hit that starts here. Outside PRE a line end gives no text of its own; a
// carriage return alone ends a line too, as older files write them.
void ScanCharacter(ZKS_MarkupScanCtx& scan, std::string_view hitPrefix = {}) {
  DocumentInput& input = scan.input;
  const int first = input.Peek();
  if (first == '\r' || (first == '\n' && (!scan.inPreformatted || scan.hiddenDepth > 0))) {
    if (LineEndState* lineEnds = LineEndsHere(scan)) lineEnds->followsLineEnd = true;
    return input.Skip(1);
  }
  if (!LineEndsHere(scan)) return input.Skip(1);
  const size_t length = TextCharLength(scan);
  const Spacing spacing = SpacingOfChar(scan, input.Ahead(length));
  NoteGuess(scan, GuessOf(scan, input.Ahead(length)));
  BeginCharacter(scan, spacing, hitPrefix);
  const std::string_view character = input.Ahead(length);
  input.Skip(length);
  PutText(scan, character);
  EndCharacter(scan, spacing);
}

// An '&' that starts no reference is text.
void DecodeHtmlEntity(ZKS_MarkupScanCtx& scan) {
  const std::string_view name = ReferenceNameAt(scan.input.Ahead(1 + kMaxReference).substr(1));
  const CharReference reference = DecodeCharReference(name, scan.settings.lexicalVersion >= kVersionExtendedReferences);
  const uint32_t charset = scan.TextCharset();

  const Spacing spacing = SpacingOf(reference.codePoint ? reference.codePoint : '&');
  const std::string text = reference.codePoint ? CharReferenceText(reference, charset, scan.codePage) : "&";
  NoteGuess(scan, ScriptGuess::kNone);
  // The title is converted from the document's set once it is known, so it must not hold the output's; nor must the
  // text where there is no output set, for it goes out in the document's own.
  const bool goesOutAsItStands = scan.hiddenDepth == 0 && !scan.settings.outputCharset;
  const bool isGuessed = !(scan.charset || scan.codePage) && DependsOnCharset(reference);
  if (isGuessed && (scan.TakesTitle() || goesOutAsItStands))
    scan.earlyGuess = std::max(scan.earlyGuess, ScriptGuess::kOutputSet);
  BeginCharacter(scan, spacing);
  scan.input.Skip(1 + reference.consumed);
  PutText(scan, text);
  EndCharacter(scan, spacing);
  scan.lineBreaks = 0;
}

// --- Tags ---

// What follows a '<', before any of it is taken.
struct TagOpening {
  bool isEnd = false;
  size_t nameOffset = 1;  // behind the '<', and the '/' and blanks of an end tag
  std::string name;
  int ending = 0;  // the byte after the name

  [[nodiscard]] bool IsComment() const { return name == "!--"; }
  [[nodiscard]] bool EndsCleanly() const { return ending == '>' || IsAsciiSpace(ending); }
};

[[nodiscard]] constexpr bool IsTagNameByte(int byte) {
  return IsAsciiAlnum(byte) || byte == '!' || byte == '-' || byte == '_';
}

TagOpening PeekTag(DocumentInput& input) {
  TagOpening tag = {.isEnd = input.Peek(1) == '/'};
  if (tag.isEnd) tag.nameOffset = input.PeekPastBlanks(std::strlen("</"));
  while (IsTagNameByte(tag.ending = input.Peek(tag.nameOffset + tag.name.size())) && tag.name.size() < kMaxTagName)
    tag.name += static_cast<char>(tag.ending);
  return tag;
}

[[nodiscard]] const ZKS_MarkupTagRow* RecogniseTag(const TagOpening& tag) {
  const bool endsWell =
      tag.EndsCleanly() || (tag.ending == '/' && !tag.isEnd) || (tag.ending == '=' && EqualsNoCase(tag.name, "ID"));
  return endsWell ? LookupHtmlTag(tag.name) : nullptr;
}

[[nodiscard]] bool IsMarkup(const ZKS_MarkupScanCtx& scan, const TagOpening& tag, const ZKS_MarkupTagRow* row) {
  if (scan.inScript && !(tag.isEnd && EqualsNoCase(tag.name, "SCRIPT"))) return false;
  if (row || tag.IsComment() || (tag.EndsCleanly() && !tag.name.empty())) return true;
  const int first = tag.name.empty() ? tag.ending : tag.name[0];
  return scan.IsModern() && (tag.isEnd || IsAsciiLetter(first) || first == '?' || first == '!');
}

// The blanks after an end tag's '/' give no text. A comment keeps a hit's marks from joining "</" into a tag.
void ScanTagAsText(ZKS_MarkupScanCtx& scan, const TagOpening& tag) {
  const auto scanByte = [&](std::string_view hitPrefix) {
    ScanCharacter(scan, hitPrefix);
    EndHitMark(scan);
  };
  scanByte({});
  if (tag.isEnd) {
    scanByte({});
    scan.input.Skip(tag.nameOffset - std::strlen("</"));
    for (size_t left = tag.name.size(); left > 0; --left) scanByte("<!-- -->");
  }
  scan.lineBreaks = 0;
}

// Takes the rest of a start tag. An element whose end is optional stays open, unless its attributes are malformed:
// closing BODY, P or LI at once would leave no words in them.
[[nodiscard]] bool ScanStartTag(ZKS_MarkupScanCtx& scan, const TagOpening& tag, const ZKS_MarkupTagRow& row) {
  const MarkupListener* listener = scan.hiddenDepth == 0 ? scan.settings.listener : nullptr;
  const bool isMeta = row.role == HtmlRole::kMeta;
  bool wantsAttributes = false;
  bool isHeard = !listener || listener->onElementStart(tag.name, scan.text.offset, wantsAttributes);
  const auto take = [&](std::string_view name, std::string_view value) {
    if (wantsAttributes && !value.empty()) isHeard = isHeard && listener->onAttribute(name, value);
    if (isMeta) TakeMetaCharset(scan, name, value);
  };

  int byte = scan.input.Take();
  if (listener || isMeta) byte = ReadAttributes(byte, scan.charset, kHtmlSyntax, scan.input.Reader(), take);
  const bool closes = row.end == HtmlEnd::kEmpty || (row.end == HtmlEnd::kOptional && byte >= 0 && byte != '>');
  SkipToTagEnd(byte, scan.charset, scan.input.Reader());
  return isHeard && (!listener || !closes || listener->onElementEnd(tag.name, scan.text.offset));
}

[[nodiscard]] bool ReportEndTag(const ZKS_MarkupScanCtx& scan, const TagOpening& tag, const ZKS_MarkupTagRow& row) {
  const MarkupListener* listener = scan.settings.listener;
  const bool startWasReported = scan.hiddenDepth <= (scan.Hides(row.role) ? 1 : 0);
  return !listener || row.end != HtmlEnd::kRequired || !startWasReported ||
         listener->onElementEnd(tag.name, scan.text.offset);
}

HtmlTag ScanHtmlTag(ZKS_MarkupScanCtx& scan) {
  DocumentInput& input = scan.input;
  const TagOpening tag = PeekTag(input);
  const ZKS_MarkupTagRow* row = RecogniseTag(tag);
  if (!IsMarkup(scan, tag, row)) {
    ScanTagAsText(scan, tag);
    return {};
  }

  input.Skip(tag.nameOffset + tag.name.size());
  if (tag.IsComment()) {
    // A comment left open runs to the end of the input.
    (void)SkipToDoubledEnd(input.Take(), '-', std::strlen("--"), scan.charset, input.Reader());
  } else if (row && !tag.isEnd) {
    scan.listenerFailed = !ScanStartTag(scan, tag, *row);
  } else {
    SkipToTagEnd(input.Take(), scan.charset, input.Reader());
    scan.listenerFailed = row && !ReportEndTag(scan, tag, *row);
  }
  return {row ? row->role : HtmlRole::kNone, tag.isEnd};
}

}  // namespace

void StartHtmlScan(ZKS_MarkupScanCtx& scan) {
  CheckHtmlBOM(scan);
  SetHtmlTranslation(scan);
}

HtmlTag ScanHtmlPiece(ZKS_MarkupScanCtx& scan) {
  switch (scan.input.Peek()) {
    case '<': return ScanHtmlTag(scan);
    case '&': DecodeHtmlEntity(scan); return {};
    default: ScanCharacter(scan); return {};
  }
}

void PutHtmlTextByte(ZKS_MarkupScanCtx& scan, char byte) {
  if (scan.hiddenDepth > 0) return;
  if (byte != ';' && !IsAsciiSpace(byte)) scan.isSeparated = false;
  scan.text.PutByte(byte);
}

void EndHitMark(ZKS_MarkupScanCtx& scan) {
  if (scan.hits && scan.hits->End(scan.text.offset, scan.input) && scan.hits->Rewrites()) scan.input.Insert("</FONT>");
}

}  // namespace qmv
